#!/usr/bin/env bash
# A whole list of 700,000 rows saved through vorlentixd (handed over as a descriptor, every
# row checked, both files written) beside the root command-line tool's direct `apply` of the
# same list, median wall time of several runs each; and the keeper's resident memory
# between requests (target: at most 8 MB) and at its peak. LINES sizes the list (the unit's
# MemoryMax= is set from the peak at 8,000,000).
#   usage: bash bench/keeper_bench.sh [BUILD_DIR] [RUNS] [LINES]
# Run as root: it starts a keeper on temporary folders (scripts/keeper-test-env.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inside ]; then
  build=$(cd "${1:-$root/build}" && pwd)
  runs=${2:-5}
  lines=${3:-700000}
  for tool in vorlentix-cli vorlentixd vorlentix_keeper_probe; do
    [ -x "$build/bin/$tool" ] || { echo "missing $build/bin/$tool (build first)" >&2; exit 1; }
  done
  [ -x "$build/bench/vorlentix_bench_generate" ] || { echo "missing the bench generator (build first)" >&2; exit 1; }
  exec bash "$root/scripts/keeper-test-env.sh" "$build/bin" bash "$0" --inside "$build" "$runs" "$lines"
fi

build=$2
runs=$3
lines=$4
cli=$KEEPER_BIN/vorlentix-cli
probe=$KEEPER_BIN/vorlentix_keeper_probe
list=$KEEPER_WORK/list.txt
"$build/bench/vorlentix_bench_generate" sitelist "$list" "$lines"
printf '127.0.0.1 localhost\n' >"$VORLENTIX_WINDIR/hosts"
export LC_ALL=C.UTF-8

nanos() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$KEEPER_PID/status"; }
hwm_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$KEEPER_PID/status"; }
# The keeper looks at the files a moment after each write (and after the direct one): its
# memory is measured, and the next request sent, once it is idle (its CPU time stands still).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$KEEPER_PID/stat"; }
settle() {
  local before after
  sleep 0.5
  after=$(cpu_ticks)
  until [ "${before:-}" = "$after" ]; do
    before=$after
    sleep 0.5
    after=$(cpu_ticks)
  done
}

settle
idle_start=$(rss_kb)
: >"$KEEPER_WORK/direct"; : >"$KEEPER_WORK/fresh"; : >"$KEEPER_WORK/same"; : >"$KEEPER_WORK/rss"
for ((i = 0; i < runs; i++)); do
  # Direct: root's tool saves the list it finds beside it.
  cp "$list" "$VORLENTIX_PROGRAM_DIR/SiteList.dat"
  start=$(nanos); "$cli" apply >/dev/null; echo $(( $(nanos) - start )) >>"$KEEPER_WORK/direct"
  settle
  # Through the keeper, a new list: every row goes through the site rule.
  rm -f "$VORLENTIX_PROGRAM_DIR/SiteList.dat"
  start=$(nanos); "$probe" apply-fd "$list" >/dev/null; echo $(( $(nanos) - start )) >>"$KEEPER_WORK/fresh"
  settle; rss_kb >>"$KEEPER_WORK/rss"
  # Through the keeper, the list the files already hold (what a window hands back).
  start=$(nanos); "$probe" apply-fd "$list" >/dev/null; echo $(( $(nanos) - start )) >>"$KEEPER_WORK/same"
  settle; rss_kb >>"$KEEPER_WORK/rss"
done
rows=$(grep -c . "$list")
direct=$(median <"$KEEPER_WORK/direct")
fresh=$(median <"$KEEPER_WORK/fresh")
same=$(median <"$KEEPER_WORK/same")
echo "site list: $rows rows, $(stat -c %s "$list") bytes; median of $runs runs"
awk -v d="$direct" -v f="$fresh" -v s="$same" 'BEGIN {
  printf "  direct apply (root tool):            %7.0f ms\n", d / 1e6
  printf "  through the keeper, new list:        %7.0f ms  (%.2f x direct)\n", f / 1e6, f / d
  printf "  through the keeper, unchanged list:  %7.0f ms  (%.2f x direct)\n", s / 1e6, s / d
}'
echo "keeper resident memory: at start $idle_start KiB; between requests at most $(sort -n "$KEEPER_WORK/rss" | tail -n 1) KiB (target 8192); peak $(hwm_kb) KiB"
