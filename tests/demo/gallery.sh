#!/usr/bin/env bash
# The gallery of the client's windows: renders every window and state the
# window screenshot test knows (class window as teacher and as student with
# its questions, home, login, splash; 1280x720 and 1920x1080; Chinese and
# English) on a private 1920x1080 X server, then the pictures the window
# tests of each part of the client keep (the sections below), adds the
# two-client run's screens and its steps at the windows (teacher | student
# after each, in order) when that run left them, and writes an index page.
#   gallery.sh <build> <out>
# Leaves in <out>: looks/*.png, one folder and one .log per section,
# two_clients/*.png and two_clients/steps/*.png (if any), index.html and
# run.log. Prints the index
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

# One section a line: folder|test program|test filter|heading|pictures kept
# (patterns in the folder).
sections=(
  "board|t_qorclass_whiteboard|BoardPalette.*:BoardPaletteTwoWindows.*|board tools (one window, then two)|board_palette_*.png board_two_windows/*.png"
  "tools|t_qorclass_gadgetpages|ClientPage*|class tools|*.png"
  "playback|t_qorclass_gadgetpages|PlaybackWindow.*|video playback and class music|playback_*.png"
  "chat|t_qorclass_gadgetpages|GadgetPages.Chat*:GadgetPages.BreakoutRoomChat*|class chat and the breakout room's chat|*.png"
  "states|t_qorclass_classwnd|ClassStateLayer.*|class state messages|class_state/*.png"
  "members|t_qorclass_classwnd|MemberTab.*|members tab|*.png"
  "classwnd|t_qorclass_classwnd|ClassWindowApproval.*:ClassWindowBreakout.*|class window: applications and breakout room, creating a class|class_window_*.png classroom_home_*.png"
  "schedule|t_qorclass_schedule_page|SchedulePage.*|booked classes and the booking dialog|class_schedule*.png"
  "settings|t_qorclass_shell|HomeWindow.EachSettingsSection*:HomeWindow.UserCentre*:HomeWindow.TheUpgradeOffer*:HomeWindow.AccountSecurity*:HomeWindow.EachBookedClass*:LoginRoads.*|settings, account and upgrade|*.png"
  "record|t_qorclass_recordwnd|ShareWindow.*:RecordWindow.*:RecordReal.*:UploadList.*:CloudReal.*:Cases/CloudFails.*|share, recording and uploads|recordwnd/*.png"
)

rm -rf "$out"
mkdir -p "$out"
rc=0
run() {  # <folder> <program> <filter> <log>
  XVFB_SCREEN=1920x1080x24 QORLEN_TEST_ARTIFACTS="$out/$1" timeout 600 "$here/tests/support/with-xvfb" \
    "$build/tests/qorclass/$2" ${3:+--gtest_filter="$3"} >"$out/$4" 2>&1 || rc=$?
}
run "" t_qorclass_looks "" run.log
for s in "${sections[@]}"; do
  IFS='|' read -r dir program filter _ _ <<<"$s"
  [ -x "$build/tests/qorclass/$program" ] || continue
  mkdir -p "$out/$dir"
  run "$dir" "$program" "$filter" "$dir.log"
done
# The teacher's page before the question is set says nothing a picture adds.
rm -f "$out"/tools/multiplechoice_teacher_open.png
if [ -d "$build/two_clients" ]; then
  mkdir -p "$out/two_clients"
  for png in "$build"/two_clients/*/*.png; do
    [ -f "$png" ] || continue
    side=$(basename "$(dirname "$png")")
    cp "$png" "$out/two_clients/${side}_$(basename "$png")"
  done
  # The steps done at the windows, in order (the summary's steps.tsv: a
  # step, the teacher's picture after it, the student's; "-" for none).
  if [ -s "$build/two_clients/steps.tsv" ]; then
    mkdir -p "$out/two_clients/steps"
    while IFS=$'\t' read -r _ tpng spng; do
      for png in "$tpng" "$spng"; do
        [ -f "$png" ] || continue
        side=$(basename "$(dirname "$(dirname "$png")")")
        cp "$png" "$out/two_clients/steps/${side}_$(basename "$png")"
      done
    done <"$build/two_clients/steps.tsv"
  fi
fi

# The index: one section per window, its pictures side by side.
figure() {
  local rel=${1#"$out"/}
  local name
  name=$(basename "$1" .png)
  echo "<figure><a href=\"$rel\"><img src=\"$rel\" alt=\"$name\"></a><figcaption>$name</figcaption></figure>"
}
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Client windows</title>'
  echo '<style>body{font-family:sans-serif;background:#f4f6f9;margin:24px}h2{margin-top:32px}'
  echo 'figure{display:inline-block;margin:8px;vertical-align:top}img{width:480px;border:1px solid #d9dee6}'
  echo 'figcaption{font-size:13px;color:#5b6775}</style></head><body>'
  echo "<h1>Client windows</h1><p>Screenshot test result: $([ $rc = 0 ] && echo passed || echo "FAILED ($rc), see run.log")</p>"
  # The look test's windows, grouped by the name before their size and
  # language.
  last=""
  for png in "$out"/looks/*.png; do
    [ -f "$png" ] || continue
    group=$(basename "$png" .png)
    group=${group%_*}
    group=${group%_*}
    if [ "$group" != "$last" ]; then
      echo "<h2>$group</h2>"
      last=$group
    fi
    figure "$png"
  done
  for s in "${sections[@]}"; do
    IFS='|' read -r dir _ _ heading patterns <<<"$s"
    shown=0
    for pattern in $patterns; do
      for png in "$out/$dir"/$pattern; do
        [ -f "$png" ] || continue
        [ $shown = 1 ] || echo "<h2>$heading</h2>"
        shown=1
        figure "$png"
      done
    done
  done
  # The two-client run's steps: teacher | student after each.
  if [ -s "$build/two_clients/steps.tsv" ]; then
    echo "<h2>two-client run: the steps at the windows</h2><table><tr><th>step</th><th>teacher</th><th>student</th></tr>"
    step_cell() {  # <picture in the run> <side>
      local png="$out/two_clients/steps/${2}_$(basename "$1")"
      if [ -n "$1" ] && [ -f "$png" ]; then figure "$png"; fi
    }
    while IFS=$'\t' read -r step tpng spng; do
      echo "<tr><td>$step</td><td>$(step_cell "$tpng" teacher)</td><td>$(step_cell "$spng" student)</td></tr>"
    done <"$build/two_clients/steps.tsv"
    echo '</table>'
  fi
  shown=0
  for png in "$out"/two_clients/*.png; do
    [ -f "$png" ] || continue
    [ $shown = 1 ] || echo "<h2>two-client run</h2>"
    shown=1
    figure "$png"
  done
  echo '</body></html>'
} >"$out/index.html"
echo "gallery: $out/index.html"
exit $rc
