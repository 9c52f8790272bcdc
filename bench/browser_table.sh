#!/usr/bin/env bash
# How soon a block holds in a tab already open, per browser and its own DNS setting, before
# and after: the browser test (tests/cli/browser_cut_test.sh) for each row, "before" as the
# program was (no browser policies, no network change, the cut repeated at 61 and 64 s
# only; a test build), "after" as it is. Prints a Markdown table: how many seconds after
# root's `vorlentix-cli add` the page last reached the site over new connections and over
# its kept-alive one ("never": still within the watch's last 3 s). Root; takes about 15
# minutes (a "before" is watched 75 s, Firefox with DoH 120 s, as long as it may take).
#   sudo bash bench/browser_table.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
cmake --build "$build" --target vorlentix-cli vorlentix-recut vorlentix_test_dns >/dev/null
test=$root/tests/cli/browser_cut_test.sh

rows=(
  "Chromium, system DNS|--browser chromium|75"
  "Chromium, its secure DNS on|--browser chromium --doh secure|75"
  "Chromium, secure DNS on, hosts file 36 MB|--browser chromium --doh secure --hosts-mb 36|75"
  "Chromium, hosts file 36 MB, system DNS|--browser chromium --hosts-mb 36|75"
  "Firefox ESR, DoH off|--browser firefox-esr|75"
  "Firefox, DoH on, mode 2|--browser firefox-esr --doh 2|120"
  "Firefox, DoH on, mode 3|--browser firefox-esr --doh 3|120"
)

# "fresh keep" of one run, or "failed failed".
measure() { # WATCH OPTION...
  local watch=$1 out
  shift
  out=$(bash "$test" "$build/bin/vorlentix-cli" "$build/bin/vorlentix_test_dns" "$@" --watch "$watch" 2>&1) || true
  echo "$out" | sed -n 's/^RESULT fresh=\([^ ]*\) keep=\([^ ]*\) .*/\1 \2/p' | grep . || {
    echo "$out" | tail -5 >&2
    echo "failed failed"
  }
}
seconds() { [ "$1" = never ] && echo "never ($2 s)" || echo "$1 s"; }

echo "| browser and its own setting | before: new connections | before: kept-alive tab | after: new connections | after: kept-alive tab |"
echo "|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r label options watch <<<"$row"
  # shellcheck disable=SC2086 # the options are words
  read -r before_fresh before_keep < <(measure "$watch" $options --before)
  # shellcheck disable=SC2086
  read -r after_fresh after_keep < <(measure 6 $options)
  echo "| $label | $(seconds "$before_fresh" "$watch") | $(seconds "$before_keep" "$watch") |" \
    "$(seconds "$after_fresh" 6) | $(seconds "$after_keep" 6) |"
done
echo
echo "0.0 s: not once after the add (the page asks every 0.5 s)."
echo "$(chromium --version 2>/dev/null | head -1); $(firefox-esr --version 2>/dev/null)"
