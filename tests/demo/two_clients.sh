#!/usr/bin/env bash
# The two-client run: the class stand-in, then a teacher's and a student's
# Qorlen, each on its own X server with its own PulseAudio (its tone as the
# microphone), home and test camera, each signing in at its login window
# (the teacher then books a class and enters it from the booked-classes
# list, the student joins by the class number, held until the teacher
# accepts), stays a while in class and leaves; then the
# summary (joins, datagrams relayed each way, tones heard, the teacher's
# media in the teacher's speakers only, dumps, screens, class orders, the
# teacher's screen share at the student, the close).
#   two_clients.sh <build-dir> <out-dir> [seconds-in-class]
set -u
build=$1 out=$2 secs=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qorlen="$build/test-programs/Qorlen"  # the test variant
for p in "$qorlen" "$build/tests/demo/class_standin" "$build/tests/demo/two_clients_summary"; do
  if [ ! -x "$p" ]; then echo "two_clients: $p is not built" >&2; exit 1; fi
done
rm -rf "$out"
mkdir -p "$out/standin" "$out/teacher" "$out/student"
# Short socket paths: PulseAudio's lives under each client's folder.
out=$(cd "$out" && pwd)

"$build/tests/demo/class_standin" "$out/standin" $((secs + 600)) </dev/null >"$out/standin/standin.log" 2>&1 &
standin=$!
for _ in $(seq 1 600); do
  [ -s "$out/standin/standin.env" ] && break
  kill -0 $standin 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$out/standin/standin.env" ]; then
  echo "two_clients: the class stand-in did not start" >&2
  cat "$out/standin/standin.log" >&2
  kill $standin 2>/dev/null
  exit 1
fi
runms=$((secs * 1000))
# The steps each side must do at its windows ("<role> <step>" a line); the
# summary fails the run when one is missing. Each step's section adds its
# own: expect_steps <role> <step>...
: > "$out/steps.expected"
expect_steps() {
  local role=$1
  shift
  for step in "$@"; do echo "$role $step" >> "$out/steps.expected"; done
}
# Countdown step: the teacher opens the countdown from the class window's
# tools menu (the client's own tool pages, beside the program), types its
# time and clicks its start once both are in class; the student's listener
# window opens and runs it. Then the teacher opens a multiple-choice
# question from the menu, marks the right answer and starts it; the student
# clicks an option and submits, the teacher's page counts the answer and
# reveals it. The teacher then opens the class test and cloud-storage pages
# of the stand-in's server (over its TLS: each client's home trusts the
# stand-in's CA). The pages' web engine draws without the GPU under Xvfb.
expect_steps teacher countdown-opened countdown-started choice-started choice-answer-shown
expect_steps student countdown-followed choice-answered choice-result
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"

# ---- Class orders, in-class operations and the close ----
# After the breakout room the teacher, at the student's row of its members
# tab, puts the student on stage (the row's menu), switches its microphone
# off and on, gives it the drawing right and a cup (each through the
# stand-in's application server, whose custom signal reaches both); the
# stand-in then, as the server, sends its own stage order and switches the
# student's microphone off and on (event 1). Each run waits for both
# microphone turns. At the end the teacher presses the top bar's end button
# and confirms the end for everybody once the student's status is taken;
# the student's class ends passively on the server's end order (event 4).
# The breakout room (the bottom bar's panel: the student picked, started,
# sent again, ended) closes once the student noted it open with its sound
# limited. Each side types its chat line into the chat tab's page.
teacher_class_env=(QORLEN_TEST_CLASS_OPS=1 QORLEN_TEST_EXPECT_MIC_CYCLES=2 QORLEN_TEST_CLOSE=end
  "QORLEN_TEST_CLOSE_AFTER=$out/student/status.json.ready" "QORLEN_TEST_ROOM_SEEN=$out/student/status.json.room")
student_class_env=(QORLEN_TEST_EXPECT_MIC_CYCLES=2 QORLEN_TEST_CLOSE=passive)
expect_steps teacher accepted stage-on microphone-off microphone-on drawing-right cup breakout-open breakout-ended \
  chat-line end-asked
expect_steps student signed-in join-asked joined hand-raised chat-line
# ---- end of class orders ----

# ---- Screen share ----
# Before it closes the class the teacher shares its screen at its windows
# (the bottom bar's share button, the screen in the picker, Start: the
# server's authority, then the hidden "809" participant invited into the
# call); the student's share window shows it and is kept once 30 frames came
# after the teacher's own share window was drawn; the teacher then stops the
# share with the share bar's stop button and the student's close waits for
# the share member to leave.
teacher_share_env=(QORLEN_TEST_SHARE=teacher "QORLEN_TEST_SHARE_SEEN=$out/student/status.json.share_seen")
student_share_env=(QORLEN_TEST_SHARE=watch "QORLEN_TEST_SHARE_SHOWN=$out/teacher/status.json.share_shown")
expect_steps teacher share-picked share-started share-stopped
expect_steps student share-watched
# ---- end of screen share ----

# ---- Recording step ----
# After the share the teacher records the class at its windows: the record
# button, a few seconds (QORLEN_TEST_RECORD), the record button again, the
# saved file's notice, then the settings' recording section until its
# uploads list shows the file uploaded to the stand-in.
teacher_record_env=(QORLEN_TEST_RECORD=3)
expect_steps teacher recording-started recording-saved recording-uploaded
# ---- end of recording step ----

