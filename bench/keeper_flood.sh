#!/usr/bin/env bash
# What a flood from an ordinary user costs vorlentixd: 10 connections of 128 pipelined
# ApplyList calls as `nobody` (each with a descriptor), then 3 connections of 20 pipelined
# Add calls with a 30 MB site. Gives the keeper's descriptors before, at their peak and
# after the first, whether it is still on the bus and how long root's add through it takes
# then, and the growth of its peak resident memory over the second.
#   usage: sudo bash bench/keeper_flood.sh [BUILD_DIR]
# Run as root: it starts a keeper on temporary folders (scripts/keeper-test-env.sh), with
# the descriptor limit a service has by default (1024).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inside ]; then
  build=$(cd "${1:-$root/build}" && pwd)
  for tool in vorlentix-cli vorlentixd vorlentix_keeper_probe vorlentix_keeper_flood; do
    [ -x "$build/bin/$tool" ] || { echo "missing $build/bin/$tool (build first)" >&2; exit 1; }
  done
  exec bash "$root/scripts/keeper-test-env.sh" "$build/bin" bash "$0" --inside
fi

fd_count() { find "/proc/$KEEPER_PID/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$KEEPER_PID/status"; }
on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$VORLENTIX_KEEPER_BUS_NAME" 2>/dev/null | grep -q 'boolean true'
}
printf 'kept.example=hosts\n' >"$VORLENTIX_PROGRAM_DIR/SiteList.dat"
"$KEEPER_BIN/vorlentix-cli" apply >/dev/null

before=$(fd_count)
runuser -u nobody -- "$KEEPER_BIN/vorlentix_keeper_flood" apply 10 128 >"$KEEPER_WORK/flood" &
flood=$!
peak=$before
while kill -0 "$flood" 2>/dev/null; do
  count=$(fd_count)
  ((count > peak)) && peak=$count
  sleep 0.05
done
wait "$flood" || true
echo "10 x 128 ApplyList as nobody: $(cat "$KEEPER_WORK/flood")"
echo "  keeper's descriptors: $before before, $peak at the peak, $(fd_count) after"
if on_bus; then echo "  still on the bus"; else echo "  OFF THE BUS (the process $(kill -0 "$KEEPER_PID" 2>/dev/null && echo lives on || echo ended))"; fi
start=$(date +%s%N)
said=$(timeout 20 "$KEEPER_BIN/vorlentix_keeper_probe" add after-flood.example || true)
echo "  root's add through the keeper then: $(( ($(date +%s%N) - start) / 1000000 )) ms: $said"

if kill -0 "$KEEPER_PID" 2>/dev/null && on_bus; then
  echo 5 >"/proc/$KEEPER_PID/clear_refs" # VmHWM counts from here
  rss=$(status_kb VmRSS)
  out=$(runuser -u nobody -- "$KEEPER_BIN/vorlentix_keeper_flood" add 3 20 30000000 || true)
  echo "3 x 20 Add of 30 MB as nobody: $out"
  echo "  keeper's peak resident memory grew by $(( ($(status_kb VmHWM) - rss) / 1024 )) MiB;" \
    "resident afterwards $(( $(status_kb VmRSS) / 1024 )) MiB"
fi
