#!/usr/bin/env bash
# Compares `vorlentix-cli list` with awk on the same generated 700,000-line hosts file,
# side by side in one run: the median of several runs of each, as a time ratio and the
# tool's peak memory as a multiple of the bytes it reads. First the hosts file alone
# (against awk picking the sites out of it), then with a 700,000-line SiteList.dat beside
# it (against an awk join of the two files). Then `add` and `apply`, which read and write
# both files, on the bare hosts file and with the SiteList.dat.
# Targets: list time <= 1.0 x awk on the hosts file alone and no slower than the awk join;
# list peak <= 1.5 x the files read; add and apply peak <= 2 x the files read.
#   usage: bash bench/compare-awk.sh [BUILD_DIR] [RUNS]
# Run as root: the tool refuses to work for anyone else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-9}
cli=$build/bin/vorlentix-cli
generate=$build/bench/vorlentix_bench_generate
for tool in "$cli" "$generate" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (build first; /usr/bin/time comes from install-deps.sh)" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "run as root: vorlentix-cli refuses to work without administrator rights" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc" "$work/program"
hosts=$work/etc/hosts
"$generate" hosts "$hosts"
size=$(stat -c %s "$hosts")
export VORLENTIX_WINDIR=$work/etc VORLENTIX_PROGRAM_DIR=$work/program LC_ALL=C.UTF-8

# One run: wall time in nanoseconds and peak resident memory in KiB, on one line.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$((end - start)) $(cat "$work/rss")"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }


# Warm the page cache and check that the tool reads the file.
"$cli" list | tail -n 1 >"$work/status"
awk '$1=="127.0.0.1"{print $2}' "$hosts" >/dev/null
: >"$work/cli" ; : >"$work/awk"
for ((i = 0; i < runs; i++)); do
  measure "$cli" list >>"$work/cli"
  measure awk '$1=="127.0.0.1"{print $2}' "$hosts" >>"$work/awk"
done
# The writer's lock file, which list's look for a killed writer's leftovers opens, is no write.
[ -z "$(ls -A "$work/program" | grep -vx 'vorlentix-writer.lock')" ] ||
  { echo "list wrote into the program folder" >&2; exit 1; }

cli_ns=$(cut -d' ' -f1 "$work/cli" | median)
awk_ns=$(cut -d' ' -f1 "$work/awk" | median)
cli_kb=$(cut -d' ' -f2 "$work/cli" | median)
awk_kb=$(cut -d' ' -f2 "$work/awk" | median)

echo "hosts file: $(wc -l <"$hosts") lines, $size bytes; tool says: $(cat "$work/status")"
echo "median of $runs runs each, side by side:"
awk -v c="$cli_ns" -v a="$awk_ns" -v ck="$cli_kb" -v ak="$awk_kb" -v s="$size" 'BEGIN {
  printf "  vorlentix-cli list  %8.1f ms  %8.1f MiB peak\n", c / 1e6, ck / 1024
  printf "  awk                 %8.1f ms  %8.1f MiB peak\n", a / 1e6, ak / 1024
  t = c / a; m = ck * 1024 / s
  printf "list, hosts file alone: time / awk        %.2f  (target <= 1.0) %s\n", t, (t <= 1.0 ? "ok" : "MISSED")
  printf "list, hosts file alone: peak / file size  %.2f  (target <= 1.5) %s\n", m, (m <= 1.5 ? "ok" : "MISSED")
}'

# list with both files, against awk joining them: the file's rows, then the hosts sites
# the file does not name.
cp "$hosts" "$work/hosts.orig"
"$generate" sitelist "$work/sitelist.orig"
cp "$work/sitelist.orig" "$work/program/SiteList.dat"
both=$((size + $(stat -c %s "$work/sitelist.orig")))
join='NR == FNR { split($0, f, "="); seen[f[1]] = 1; print; next } $1 == "127.0.0.1" && !($2 in seen) { print $2 }'
"$cli" list | tail -n 1 >"$work/status"
: >"$work/cli" ; : >"$work/awk"
for ((i = 0; i < runs; i++)); do
  measure "$cli" list >>"$work/cli"
  measure awk "$join" "$work/program/SiteList.dat" "$hosts" >>"$work/awk"
done
cli_ns=$(cut -d' ' -f1 "$work/cli" | median)
join_ns=$(cut -d' ' -f1 "$work/awk" | median)
cli_kb=$(cut -d' ' -f2 "$work/cli" | median)
join_kb=$(cut -d' ' -f2 "$work/awk" | median)
echo "with a $(wc -l <"$work/sitelist.orig")-line SiteList.dat, the two files $both bytes; tool says: $(cat "$work/status")"
awk -v c="$cli_ns" -v a="$join_ns" -v ck="$cli_kb" -v ak="$join_kb" -v s="$both" 'BEGIN {
  printf "  vorlentix-cli list  %8.1f ms  %8.1f MiB peak\n", c / 1e6, ck / 1024
  printf "  awk join            %8.1f ms  %8.1f MiB peak\n", a / 1e6, ak / 1024
  t = c / a; m = ck * 1024 / s
  printf "list, both files: time / awk join         %.2f  (target <= 1.0) %s\n", t, (t <= 1.0 ? "ok" : "MISSED")
  printf "list, both files: peak / the two files    %.2f  (target <= 1.5) %s\n", m, (m <= 1.5 ? "ok" : "MISSED")
}'

# add and apply: each run on a fresh copy of the files, so every run does the same work.
for command in "add new-site.example" apply; do
  for case in bare "with SiteList.dat"; do
    read_bytes=$size
    [ "$case" = bare ] || read_bytes=$both
    : >"$work/add"
    for ((i = 0; i < runs; i++)); do
      cp "$work/hosts.orig" "$hosts"
      rm -f "$work/program/SiteList.dat" "$work/etc/hosts.vorlentix.bak"
      [ "$case" = bare ] || cp "$work/sitelist.orig" "$work/program/SiteList.dat"
      # shellcheck disable=SC2086
      measure "$cli" $command >>"$work/add"
    done
    add_ns=$(cut -d' ' -f1 "$work/add" | median)
    add_kb=$(cut -d' ' -f2 "$work/add" | median)
    awk -v c="$add_ns" -v a="$awk_ns" -v ck="$add_kb" -v s="$read_bytes" -v name="${command%% *}, $case" 'BEGIN {
      m = ck * 1024 / s
      printf "%-24s %8.1f ms (%.2f x awk)  %8.1f MiB peak = %.2f x the files read  (target <= 2) %s\n",
        name ":", c / 1e6, c / a, ck / 1024, m, (m <= 2 ? "ok" : "MISSED")
    }'
  done
done
