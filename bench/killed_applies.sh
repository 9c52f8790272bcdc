#!/usr/bin/env bash
# Kills `vorlentix-cli apply` at random moments on generated files (700,000 lines by
# default), then runs one `vorlentix-cli list`, and counts the program's temporary files
# (.vorlentix-*) and a save's record left in the hosts folder and the list's folder after the
# kills and after that one command. Root only (the tool writes only as root); temporary
# folders through the test variables, never the machine's /etc.
#   bench/killed_applies.sh BUILD_DIR [KILLS] [LINES]
set -euo pipefail
build=$(realpath "${1:?build folder}")
kills=${2:-25}
lines=${3:-700000}
cli=${CLI:-$build/bin/vorlentix-cli} # CLI=... measures another build
generate=$build/bench/vorlentix_bench_generate
[ -x "$generate" ] || cmake --build "$build" --target vorlentix_bench_generate >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc" "$work/program"
"$generate" hosts "$work/etc/hosts" "$lines"
"$generate" sitelist "$work/program/SiteList.dat" "$lines"
export VORLENTIX_WINDIR=$work/etc VORLENTIX_PROGRAM_DIR=$work/program LC_ALL=ru_RU.UTF-8

count() {
  find "$work/etc" "$work/program" -maxdepth 1 \( -name '.vorlentix-*' -o -name '*.vorlentix-*.tmp*' \
    -o -name vorlentix-save.record \) | wc -l
}
size() { du -sh --apparent-size "$work/etc" "$work/program" | awk '{printf "%s %s  ", $2, $1}'; }

start=$(date +%s%N)
"$cli" apply >/dev/null
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "one apply of $lines lines: ${run_ms} ms"
for _ in $(seq "$kills"); do
  "$cli" apply >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v max="$run_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", max * r / 32768 / 1000 }')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "after $kills killed applies: $(count) temporary files; $(size)"
"$cli" list >/dev/null
echo "after one list: $(count) temporary files; $(size)"
