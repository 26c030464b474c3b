#!/usr/bin/env bash
# SIGTERM to a client inside a class: the class stand-in, then a teacher's
# and a student's Qorlen (the two-client run's clients, each on its own X
# server, PulseAudio, home and test camera), and per state the time from the
# signal to the end of the client's process:
#   - in class with media flowing (both in class and the screens taken), the
#     student first, then the teacher; and the same with the program's own
#     quit (what closing its last window asks) instead of the signal;
#   - during a screen share (the teacher sharing, the student watching);
#   - during the reconnection (the stand-in stopped with SIGSTOP, both
#     showing the reconnect banner);
#   - during the join (the student's join held for an approval the teacher
#     never gives);
#   - while the teacher records the class locally, with the signal and with
#     the program's own quit: besides the exit, the recording's file is
#     either gone or a file ffprobe reads with its video stream.
# Prints one line per client and state ("exit: <state>, <role>: <ms> ms,
# <exit>", also in <out>/table.txt) and fails when a client did not end
# within the bound (10 s), ended with another status than 0 or left a crash
# dump.
#   class_exit.sh <build-dir> <out-dir>
# CLASS_EXIT_ONLY="<state> ..." runs only the states named (in_class,
# own_quit, sharing, reconnecting, joining, recording).
set -u
build=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qorlen="$build/test-programs/Qorlen"  # the test variant
bound_ms=10000
for p in "$qorlen" "$build/tests/demo/class_standin"; do
  if [ ! -x "$p" ]; then echo "class_exit: $p is not built" >&2; exit 1; fi
done
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
rc=0
standin=""

# Waits (bounded, in tenths of a second) until the command succeeds.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# Whether the state is to run (CLASS_EXIT_ONLY).
wanted() { [ -z "${CLASS_EXIT_ONLY:-}" ] || [[ " $CLASS_EXIT_ONLY " == *" $1 "* ]]; }
# The client's own log (log4z's files under its home).
log_has() { grep -rqsF "$2" "$1/home"; }
# Running and not yet a zombie waiting for its parent.
alive() { [ -r "/proc/$1/stat" ] && ! awk '{exit ($3 == "Z") ? 0 : 1}' "/proc/$1/stat"; }

start_standin() {
  local dir=$1
  mkdir -p "$dir"
  "$build/tests/demo/class_standin" "$dir" 900 </dev/null >"$dir/standin.log" 2>&1 &
  standin=$!
  wait_until 600 test -s "$dir/standin.env"
}

stop_standin() {
  [ -n "$standin" ] || return 0
  kill -CONT "$standin" 2>/dev/null
  kill -TERM "$standin" 2>/dev/null
  wait_until 300 eval "! kill -0 $standin 2>/dev/null" || kill -9 "$standin" 2>/dev/null
  wait "$standin" 2>/dev/null
  standin=""
}

# start_client <dir> <tone> <link> <run-ms> [VAR=value...]: in the
# background; the run is long, the case ends it with the signal.
start_client() {
  local dir=$1 hz=$2 link=$3 runms=$4
  shift 4
  mkdir -p "$dir"
  env "$@" "$root/tests/support/with-xvfb" "$here/qorlen_client.sh" "$qorlen" "$dir" "$hz" "$link" "$runms" \
    "$standin_env" >"$dir/client.log" 2>&1 &
  echo $! >"$dir/script.pid"
  wait_until 600 test -s "$dir/qorlen.pid"
}

