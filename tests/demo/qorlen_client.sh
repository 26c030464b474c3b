#!/usr/bin/env bash
# One client of the two-client run, inside its own X server (run it through
# tests/support/with-xvfb): a private PulseAudio whose microphone is a sine
# tone and whose speakers are a null sink recorded from its monitor, a fresh
# home, and Qorlen started with the role's link (none when the link is
# empty: the program then logs in on its login page).
#   qorlen_client.sh <Qorlen> <dir> <tone-hz> <link> <run-ms> <env-file>
# Leaves in <dir>: status.json (the program's own), heard.raw (s16le mono
# 48 kHz of its speakers; heard.start: its start in wall-clock ms), screen.png (the display once in class), qorlen.log,
# dumps.txt (crash dumps found under its home), log_counts.txt (questions
# of the library its class window could not answer, from its log),
# board_sync.txt (the board's sync exchange counted in its log),
# appcommands.log (its app commands' log lines), exit.txt, qorlen.pid (the
# program's process while it runs); with the screen
# share step the program's own pictures (share_teacher_screen.png,
# share_student.png).
set -u
qorlen=$1 dir=$2 hz=$3 link=$4 runms=$5 envfile=$6
mkdir -p "$dir/home" "$dir/pulse"
# The client's line switch: the development line, whose servers the
# deployment file names.
conf_dir="$dir/home/.local/share/${QORLEN_ORG:-Halvoran Learning}/${QORLEN_APP:-Halvoran Class}"
mkdir -p "$conf_dir"
printf '[envSwitch]\nline=1\nlogin=true\n' > "$conf_dir/conf"
rm -f "$dir/qorlen.pid" "$dir/status.json" "$dir/status.json.joined" "$dir/status.json.both" "$dir/status.json.ready" \
  "$dir/status.json.share_shown" "$dir/status.json.share_seen" "$dir/status.json.room" \
  "$dir/screen.png" "$dir/heard.raw" "$dir/heard.start"
# The board step's note and pictures.
rm -f "$dir/status.json.board" "$dir/board.png" "$dir/board_page.png"
set -a
# shellcheck disable=SC1090
. "$envfile"
set +a
# The web engine trusts the stand-in's CA through the home's NSS database,
# as a browser would: the class chat is the application server's page.
if [ -n "${QORLEN_CA_BUNDLE:-}" ] && command -v certutil >/dev/null; then
  rm -rf "$dir/home/.pki/nssdb"
  mkdir -p "$dir/home/.pki/nssdb"
  : > "$dir/home/.pki/nssdb.pw"
  certutil -d "sql:$dir/home/.pki/nssdb" -N -f "$dir/home/.pki/nssdb.pw" </dev/null >/dev/null 2>&1
  certutil -d "sql:$dir/home/.pki/nssdb" -A -t "C,," -n "loopback stand-in CA" -i "$QORLEN_CA_BUNDLE" \
    -f "$dir/home/.pki/nssdb.pw" </dev/null >/dev/null 2>&1 || echo "qorlen_client: the stand-in CA is not in the web engine's trust" >&2
fi

pulse_sock="$dir/pulse/native"
cat > "$dir/pulse/default.pa" <<PA
load-module module-null-sink sink_name=speaker rate=48000 sink_properties=device.description=Speaker
load-module module-sine-source source_name=tone rate=48000 frequency=$hz
set-default-sink speaker
set-default-source tone
load-module module-native-protocol-unix socket=$pulse_sock auth-anonymous=1
PA
HOME="$dir/pulse" PULSE_RUNTIME_PATH="$dir/pulse" /usr/bin/pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no --log-target=stderr -F "$dir/pulse/default.pa" >"$dir/pulse/daemon.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$pulse_sock"
for _ in $(seq 1 150); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "pulseaudio did not come up" > "$dir/exit.txt"
  kill "$pulse_pid" 2>/dev/null
  exit 1
fi
# The recording's first sample in wall-clock milliseconds (the summary
# lines up what it heard with the steps the clients and the stand-in timed).
# parec may take a second or more to start on a busy machine: once its first
# bytes are in the file, the start is then less the time they cover (96 bytes
# a millisecond). A late delivery can only make the start look later, which
# the summary allows for; the launch time stands when no bytes come.
date +%s%3N > "$dir/heard.start"
parec -d speaker.monitor --format=s16le --rate=48000 --channels=1 --raw > "$dir/heard.raw" 2>"$dir/parec.log" &
parec_pid=$!
(
  for _ in $(seq 1 200); do
    bytes=$(stat -c %s "$dir/heard.raw" 2>/dev/null || echo 0)
    if [ "$bytes" -gt 0 ]; then
      echo $(($(date +%s%3N) - bytes / 96)) > "$dir/heard.start"
      break
    fi
    sleep 0.05
  done
) &

