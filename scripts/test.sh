#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native build's
# tests (core, platform, command-line tool, program, update and ad parts, the real-window
# test under Xvfb), the Debian package and its keeper under a booted systemd, a short run
# of every fuzzing harness, and then the Windows build's tests and the setup program
# under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLENTIX_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
# Two at a time on two cores: the keeper's tests on the system bus run alone (RUN_SERIAL),
# tests that share loopback ports take turns (RESOURCE_LOCK).
ctest --test-dir "$build" --output-on-failure --timeout 600 --parallel "$(nproc)"
# The Debian package: release build, dpkg -i, the installed tool, dpkg -r.
bash "$root/scripts/test-package.sh" "$root/build-pkg"
# That package in a booted systemd container: the keeper's unit (restart after kill -9, a
# weekly start kept, its sandbox and limits).
bash "$root/scripts/systemd-container-test.sh"

# A short run of every fuzzing harness (scripts/fuzz.sh SECONDS for long runs).
bash "$root/scripts/fuzz.sh" 20 "$root/build-fuzz"

if [ -x "$root/scripts/test-windows.sh" ] || [ -f "$root/scripts/test-windows.sh" ]; then
  bash "$root/scripts/test-windows.sh" "$root/build-win"
fi