# term <state> <role> <dir> [quit]: SIGTERM to the client (with quit: the
# program's own quit, as its last window's close asks, through its quit
# file), the time until it ended.
term() {
  local state=$1 role=$2 dir=$3 how=${4:-signal}
  local pid
  pid=$(cat "$dir/qorlen.pid" 2>/dev/null)
  if [ -z "$pid" ] || ! alive "$pid"; then
    echo "exit: $state, $role: not running" | tee -a "$out/table.txt"
    rc=1
    return
  fi
  local t0 t1
  t0=$(date +%s%3N)
  if [ "$how" = quit ]; then
    touch "$dir/quit"
  else
    kill -TERM "$pid"
  fi
  # The wait's own answer counts: a second look at /proc can catch the
  # process half gone and read it as running.
  local ended=1
  wait_until $((bound_ms / 100 + 100)) eval "! alive $pid" || ended=0
  t1=$(date +%s%3N)
  local ms=$((t1 - t0))
  if [ "$ended" = 0 ]; then
    kill -9 "$pid" 2>/dev/null
    echo "exit: $state, $role: still running after $ms ms, killed" | tee -a "$out/table.txt"
    rc=1
  else
    wait_until 100 test -s "$dir/exit.txt"
    local status
    status=$(tail -n 1 "$dir/exit.txt" 2>/dev/null)
    echo "exit: $state, $role: $ms ms, $status" | tee -a "$out/table.txt"
    [ "$ms" -le "$bound_ms" ] || rc=1
    # Ended, but not as it should (a crash leaves a dump under its home).
    [ "$status" = "exit 0" ] || rc=1
  fi
  wait "$(cat "$dir/script.pid")" 2>/dev/null
  if [ -s "$dir/dumps.txt" ]; then
    echo "exit: $state, $role: crash dump $(head -n 1 "$dir/dumps.txt")" | tee -a "$out/table.txt"
    rc=1
  fi
}

# One class: the stand-in and both clients; the student joins by number and
# is let in when approve is 1. teacher_extra and student_extra (arrays) add
# to the clients' settings, teacher_run_ms shortens the teacher's run.
teacher_extra=()
student_extra=()
teacher_run_ms=600000
start_class() {
  local dir=$1 approve=$2
  start_standin "$dir/standin" || {
    echo "class_exit: the class stand-in did not start" >&2
    cat "$dir/standin/standin.log" >&2
    exit 1
  }
  standin_env="$dir/standin/standin.env"
  local teacher_link class_number student_mail
  teacher_link=$(sed -n 's/^TEACHER_LINK=//p' "$standin_env")
  class_number=$(sed -n 's/^CLASS_NUMBER=//p' "$standin_env")
  student_mail=$(sed -n 's/^STUDENT_MAIL=//p' "$standin_env")
  local approve_env=()
  [ "$approve" = 1 ] && approve_env=(QORLEN_TEST_APPROVE=1)
  start_client "$dir/teacher" 440 "$teacher_link" "$teacher_run_ms" QORLEN_TEST_QUIT_FILE="$dir/teacher/quit" \
    "${approve_env[@]}" "${teacher_extra[@]}"
  # The student applies once the teacher is in class.
  wait_until 1800 test -e "$dir/teacher/status.json.joined"
  start_client "$dir/student" 660 "" 600000 QORLEN_TEST_LOGIN_MAIL="$student_mail:loopback-pass-1" \
    QORLEN_TEST_JOIN_NUMBER="$class_number" QORLEN_TEST_QUIT_FILE="$dir/student/quit" "${student_extra[@]}"
}

# ---- In class, media flowing ----
if wanted in_class; then
  d="$out/in_class"
  start_class "$d" 1
  if wait_until 1800 test -e "$d/teacher/status.json.both" && wait_until 600 test -e "$d/student/screen.png"; then
    term "in class, media flowing" student "$d/student"
    term "in class, media flowing (the student gone)" teacher "$d/teacher"
  else
    echo "exit: in class: the class did not start" | tee -a "$out/table.txt"
    rc=1
    term "in class (not reached)" student "$d/student"
    term "in class (not reached)" teacher "$d/teacher"
  fi
  stop_standin
fi

# ---- In class, the program's own quit ----
if wanted own_quit; then
  d="$out/own_quit"
  start_class "$d" 1
  if wait_until 1800 test -e "$d/teacher/status.json.both" && wait_until 600 test -e "$d/student/screen.png"; then
    term "in class, media flowing, own quit" student "$d/student" quit
    term "in class, media flowing (the student gone), own quit" teacher "$d/teacher" quit
  else
    echo "exit: own quit: the class did not start" | tee -a "$out/table.txt"
    rc=1
    term "own quit (not reached)" student "$d/student"
    term "own quit (not reached)" teacher "$d/teacher"
  fi
  stop_standin
fi

