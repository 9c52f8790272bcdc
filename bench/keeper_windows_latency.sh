#!/usr/bin/env bash
# How late the Windows keeper service takes a temporary block's line out of the hosts
# file, under Wine: the service of this build installed in a fresh Wine prefix of its own
# (its test variables point it at scratch folders), then blocks that end a few seconds
# ahead, one after another, with no window and no other program running.
#   bench/keeper_windows_latency.sh [build-folder] [blocks]   (default: build-win, 10)
# Prints each delay from the block's end to the line gone (polled every 10 ms), then the
# smallest, the median and the largest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
blocks=${2:-10}
[ -f "$build/CMakeCache.txt" ] || bash "$root/scripts/test-windows.sh" "$build" >/dev/null
cmake --build "$build" --parallel 2 --target vorlentix-keeper >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlentix-keeper-bench.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Only this prefix's server is ended.
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wineboot --init </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
# A persistent server: Wine ends services once no ordinary program is left otherwise.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

hosts=$work/Windows/system32/drivers/etc/hosts
list=$work/Program/SiteList.dat
mkdir -p "$(dirname "$hosts")" "$work/Program"
printf '127.0.0.1 localhost\r\n' >"$hosts"
cp "$build/bin/vorlentix-keeper.exe" "$work/Program/"
VORLENTIX_WINDIR="Z:${work//\//\\}\\Windows" VORLENTIX_PROGRAM_DIR="Z:${work//\//\\}\\Program\\" \
  wine "Z:${work//\//\\}\\Program\\vorlentix-keeper.exe" --install </dev/null >/dev/null

delays=()
for i in $(seq "$blocks"); do
  end=$(( $(date +%s) + 3 ))
  # ISO 8601 reads under every locale; the writer saves the site list last, as the
  # program does, so its save wakes the keeper with both files in place.
  printf '127.0.0.1 localhost\r\n127.0.0.1 site%s.example\r\n' "$i" >"$hosts"
  printf 'site%s.example=%s\r\n' "$i" "$(date -d "@$end" '+%Y-%m-%d %H:%M:%S')" >"$list"
  while :; do
    content=$(cat "$hosts" 2>/dev/null)
    if grep -q localhost <<<"$content" && ! grep -q "site$i\\.example" <<<"$content"; then break; fi
    [ "$(date +%s)" -lt $((end + 120)) ] || { echo "block $i: the line did not leave"; exit 1; }
    sleep 0.01
  done
  delay=$(awk -v a="$end" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
  delays+=("$delay")
  echo "block $i: line gone $delay s after its end"
done
wine "Z:${work//\//\\}\\Program\\vorlentix-keeper.exe" --uninstall </dev/null >/dev/null
printf '%s\n' "${delays[@]}" | sort -g | awk '{ d[NR] = $1 } END {
  printf "keeper under Wine, %d blocks: smallest %.3f s, median %.3f s, largest %.3f s after the end\n",
         NR, d[1], d[int((NR + 1) / 2)], d[NR] }'
