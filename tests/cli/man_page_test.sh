#!/usr/bin/env bash
# The manual page names every command and option that the tool's usage text lists, so the
# two cannot drift apart.
#   man_page_test.sh VORLENTIX-CLI MAN-PAGE
set -euo pipefail
cli=$1 page=$2
usage=$("$cli" 2>&1 >/dev/null || true)
grep -q '^  vorlentix-cli ' <<<"$usage" || { echo "no usage text: $usage" >&2; exit 1; }
# The page as a reader sees it, without font changes and hyphen escapes.
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$page")
missing=0
for word in $(sed -n 's/^  vorlentix-cli \([^ ]*\).*/\1/p' <<<"$usage") $(grep -o -- '--[a-z-]*' <<<"$usage" | sort -u); do
  if ! grep -qw -- "$word" <<<"$text"; then
    echo "the manual page lacks $word" >&2
    missing=1
  fi
done
exit $missing
