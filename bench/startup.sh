#!/usr/bin/env bash
# scripts/bench startup: the app against a minimal Qt Quick tray app, both on
# their own X server with the tray host trayer: the time from launch to the
# tray icon shown in the tray (median of 5 launches), the resident memory after
# 30 s idle and the CPU used while idle for the next 60 s.
set -euo pipefail
build="${BREVANTO_BUILD_DIR:?}"
app="$build/src/brevanto"
minimal="$build/bench/bench_startup_minimal"
idle_wait=${STARTUP_BENCH_SETTLE:-30}
idle_span=${STARTUP_BENCH_IDLE:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/brevanto-bench-startup.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype request --height 28 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1 && break; sleep 0.05; done
# The stand-in service, so the app's start talks to a service as it would.
"$build/tests/fixtures/brevanto-standin" >"$work/standin" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^BREVANTO_API_BASE_URL=' "$work/standin" && break; sleep 0.05; done
export BREVANTO_API_BASE_URL=$(sed -n 's/^BREVANTO_API_BASE_URL=//p' "$work/standin" | head -n 1)
export QT_LOGGING_TO_CONSOLE=1

now_ms() { date +%s%3N; }
# Whether a process shows a small (tray icon sized) window.
has_tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ { split($2, s, "x"); if (s[1] <= 64 && s[2] <= 64) f = 1 } END { exit !f }' && return 0
  done
  return 1
}
# Milliseconds from launch to the icon in the tray; the process is left running in $launched.
launch() {
  local start
  start=$(now_ms)
  "$@" >/dev/null 2>&1 &
  launched=$!
  for _ in $(seq 1000); do
    has_tray_icon "$launched" && { echo $(($(now_ms) - start)); return; }
    sleep 0.01
  done
  echo "startup: no tray icon from $1" >&2
  exit 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=(); theirs=()
for _ in 1 2 3 4 5; do
  t=$(launch "$app"); pid=$(pgrep -n -f "^$app$" || true); [ -n "$pid" ] && stop "$pid"; ours+=("$t")
  t=$(launch "$minimal"); pid=$(pgrep -n -f "^$minimal$" || true); [ -n "$pid" ] && stop "$pid"; theirs+=("$t")
done
ours_ms=$(printf '%s\n' "${ours[@]}" | median)
theirs_ms=$(printf '%s\n' "${theirs[@]}" | median)

# Idle: both running side by side.
"$app" >/dev/null 2>&1 & app_pid=$!; pids+=($app_pid)
"$minimal" >/dev/null 2>&1 & min_pid=$!; pids+=($min_pid)
sleep "$idle_wait"
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# CPU time of every thread in nanoseconds (the scheduler's own count, finer than clock ticks).
cpu() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
ours_rss=$(rss $app_pid); theirs_rss=$(rss $min_pid)
ours_cpu0=$(cpu $app_pid); theirs_cpu0=$(cpu $min_pid)
sleep "$idle_span"
ours_cpu=$(( $(cpu $app_pid) - ours_cpu0 )); theirs_cpu=$(( $(cpu $min_pid) - theirs_cpu0 ))

echo "brevanto: start ${ours_ms} ms (runs: ${ours[*]}), rss ${ours_rss} kB, idle cpu $((ours_cpu / 1000000)) ms in ${idle_span} s"
echo "minimal:  start ${theirs_ms} ms (runs: ${theirs[*]}), rss ${theirs_rss} kB, idle cpu $((theirs_cpu / 1000000)) ms in ${idle_span} s"
awk -v a="$ours_ms" -v b="$theirs_ms" -v ra="$ours_rss" -v rb="$theirs_rss" -v c="$ours_cpu" -v s="$idle_span" \
  'BEGIN { printf "startup: %.2f x minimal time, %.2f x minimal memory, %.3f%% of a core idle\n", a / b, ra / rb, 100 * c / 1e9 / s }'
