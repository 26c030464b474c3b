#!/usr/bin/env bash
# The gallery of the client's windows: renders every window and state the
# window screenshot test knows (class window as teacher and as student with
# its questions, home, login, splash; 1280x720 and 1920x1080; Chinese and
# English) on a private 1920x1080 X server, the board with each tool chosen
# (as teacher and as students with and without the drawing right), adds the
# two-client run's screens when that run left them, and writes an index page.
#   gallery.sh <build> <out>
# Leaves in <out>: looks/*.png, board/*.png, tools/*.png, settings/*.png,
# two_clients/*.png (if any), index.html, run.log, board.log, tools.log and
# settings.log. Prints the index
# page's path; fails when the program is missing or a screenshot test fails
# (the pictures it took stay).
set -u
build=$1 out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
prog="$build/tests/qorclass/t_qorclass_looks"
if [ ! -x "$prog" ]; then
  echo "gallery: $prog is not built" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out"
rc=0
XVFB_SCREEN=1920x1080x24 QORLEN_TEST_ARTIFACTS="$out" timeout 600 "$here/tests/support/with-xvfb" "$prog" \
  >"$out/run.log" 2>&1 || rc=$?
# The board with each tool chosen, as the teacher and as students with and
# without the drawing right (the board palette test's window pictures).
wb="$build/tests/qorclass/t_qorclass_whiteboard"
if [ -x "$wb" ]; then
  XVFB_SCREEN=1920x1080x24 QORLEN_TEST_ARTIFACTS="$out/board" timeout 600 "$here/tests/support/with-xvfb" "$wb" \
    --gtest_filter='BoardPalette.*' >"$out/board.log" 2>&1 || rc=$?
fi
# The class tools' pages (countdown, responder, multiple choice), teacher
# and student, from the web engine test.
tools="$build/tests/qorclass/t_qorclass_gadgetpages"
if [ -x "$tools" ]; then
  mkdir -p "$out/tools"
  QORLEN_TEST_ARTIFACTS="$out/tools" timeout 600 "$here/tests/support/with-xvfb" "$tools" \
    --gtest_filter='ClientPage*' >"$out/tools.log" 2>&1 || rc=$?
  rm -f "$out"/tools/multiplechoice_teacher_open.png
fi
# The settings window's sections (devices, network, screen share, storage,
# language, log upload with its results, about), the user centre's states and
# the upgrade offer (optional, failed, forced), the login roads (code
# countdown, wrong code, no answer with Retry, registration, password reset),
# account security (binding) and the booked classes with their join buttons,
# from the home and login window tests.
shell="$build/tests/qorclass/t_qorclass_shell"
if [ -x "$shell" ]; then
  mkdir -p "$out/settings"
  QORLEN_TEST_ARTIFACTS="$out/settings" timeout 600 "$here/tests/support/with-xvfb" "$shell" \
    --gtest_filter='HomeWindow.EachSettingsSection*:HomeWindow.UserCentre*:HomeWindow.TheUpgradeOffer*:HomeWindow.AccountSecurity*:HomeWindow.EachBookedClass*:LoginRoads.*' >"$out/settings.log" 2>&1 || rc=$?
fi
if [ -d "$build/two_clients" ]; then
  mkdir -p "$out/two_clients"
  for png in "$build"/two_clients/*/*.png; do
    [ -f "$png" ] || continue
    side=$(basename "$(dirname "$png")")
    cp "$png" "$out/two_clients/${side}_$(basename "$png")"
  done
fi

# The index: one section per window, its pictures side by side.
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Client windows</title>'
  echo '<style>body{font-family:sans-serif;background:#f4f6f9;margin:24px}h2{margin-top:32px}'
  echo 'figure{display:inline-block;margin:8px;vertical-align:top}img{width:480px;border:1px solid #d9dee6}'
  echo 'figcaption{font-size:13px;color:#5b6775}</style></head><body>'
  echo "<h1>Client windows</h1><p>Screenshot test result: $([ $rc = 0 ] && echo passed || echo "FAILED ($rc), see run.log")</p>"
  last=""
  for png in "$out"/looks/*.png "$out"/board/board_palette_*.png "$out"/tools/*.png "$out"/settings/*.png "$out"/two_clients/*.png; do
    [ -f "$png" ] || continue
    rel=${png#"$out"/}
    name=$(basename "$png" .png)
    group=${name%_*}
    group=${group%_*}
    [ "${rel%%/*}" = two_clients ] && group="two-client run"
    [ "${rel%%/*}" = board ] && group="board tools"
    [ "${rel%%/*}" = tools ] && group="class tools"
    [ "${rel%%/*}" = settings ] && group="settings, account and upgrade"
    if [ "$group" != "$last" ]; then
      echo "<h2>$group</h2>"
      last=$group
    fi
    echo "<figure><a href=\"$rel\"><img src=\"$rel\" alt=\"$name\"></a><figcaption>$name</figcaption></figure>"
  done
  echo '</body></html>'
} >"$out/index.html"
echo "gallery: $out/index.html"
exit $rc