# ---- Board step ----
# Once given the drawing right the student draws a stroke back; once the
# teacher's board holds it the teacher saves the board and opens the file
# again (sent to the class, which clears the student's board first), and
# notes the element count for the student, whose board must then hold them.
teacher_board_env=(QORLEN_TEST_BOARD_STEP=1)
student_board_env=(QORLEN_TEST_BOARD_STEP=1 "QORLEN_TEST_BOARD_RELOADED=$out/teacher/status.json.board")
expect_steps teacher palette-drawn text-typed picture-placed board-saved-QorJson board-saved-QorDoc board-opened
expect_steps student drew-back
# ---- end of board step ----

# ---- Booking ----
# The teacher signs in on its login window (its mail and password typed),
# books a class on the home's booked-classes tab (the book button, the
# title and the start typed, 720P, confirm), sees it in the list and enters
# the class with the row's join button.
teacher_mail=$(sed -n 's/^TEACHER_MAIL=//p' "$out/standin/standin.env")
teacher_booking_env=("QORLEN_TEST_LOGIN_MAIL=$teacher_mail:loopback-pass-1" "QORLEN_TEST_BOOK_CLASS=Booked loopback class")
expect_steps teacher signed-in booking-typed class-booked
# ---- end of booking ----

# ---- Class music and the upgrade check ----
# Once its display's picture is taken (screen.png: the windows these steps
# open lie over the class window's videos), the teacher plays a 1 kHz media
# file in class: the tools menu's class music, the file's path typed into
# its dialog; the playback window plays it through the call's audio, which
# the library mixes into the teacher's speakers and does not send to the
# student; the window is closed once the file ended. Each side also checks
# for a newer version at the settings window (the class window's settings
# button, its about tab, its check button) and closes it.
teacher_music_env=(QORLEN_TEST_PLAY_FILE="$out/media_tone.wav" QORLEN_TEST_UPGRADE_CHECK=1
  "QORLEN_TEST_SCREEN_KEPT=$out/teacher/screen.png")
student_music_env=(QORLEN_TEST_UPGRADE_CHECK=1 "QORLEN_TEST_SCREEN_KEPT=$out/student/screen.png")
expect_steps teacher upgrade-checked music-chosen music-playing
expect_steps student upgrade-checked
# ---- end of class music and the upgrade check ----
ffmpeg -loglevel error -y -f lavfi -i "aevalsrc=0.8*sin(2*PI*1000*t):s=44100:d=$((secs > 4 ? secs - 3 : 2))" \
  -ac 1 "$out/media_tone.wav"
env "${teacher_class_env[@]}" "${teacher_share_env[@]}" "${teacher_record_env[@]}" "${teacher_board_env[@]}" \
"${teacher_music_env[@]}" "${teacher_booking_env[@]}" QORLEN_TEST_DRAW=1 QORLEN_TEST_WAIT_BOARD_ELEMENTS=5 \
QORLEN_TEST_APPROVE=1 QORLEN_TEST_COUNTDOWN=1 "QORLEN_TEST_COUNTDOWN_SEEN=$out/student/status.json.countdown" \
"$root/tests/support/with-xvfb" "$here/qorlen_client.sh" "$qorlen" "$out/teacher" 440 "" $runms \
  "$out/standin/standin.env" &
t=$!
# Join approval step: the class needs the teacher's approval. The student
# starts without a link, types its mail and password into the login window
# and the class number into the home page's field; its join is held until
# the teacher, seeing the application's bubble on its class window, clicks
# it and accepts the application in the list it opens. Once in, the student
# raises a hand from the bottom bar.
class_number=$(sed -n 's/^CLASS_NUMBER=//p' "$out/standin/standin.env")
student_mail=$(sed -n 's/^STUDENT_MAIL=//p' "$out/standin/standin.env")
QORLEN_TEST_LOGIN_MAIL="$student_mail:loopback-pass-1" QORLEN_TEST_JOIN_NUMBER="$class_number" \
QORLEN_TEST_COUNTDOWN=1 \
env "${student_class_env[@]}" "${student_share_env[@]}" "${student_board_env[@]}" "${student_music_env[@]}" \
QORLEN_TEST_WAIT_BOARD_ELEMENTS=5 \
"$root/tests/support/with-xvfb" "$here/qorlen_client.sh" "$qorlen" "$out/student" 660 "" $runms \
  "$out/standin/standin.env" &
s=$!
wait $t
wait $s

kill -TERM $standin 2>/dev/null
for _ in $(seq 1 300); do
  kill -0 $standin 2>/dev/null || break
  sleep 0.1
done
kill -9 $standin 2>/dev/null
wait $standin 2>/dev/null
"$build/tests/demo/two_clients_summary" "$out" 440 660 1000
rc=$?
if [ $rc -ne 0 ]; then
  for r in teacher student; do
    echo "--- $r: $(cat "$out/$r/exit.txt" 2>/dev/null)"
    tail -n 15 "$out/$r/qorlen.log" 2>/dev/null
  done
  tail -n 20 "$out/standin/standin.log"
fi
exit $rc
