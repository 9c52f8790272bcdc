#!/usr/bin/env bash
# The Windows half of the test command: cross-compiles the core, the platform layer, the
# update and window logic, vorlentix-cli.exe, the Windows program Vorlentix.exe and their
# tests for 64-bit Windows with mingw-w64 (libsodium from Debian's source package, built
# once into the build folder), then runs the tests under Wine, headless, in a Wine prefix
# of its own inside the build folder; the real-window test of Vorlentix.exe brings its own
# X display and prefix (tests/win32/window_test.sh, screenshots in
# build-folder/window-artifacts). Last the setup program (scripts/test-setup-windows.sh,
# in a second prefix) and the MSI (scripts/test-msi-windows.sh, in a third).
#   scripts/test-windows.sh [build-folder]        (default: build-win)
# Needs what scripts/install-deps.sh installs (g++-mingw-w64-x86-64-posix, wine, wine64,
# the deb-src entries and autotools for libsodium, librsvg2-bin and ImageMagick for the
# icons, Xvfb, openbox, trayer, xdotool, python3, the ru_RU and en_US locales). Prints how
# long each part took.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
log=$build/test-windows.log
mkdir -p "$build"
: >"$log"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
t0=$(seconds)

echo "== Windows cross build in $build"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLENTIX_GUI=OFF -DVORLENTIX_BENCH=OFF >>"$log"
else
  cmake "$build" >>"$log"
fi
cmake --build "$build" --parallel "$(nproc)" >>"$log" 2>&1 || {
  tail -50 "$log"
  echo "Windows cross build failed (whole log: $log)"
  exit 1
}
t1=$(seconds)

# Headless Wine in the build folder's own prefix: no display, no Mono or Gecko prompts.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== First start of Wine: creating $WINEPREFIX"
  wineboot --init </dev/null >>"$log" 2>&1 || true
  wineserver -w
fi
# One Wine server for the whole run, and the prefix's services started now, detached from
# every pipe: a service that a test program started would keep ctest waiting for its output
# until the server ended. The server is stopped again on the way out.
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
t2=$(seconds)

echo "== Tests under $(wine --version 2>/dev/null || echo Wine)"
status=0
(cd "$build" && ctest --output-on-failure --timeout 600) || status=$?
t3=$(seconds)

echo "== Setup program: silent install and uninstall in a Wine prefix of its own"
if cmake --build "$build" --target setup >>"$log" 2>&1; then
  bash "$root/scripts/test-setup-windows.sh" "$build" || status=1
else
  tail -20 "$log"
  echo "the setup program could not be made (whole log: $log)"
  status=1
fi
echo "== Windows Installer package: msiexec /i and /x in a Wine prefix of its own"
if cmake --build "$build" --target msi >>"$log" 2>&1; then
  bash "$root/scripts/test-msi-windows.sh" "$build" || status=1
else
  tail -20 "$log"
  echo "the MSI could not be made (whole log: $log)"
  status=1
fi
t4=$(seconds)

echo "== Windows timings: build $(elapsed "$t0" "$t1") s, Wine start $(elapsed "$t1" "$t2") s," \
     "tests $(elapsed "$t2" "$t3") s, setup and MSI $(elapsed "$t3" "$t4") s, total $(elapsed "$t0" "$t4") s"
exit $status
