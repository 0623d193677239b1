#!/usr/bin/env bash
# scripts/bench audio: one hour (AUDIO_BENCH_SECONDS) of a two-source meeting
# through the mixer, the speech detector and the chunk writer, against ffmpeg
# encoding the same mixed PCM with the same AAC encoder, both on one core.
set -euo pipefail
bin="${BREVANTO_BUILD_DIR:?}/bench/bench_audio"
seconds=${AUDIO_BENCH_SECONDS:-3600}
work=$(mktemp -d "${TMPDIR:-/tmp}/brevanto-bench-audio.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The microphone: one voice with pauses. The call: another voice, later, in stereo.
espeak-ng -w "$work/mic.wav" "Good morning everyone. Thanks for joining the weekly planning meeting. \
Let us go through the action items from last week, and then talk about the release schedule."
espeak-ng -v en-us -p 70 -w "$work/call.wav" "Sounds good. I finished the migration on Tuesday, \
and the new build is waiting for review. Can we ship it on Friday?"
sox -V1 "$work/mic.wav" -r 48000 -c 1 -e floating-point -b 32 -t raw "$work/mic.f32" pad 0 5
sox -V1 "$work/call.wav" -r 48000 -c 2 -e floating-point -b 32 -t raw "$work/call.f32" pad 7 1 vol 0.8

"$bin" mix "$work/mic.f32" "$work/call.f32" "$seconds" >"$work/mixed.f32"
cat "$work/mixed.f32" >/dev/null # both sides start with the input in the page cache

/usr/bin/time -f "%U %S %M %e" -o "$work/ffmpeg.time" taskset -c 0 \
  ffmpeg -nostdin -v error -y -f f32le -ar 48000 -ac 1 -i "$work/mixed.f32" -c:a aac -b:a 64k "$work/reference.aac"
rm -f "$work/mixed.f32"

taskset -c 0 "$bin" run "$work/mic.f32" "$work/call.f32" "$seconds" "$work/chunks" | tee "$work/ours.txt"

read -r fu fs frss fwall <"$work/ffmpeg.time"
echo "ffmpeg: cpu $(awk -v u="$fu" -v s="$fs" 'BEGIN{print u+s}') wall $fwall rss_kb $frss"
awk -v fu="$fu" -v fs="$fs" -v seconds="$seconds" '
  { for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) }
  END {
    printf "audio: %.2f x ffmpeg cpu, %.0fx realtime, %.1f MB peak\n",
      v["cpu"] / (fu + fs), seconds / v["wall"], v["rss_kb"] / 1024
  }' "$work/ours.txt"