# ---- During a screen share ----
if wanted sharing; then
  # The teacher shares its screen at the end of its (short) run and keeps the
  # share until a file that never comes; the student watches it.
  d="$out/sharing"
  teacher_extra=(QORLEN_TEST_SHARE=teacher "QORLEN_TEST_SHARE_SEEN=$d/never")
  student_extra=(QORLEN_TEST_SHARE=watch "QORLEN_TEST_SHARE_SHOWN=$d/teacher/status.json.share_shown")
  teacher_run_ms=8000
  start_class "$d" 1
  if wait_until 1800 test -e "$d/teacher/status.json.share_shown" &&
    wait_until 900 test -e "$d/student/status.json.share_seen"; then
    term "screen share shown" student "$d/student"
    term "sharing its screen (the student gone)" teacher "$d/teacher"
  else
    echo "exit: sharing: the share did not show" | tee -a "$out/table.txt"
    rc=1
    term "sharing (not reached)" student "$d/student"
    term "sharing (not reached)" teacher "$d/teacher"
  fi
  stop_standin
  teacher_extra=()
  student_extra=()
  teacher_run_ms=600000
fi

# ---- During the reconnection ----
if wanted reconnecting; then
  d="$out/reconnecting"
  start_class "$d" 1
  if wait_until 1800 test -e "$d/teacher/status.json.both" && wait_until 600 test -e "$d/student/screen.png"; then
    kill -STOP "$standin"
    if wait_until 600 log_has "$d/student" "class connection lost: reconnecting" &&
      wait_until 300 log_has "$d/teacher" "class connection lost: reconnecting"; then
      term "reconnecting" student "$d/student"
      term "reconnecting" teacher "$d/teacher"
    else
      echo "exit: reconnecting: no reconnection shown" | tee -a "$out/table.txt"
      rc=1
      term "reconnecting (not reached)" student "$d/student"
      term "reconnecting (not reached)" teacher "$d/teacher"
    fi
  else
    echo "exit: reconnecting: the class did not start" | tee -a "$out/table.txt"
    rc=1
    term "reconnecting (not reached)" student "$d/student"
    term "reconnecting (not reached)" teacher "$d/teacher"
  fi
  stop_standin
fi

# ---- During the join ----
if wanted joining; then
  d="$out/joining"
  start_class "$d" 0
  if wait_until 1800 log_has "$d/student" "join trial classroom failed. status = 974"; then
    term "joining, held for approval" student "$d/student"
  else
    echo "exit: joining: the join was not held" | tee -a "$out/table.txt"
    rc=1
    term "joining (not reached)" student "$d/student"
  fi
  term "in class, an application waiting" teacher "$d/teacher"
  stop_standin
fi

# ---- While the teacher records locally ----
# The recording starts a second after both are in class; the teacher ends
# while it runs, by the signal and by its own quit. The recording's file is
# then a file ffprobe reads (the recorder closed it) or gone, never a file
# left half written.
recording_file_ok() {
  local state=$1 marker=$2
  local file
  file=$(cat "$marker" 2>/dev/null)
  if [ -z "$file" ]; then
    echo "exit: $state: the recording named no file" | tee -a "$out/table.txt"
    rc=1
  elif [ ! -e "$file" ]; then
    echo "exit: $state: recording file removed" | tee -a "$out/table.txt"
  elif ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$file" \
    >"$out/ffprobe.txt" 2>&1 && [ -s "$out/ffprobe.txt" ]; then
    local secs
    secs=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" 2>/dev/null)
    echo "exit: $state: recording file playable ($(head -n 1 "$out/ffprobe.txt"), ${secs:-?} s)" |
      tee -a "$out/table.txt"
  else
    echo "exit: $state: recording file $file not playable: $(head -n 3 "$out/ffprobe.txt")" |
      tee -a "$out/table.txt"
    rc=1
  fi
}
if wanted recording; then
  teacher_extra=(QORLEN_TEST_EXIT_RECORDING=1)
  for how in signal quit; do
    d="$out/recording_$how"
    start_class "$d" 1
    if wait_until 1800 test -s "$d/teacher/status.json.recording"; then
      # A few seconds of recording first.
      sleep 4
      state="recording locally ($how)"
      if [ "$how" = quit ]; then
        term "$state" teacher "$d/teacher" quit
      else
        term "$state" teacher "$d/teacher"
      fi
      recording_file_ok "$state" "$d/teacher/status.json.recording"
      term "recording locally ($how, the teacher gone)" student "$d/student"
    else
      echo "exit: recording ($how): the recording did not start" | tee -a "$out/table.txt"
      rc=1
      term "recording ($how, not reached)" teacher "$d/teacher"
      term "recording ($how, not reached)" student "$d/student"
    fi
    stop_standin
  done
  teacher_extra=()
fi

exit $rc
