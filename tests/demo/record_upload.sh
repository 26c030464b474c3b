#!/usr/bin/env bash
# The recording upload of the main job: the teacher records its class window
# (a window on a private X server, a tone in a private PulseAudio as the
# computer's sound) with the library's recorder; once the recording stops
# the client registers it with the application server stand-in's upload
# server, sends it in 5 MiB pieces and has it merged.
#   record_upload.sh <build> <out>
# Leaves in <out>: record_upload_summary.txt (pieces sent, the merged file's
# SHA-256 against the recording's) and run.log. Prints the summary; fails
# when the program is missing, the case fails or is skipped, or the summary
# does not report the merged file equal to the recording.
set -u
build=$1 out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/demo/case_step.sh"
prog="$build/tests/qorclass/t_qorclass_record"
run_case_step "Recording upload after stop" "$prog" "$out" "$out/record_upload_summary.txt" '^  result      OK' \
  env QT_QPA_PLATFORM=offscreen QORLEN_TEST_ARTIFACTS="$out" "$prog" \
  --gtest_filter=RecordRealUpload.LocalRecordingIsUploadedAfterStop
