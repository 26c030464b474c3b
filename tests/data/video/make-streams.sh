#!/bin/sh
# Regenerates the small Annex B streams the decoder tests read (run once by
# hand; the outputs are committed). All are 160x120; the first two have 12
# pictures, a key frame with its parameter sets every 6, no B-frames.
set -eu
cd "$(dirname "$0")"
src="testsrc2=size=160x120:rate=30"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$src" -frames:v 12 -pix_fmt yuv420p \
  -c:v libx264 -profile:v high -g 6 -keyint_min 6 -sc_threshold 0 -bf 0 -b:v 200k \
  -f h264 testsrc_h264.264
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$src" -frames:v 12 -pix_fmt yuv420p \
  -c:v libx265 -g 6 -bf 0 -b:v 200k \
  -x265-params "log-level=error:keyint=6:min-keyint=6:scenecut=0:open-gop=0:repeat-headers=1:bframes=0" \
  -f hevc testsrc_h265.265
# Two streams of 24 pictures with B-frames (the decoder holds pictures back
# for reordering), a key frame every 12; the H.265 one opens every access
# unit with a delimiter (two-byte header 46 01).
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$src" -frames:v 24 -pix_fmt yuv420p \
  -c:v libx264 -profile:v high -g 12 -keyint_min 12 -sc_threshold 0 -bf 2 -b_strategy 0 -b:v 200k \
  -f h264 testsrc_h264_bframes.264
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$src" -frames:v 24 -pix_fmt yuv420p \
  -c:v libx265 -b:v 200k \
  -x265-params "log-level=error:keyint=12:min-keyint=12:scenecut=0:open-gop=0:repeat-headers=1:bframes=3:b-adapt=0:aud=1" \
  -f hevc testsrc_h265_aud_bframes.265
