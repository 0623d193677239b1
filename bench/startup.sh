#!/usr/bin/env bash
# scripts/bench startup: the app against a minimal Qt Quick tray app, both on
# their own X server with the tray host trayer: the time from launch to the
# tray icon shown in the tray (median of 5 launches), the resident memory after
# 30 s idle, and the CPU used and the wakeups (voluntary context switches of
# all threads) while idle for the next 60 s, signed out and then signed in.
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
# A launched app is not this shell's child (launch runs in a subshell), so
# `wait` cannot see it end: the next launch must not meet it on the bus still.
stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 500); do kill -0 "$1" 2>/dev/null || break; sleep 0.02; done
  for _ in $(seq 250); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:digital.ozr.brevanto 2>/dev/null | grep -q 'boolean true' || break
    sleep 0.02
  done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=(); theirs=()
for _ in 1 2 3 4 5; do
  t=$(launch "$app"); pid=$(pgrep -n -f "^$app$" || true); [ -n "$pid" ] && stop "$pid"; ours+=("$t")
  t=$(launch "$minimal"); pid=$(pgrep -n -f "^$minimal$" || true); [ -n "$pid" ] && stop "$pid"; theirs+=("$t")
done
ours_ms=$(printf '%s\n' "${ours[@]}" | median)
theirs_ms=$(printf '%s\n' "${theirs[@]}" | median)

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Per thread: "<tid> <CPU ns> <voluntary context switches>". The CPU time is the
# scheduler's own count (finer than clock ticks); a voluntary switch is a thread
# going to sleep, to be woken again.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) $(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$t/status" 2>/dev/null)"
  done
}
# What the threads alive at the end did since the start ("<CPU ns> <wakeups>");
# a thread born meanwhile counts from zero.
since() { awk 'NR == FNR { c[$1] = $2; w[$1] = $3; next } NF == 3 { cs += $2 - c[$1]; ws += $3 - w[$1] } END { printf "%.0f %d\n", cs, ws }' "$1" "$2"; }
# idle <pid>...: after the settling time, "<CPU ns> <wakeups>" per process over the idle span.
idle() {
  local p
  sleep "$idle_wait"
  for p in "$@"; do threads "$p" >"$work/before.$p"; done
  sleep "$idle_span"
  for p in "$@"; do threads "$p" >"$work/after.$p"; since "$work/before.$p" "$work/after.$p"; done
}

# Idle signed out: both running side by side.
"$app" >/dev/null 2>&1 & app_pid=$!; pids+=($app_pid)
"$minimal" >/dev/null 2>&1 & min_pid=$!; pids+=($min_pid)
mapfile -t out < <(idle "$app_pid" "$min_pid")
ours_rss=$(rss $app_pid); theirs_rss=$(rss $min_pid)
read -r ours_cpu ours_wake <<<"${out[0]}"
read -r theirs_cpu theirs_wake <<<"${out[1]}"
stop "$app_pid"

# Idle signed in: the stand-in's demo account signs in, and its session waits
# in the keyring as the app's own sign-in leaves it.
password=$(sed -n 's/^demo account: .*, password //p' "$work/standin" | head -n 1)
token=$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"login\":\"demo\",\"password\":\"$password\"}" "$BREVANTO_API_BASE_URL/v1/auth/login" |
  grep -o '"refreshToken" *: *"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')
[ -n "$token" ] || { echo "startup: the stand-in gave no session" >&2; exit 1; }
printf '%s' "$token" | secret-tool store --label=Brevanto user refreshToken server digital.ozr.brevanto type plaintext
"$app" >/dev/null 2>&1 & app_pid=$!; pids+=($app_pid)
read -r in_cpu in_wake < <(idle "$app_pid")

per_s() { awk -v v="$1" -v s="$idle_span" 'BEGIN { printf "%.3f", v / s }'; }
echo "brevanto: start ${ours_ms} ms (runs: ${ours[*]}), rss ${ours_rss} kB, idle cpu $((ours_cpu / 1000000)) ms and ${ours_wake} wakeups in ${idle_span} s signed out, $((in_cpu / 1000000)) ms and ${in_wake} wakeups signed in"
echo "minimal:  start ${theirs_ms} ms (runs: ${theirs[*]}), rss ${theirs_rss} kB, idle cpu $((theirs_cpu / 1000000)) ms and ${theirs_wake} wakeups in ${idle_span} s"
awk -v a="$ours_ms" -v b="$theirs_ms" -v ra="$ours_rss" -v rb="$theirs_rss" -v c="$ours_cpu" -v ci="$in_cpu" -v s="$idle_span" \
  -v w="$(per_s "$ours_wake")" -v wi="$(per_s "$in_wake")" \
  'BEGIN { printf "startup: %.2f x minimal time, %.2f x minimal memory, signed out %.3f%% of a core idle and %s wakeups/s idle, signed in %.3f%% of a core idle and %s wakeups/s idle\n", a / b, ra / rb, 100 * c / 1e9 / s, w, 100 * ci / 1e9 / s, wi }'
