#!/usr/bin/env bash
# The board between two processes of the main job: a teacher's and a
# student's board program (tests/qorclass/whiteboard/peer), each a canvas in
# a window on one private X server with its own library facade, in a call on
# loopback servers (login, signal and media relays). The teacher draws, the
# student draws back, the teacher opens a board file, saves it and opens the
# saved file, and sends a pack that clears its other strokes at the student.
#   board_two_process.sh <build> <out>
# Leaves in <out>: canvas_two_process/ (summary.txt: the elements on each side
# and the pixels of the pages and of the two windows that differ after each
# step, the file results and the time from the open to the student holding
# the file; the screenshots, pages and each member's log) and run.log. Prints
# the summary; fails when the program is missing, the case fails or is
# skipped, or the summary does not report every step equal.
set -u
build=$1 out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/demo/case_step.sh"
prog="$build/tests/qorclass/t_qorclass_whiteboard"
run_case_step "Board between two processes" "$prog" "$out" "$out/canvas_two_process/summary.txt" \
  '^Result: every step equal on both sides' \
  env QORLEN_TEST_ARTIFACTS="$out" "$here/tests/support/with-xvfb" "$prog" \
  --gtest_filter=CanvasTwoProcess.DrawingAndOpenedFilesReachTheOtherMembersCanvas