# The web engine checks the server pages' certificates against the home's
# NSS store: it trusts the stand-in's CA, as a user's system trusts a real
# server's issuer (the program's own HTTP client reads the bundle itself).
ca_bundle="$(dirname "$envfile")/ca_bundle.pem"
if [ -s "$ca_bundle" ] && command -v certutil >/dev/null; then
  nssdb="$dir/home/.pki/nssdb"
  rm -rf "$nssdb"
  mkdir -p "$nssdb"
  certutil -N -d "sql:$nssdb" --empty-password >/dev/null 2>&1 &&
    certutil -A -d "sql:$nssdb" -n "class stand-in CA" -t C,, -i "$ca_bundle" >/dev/null 2>&1 ||
    echo "the web engine's certificate store could not be made" >&2
fi

# Sanitizer builds: no leak report at exit (Mesa unloads its renderer then).
ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0" \
HOME="$dir/home" SDL_AUDIODRIVER=pulseaudio QORLEN_TEST_CAMERA=320x240@15 QORLEN_TEST_MONITOR_PERIOD_S=4 \
  QORLEN_TEST_STATUS_FILE="$dir/status.json" QORLEN_TEST_RUN_MS="$runms" \
  "$qorlen" ${link:+"$link"} >"$dir/qorlen.log" 2>&1 &
qorlen_pid=$!
# For a caller that signals the program itself.
echo "$qorlen_pid" > "$dir/qorlen.pid"

# The display once both are in class (a few seconds in, so the video has
# started).
for _ in $(seq 1 1200); do
  [ -e "$dir/status.json.joined" ] || [ -e "$dir/status.json" ] && break
  kill -0 "$qorlen_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -e "$dir/status.json.joined" ]; then
  # Once the other side is in class too (it may be let in later).
  for _ in $(seq 1 600); do
    [ -e "$dir/status.json.both" ] && break
    kill -0 "$qorlen_pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep $(( runms > 8000 ? 6 : runms / 2000 + 1 ))
  ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$dir/screen.png" 2>"$dir/grab.log"
fi

# The program leaves by itself; bounded (with the screen share step, which
# the close waits for, 180 s more).
share_extra=0
[ -n "${QORLEN_TEST_SHARE:-}" ] && share_extra=1800
limit=$(( runms / 100 + 1800 + share_extra ))
for _ in $(seq 1 "$limit"); do
  kill -0 "$qorlen_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$qorlen_pid" 2>/dev/null; then
  echo "still running; killed" > "$dir/exit.txt"
  kill -9 "$qorlen_pid" 2>/dev/null
fi
wait "$qorlen_pid" 2>/dev/null
echo "exit $?" >> "$dir/exit.txt"
kill "$parec_pid" 2>/dev/null
wait "$parec_pid" 2>/dev/null
kill "$pulse_pid" 2>/dev/null
wait "$pulse_pid" 2>/dev/null
find "$dir/home" -name 'crash_*.dmp' > "$dir/dumps.txt" 2>/dev/null
# The library's displayed-user questions the class window could not answer,
# as its log tells them.
unanswered=$(find "$dir/home" -name '*App_*.log' -exec cat {} + 2>/dev/null | grep -c 'the main window cannot answer')
echo "displayedUsersUnanswered ${unanswered:-0}" > "$dir/log_counts.txt"
# The board's sync exchange as the client's log tells it: the whole board
# asked for (syncAll) and from whom, the answer applied; requests answered to
# others and whose ("syncRequestFrom <uid>", one line each).
applog() { find "$dir/home" -name '*App_*.log' -exec cat {} + 2>/dev/null; }
count() { applog | grep -c -- "$1"; }
{
  echo "syncAllAsked $(count 'wb sync data syncFromUid:')"
  applog | sed -n 's/.*wb sync data syncFromUid:\(-\{0,1\}[0-9]*\),.*/syncAllTarget \1/p'
  echo "syncAllApplied $(count 'wb sync data process reply sync all')"
  echo "syncRequestsAnswered $(count 'wb sync data receive sync request')"
  applog | sed -n 's/.*wb sync data receive sync request \(-\{0,1\}[0-9]*\).*/syncRequestFrom \1/p'
} > "$dir/board_sync.txt"
# App commands as the log tells them: each one sent (broadcast or to one
# member) and received, each dropped for naming another sender, and whether
# the registry was torn down at shutdown.
find "$dir/home" -name '*App_*.log' -exec cat {} + 2>/dev/null | grep -a \
  -e '\[QLWebNativeProtocol::sendProtocol\] send json ' -e '\[QLWebNativeProtocol::sendProtocolByUid\] send json:' \
  -e '\[QLWebNativeCallerManager::onAppCommandReceived\] recv json:' -e 'drop app command from' \
  -e 'shutdown: web-native caller manager' > "$dir/appcommands.log"
exit 0
