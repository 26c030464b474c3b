#!/bin/sh
# The programs users run carry no test hooks: no environment name that
# would let a deployment file, a CA bundle, an install folder or a timed
# crash steer them, in the program or in any library of this build it
# loads. The test variants must carry them (else the check proves nothing).
#   check_hook_strings.sh <build-dir> shipped <program>... -- test <program>...
set -u
build=$1; shift
hooks="QORLEN_DEPLOY_FILE QORLEN_CA_BUNDLE QORLEN_UPDATER_APP_DIR QORLEN_TEST_ QLTestDriver"
failed=0
mode=
# The program and the libraries of the build it loads.
files_of() {
  echo "$1"
  ldd "$1" 2>/dev/null | awk '{print $3}' | while read -r lib; do
    case "$lib" in "$build"/*) echo "$lib" ;; esac
  done
}
for arg in "$@"; do
  case "$arg" in
    shipped|test) mode=$arg; continue ;;
    --) continue ;;
  esac
  if [ ! -f "$arg" ]; then
    echo "missing program: $arg"; failed=1; continue
  fi
  if [ "$mode" = shipped ]; then
    for f in $(files_of "$arg"); do
      for h in $hooks; do
        if grep -q -a -F "$h" "$f"; then
          echo "hook string $h in $f (loaded by $arg)"; failed=1
        fi
      done
    done
  else
    for h in QORLEN_DEPLOY_FILE QORLEN_CA_BUNDLE; do
      grep -q -a -F "$h" "$arg" || { echo "test variant $arg lacks $h"; failed=1; }
    done
  fi
done
[ "$failed" = 0 ] && echo "no test hooks in the shipped programs"
exit "$failed"
