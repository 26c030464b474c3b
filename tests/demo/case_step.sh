# Sourced by the main job's steps that run one test case of a test program
# and read the summary it leaves (board_two_process.sh, record_upload.sh).
#   run_case_step <title> <prog> <out> <summary> <pass line regex> <command...>
# Runs <command...> with its output in <out>/run.log after checking that
# <prog> is built; prints <summary>; fails when the program is missing, the
# command fails (a skipped case leaves no summary), or no line of the summary
# matches the pass regex (the log's tail is printed then).
run_case_step() {
  local title=$1 prog=$2 out=$3 summary=$4 pass=$5
  shift 5
  rm -rf "$out" && mkdir -p "$out"
  if [ ! -x "$prog" ]; then
    echo "$title: $prog is not built"
    return 1
  fi
  local ok=1
  "$@" >"$out/run.log" 2>&1 || ok=0
  if [ -s "$summary" ]; then
    cat "$summary"
    grep -q -- "$pass" "$summary" || ok=0
  else
    echo "$title: no summary (skipped or failed, see $out/run.log)"
    ok=0
  fi
  if [ "$ok" != 1 ]; then
    tail -n 40 "$out/run.log"
    return 1
  fi
}
