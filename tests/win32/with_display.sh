#!/usr/bin/env bash
# Runs a Windows test program under Wine on a virtual display, in a Wine prefix of its own
# (a copy of the build's prefix, when there is one): controls need a display, and the
# build's shared Wine server runs without one.
#   with_display.sh PREFIX-TEMPLATE PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
template=$1
shift
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if [ -f "$template/system.reg" ]; then
  cp -a "$template" "$WINEPREFIX"
fi
xvfb-run -a wine "$@"
