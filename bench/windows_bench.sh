#!/usr/bin/env bash
# The Windows program at 700,000 rows, under Wine on a virtual display of its own:
#   bench/windows_bench.sh [build-folder]        (default: build-win, the cross build)
# Leaves a screenshot, build-win/window-artifacts/window-700000-rows.png. Prints, from one run: the first paint of Vorlentix.exe (start to the window on screen
# with its rows) against vorlentix-cli.exe list on the same files, the memory the rows add
# to the program against the hosts file's size, and the executable's size. Both programs
# start through Wine, so Wine's own start is in both figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
[ -f "$build/CMakeCache.txt" ] || bash "$root/scripts/test-windows.sh" "$build" >/dev/null
cmake "$build" -DVORLENTIX_BENCH=ON >/dev/null
cmake --build "$build" --parallel 2 --target Vorlentix vorlentix-cli vorlentix_bench_generate >/dev/null
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlentix-bench.XXXXXX")
pids=()
display=
for n in $(seq 200 250); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
export DISPLAY=:$display WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 VORLENTIX_SERVER=http://127.0.0.1:9
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
pids+=($!)
if [ -f "$build/wineprefix/system.reg" ]; then cp -a "$build/wineprefix" "$WINEPREFIX"; else wineboot --init >/dev/null 2>&1; fi
wineserver -p >/dev/null 2>&1 </dev/null

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# folders NAME: a Windows and a program folder; the big one gets the generated files.
folders() {
  mkdir -p "$work/$1/Windows/system32/drivers/etc" "$work/$1/Program"
  export VORLENTIX_WINDIR VORLENTIX_PROGRAM_DIR
  VORLENTIX_WINDIR=$(windows_path "$work/$1/Windows")
  VORLENTIX_PROGRAM_DIR=$(windows_path "$work/$1/Program")
}
folders empty
printf '127.0.0.1 localhost\r\n' >"$work/empty/Windows/system32/drivers/etc/hosts"
folders big
hosts=$work/big/Windows/system32/drivers/etc/hosts
wine "$build/bench/vorlentix_bench_generate.exe" hosts "$(windows_path "$hosts")"
wine "$build/bench/vorlentix_bench_generate.exe" sitelist "$(windows_path "$work/big/Program/SiteList.dat")"
# The same hosts file with no SiteList.dat: the rows read from the hosts file alone.
folders alone
cp "$hosts" "$work/alone/Windows/system32/drivers/etc/hosts"
folders big

# The best of three runs of the command-line list.
best_list=
for _ in 1 2 3; do
  t0=$(now)
  wine "$bin/vorlentix-cli.exe" list >/dev/null
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  best_list=$(awk -v a="${best_list:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
done

# Peak resident size of vorlentix-cli.exe list, in KiB, for the session's own share.
cli_peak() {
  folders "$1"
  /usr/bin/time -f %M wine "$bin/vorlentix-cli.exe" list 2>&1 >/dev/null | tail -1
}
cli_big=$(cli_peak big)
cli_empty=$(cli_peak empty)

program_pid() {
  for pid in $(pgrep -f 'Vorlentix.exe' || true); do
    grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$pid/environ" 2>/dev/null && { echo "$pid"; return; }
  done
}
# first_paint NAME: seconds from the start to the mapped window; leaves the program running.
first_paint() {
  folders "$1"
  local t0
  t0=$(now)
  wine "$bin/Vorlentix.exe" >/dev/null 2>&1 &
  until xwininfo -name 'Vorlentix 1.1' 2>/dev/null | grep -q IsViewable; do sleep 0.01; done
  awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }'
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$(program_pid)/status"; }
stop() { wineserver -k >/dev/null 2>&1 || true; wineserver -w 2>/dev/null || true; wineserver -p >/dev/null 2>&1 </dev/null; }

best_paint=
for _ in 1 2 3; do
  t=$(first_paint big)
  best_paint=$(awk -v a="${best_paint:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  sleep 2
  big_rss=$(rss_kib)
  mkdir -p "$build/window-artifacts"
  import -window root "$build/window-artifacts/window-700000-rows.png" 2>/dev/null || true
  stop
done
first_paint alone >/dev/null
sleep 2
alone_rss=$(rss_kib)
stop
first_paint empty >/dev/null
sleep 2
empty_rss=$(rss_kib)
stop

hosts_kib=$(( $(stat -c %s "$hosts") / 1024 ))
both_kib=$(( hosts_kib + $(stat -c %s "$work/big/Program/SiteList.dat") / 1024 ))
exe=$(stat -c %s "$bin/Vorlentix.exe")
stripped=$work/Vorlentix.exe
x86_64-w64-mingw32-strip -o "$stripped" "$bin/Vorlentix.exe"
echo "Windows program under $(wine --version), 700,000 hosts lines and 700,000 site list lines:"
printf '  first paint          %6.2f s   vorlentix-cli.exe list %6.2f s   ratio %s (budget 2)\n' \
  "$best_paint" "$best_list" "$(ratio "$best_paint" "$best_list")"
printf '  memory of the rows, hosts file alone   %6d KiB (%d - %d)   hosts file %d KiB   ratio %s (budget 3)\n' \
  $((alone_rss - empty_rss)) "$alone_rss" "$empty_rss" "$hosts_kib" "$(ratio $((alone_rss - empty_rss)) "$hosts_kib")"
printf '  memory of the rows, both files         %6d KiB (%d - %d)   two files %d KiB   ratio %s (budget 2.5)\n' \
  $((big_rss - empty_rss)) "$big_rss" "$empty_rss" "$both_kib" "$(ratio $((big_rss - empty_rss)) "$both_kib")"
# The window keeps no record per row (virtual list): what the rows cost is the block
# session's, which the command-line tool holds as well (its peak, transient buffers included).
printf '  vorlentix-cli.exe list peaks %d KiB above its empty run on the same files\n' $((cli_big - cli_empty))
printf '  Vorlentix.exe        %d KiB as built (with debug information), %d KiB stripped\n' \
  $((exe / 1024)) $(($(stat -c %s "$stripped") / 1024))
