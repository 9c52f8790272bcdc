#!/usr/bin/env bash
# How soon a block holds in a tab already open in Firefox ESR: the browser test
# (tests/cli/browser_cut_test.sh) with Firefox instead of Chromium, watched 90 s, since
# Firefox keeps its own name cache for 60 s. Installs firefox-esr from Debian first (the
# test command does not need it). Root.
#   sudo bash bench/firefox_block.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
if ! dpkg-query -W -f='${Status}' firefox-esr 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends firefox-esr
fi
cmake --build "$build" --target vorlentix-cli vorlentix_test_dns >/dev/null
bash "$root/tests/cli/browser_cut_test.sh" "$build/bin/vorlentix-cli" "$build/bin/vorlentix_test_dns" 90 "" firefox-esr
