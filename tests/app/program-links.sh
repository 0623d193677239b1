#!/usr/bin/env bash
# program-links.sh <cmake> <build dir> <program>: the program, as built and as
# installed, finds its libraries where the system keeps them, with no run path
# (whose empty entries the loader would read as the current folder), and does
# not load libcrypto at start: only the check of an update's signature needs it.
set -euo pipefail
cmake=$1 build=$2 program=$3
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
"$cmake" --install "$build" --prefix "$dest" >/dev/null
status=0
for file in "$program" "$dest/bin/$(basename "$program")"; do
  dynamic=$(readelf -d "$file")
  if grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
    echo "$file has a run path" >&2
    status=1
  fi
  if grep -F 'libcrypto' <<<"$dynamic"; then
    echo "$file links libcrypto" >&2
    status=1
  fi
done
exit $status
