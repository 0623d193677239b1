#!/usr/bin/env bash
# scripts/bench fidelity: bench_fidelity's cases on PulseAudio and then on PipeWire,
# each in fixtures of its own (FIDELITY_SERVERS picks the servers). The last line
# holds the worst figures over both.
set -uo pipefail
bin="${BREVANTO_BUILD_DIR:?}/bench/bench_fidelity"
fixtures="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/with-fixtures"
out=$(mktemp "${TMPDIR:-/tmp}/brevanto-bench-fidelity.XXXXXX")
trap 'rm -f "$out"' EXIT

status=0
for server in ${FIDELITY_SERVERS:-pulseaudio pipewire}; do
  BREVANTO_SOUND_SERVER=$server "$fixtures" "$bin" "$@" | tee -a "$out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
awk '/^fidelity: / {
    if ($2 > change) change = $2
    if ($7 > hole) hole = $7
    if ($11 > lost) lost = $11
    if ($18 > len) len = $18
  }
  END { printf "fidelity: %.1f ms worst offset change, %.0f ms worst hole, %.2f s call lost on server restart, %.1f ms length error vs wall clock\n", change, hole, lost, len }' "$out"
exit $status
