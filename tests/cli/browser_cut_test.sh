#!/usr/bin/env bash
# A block holds in a browser tab that is already open: headless Chromium keeps a page open
# that fetches a site twice a second (one connection kept alive, and a new connection each
# time), and root's `vorlentix-cli add` blocks the site meanwhile. It runs in mount and
# network namespaces of its own with a copy of /etc over /etc, so the machine's hosts file
# is never touched: a loopback DNS server answers for the sites (resolv.conf of the copy
# points to it) and web servers behind a veth pair stand for them (site_network.sh; the cut
# never ends connections to the machine's own or loopback addresses). Logs when the page last reached the site
# after the add, and what another site on the same address did.
#   browser_cut_test.sh VORLENTIX_CLI TEST_DNS [WATCH_SECONDS [REQUEST_LOG_COPY [BROWSER]]]
# BROWSER is chromium (the default) or firefox-esr (bench/firefox_block.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (namespaces, ports 53 and 80)"; exit 77; }
  command -v "${5:-chromium}" >/dev/null || { echo "SKIP: ${5:-chromium} is not installed (scripts/install-deps.sh installs chromium)"; exit 77; }
  for tool in unshare nsenter ip; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  exec unshare --mount --net --propagation private bash "$0" --inside "$@"
fi
shift
cli=$1
dns=$2
watch=${3:-5}
log_copy=${4:-}
browser=${5:-chromium}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/site_network.sh"
site_network

mkdir "$work/prog"
private_etc

"$dns" 127.0.0.7 site.test=10.77.0.2 www.site.test=10.77.0.2 other.test=10.77.0.2 >"$work/dns.out" 2>&1 &
pids+=($!)
wait_for_line "$work/dns.out" ready
requests=$work/requests.log
: >"$requests"
in_sites python3 "$here/browser_web_server.py" "$requests" 10.77.0.2:8000 10.77.0.2 >"$work/web.out" 2>&1 &
pids+=($!)
wait_for_line "$work/web.out" ready

unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
if [ "$browser" = chromium ]; then
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --no-proxy-server --user-data-dir="$work/profile" \
    http://10.77.0.2:8000/ >"$work/browser.log" 2>&1 &
else
  # Its own DNS over HTTPS off, no proxy, nothing fetched in the background.
  mkdir "$work/profile"
  cat >"$work/profile/user.js" <<'PREFS'
user_pref("network.trr.mode", 5);
user_pref("network.proxy.type", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("app.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
PREFS
  HOME=$work firefox-esr --headless --no-remote --profile "$work/profile" http://10.77.0.2:8000/ \
    >"$work/browser.log" 2>&1 &
fi
pids+=($!)
# The page runs once each kind of request has been seen a few times.
for _ in $(seq 300); do
  [ "$(grep -c ' site.test /keep ' "$requests")" -ge 4 ] && [ "$(grep -c ' other.test /keep ' "$requests")" -ge 4 ] &&
    [ "$(grep -c ' site.test /fresh ' "$requests")" -ge 4 ] && break
  sleep 0.1
done
[ "$(grep -c ' site.test /keep ' "$requests")" -ge 4 ] || { echo "FAIL: the page never reached site.test"; tail -20 "$work/browser.log"; exit 1; }

added=$(date +%s.%N)
VORLENTIX_PROGRAM_DIR="$work/prog" "$cli" add site.test
echo "add took $(awk -v a="$added" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
sleep "$watch"
ended=$(date +%s.%N)
[ -z "$log_copy" ] || { cp "$requests" "$log_copy"; echo "added at $added" >>"$log_copy"; }

# Per kind of request: how long after the add the page last reached it, and how many new
# connections it opened after the add.
report=$(awk -v added="$added" -v ended="$ended" '
  { key = $2 " " $3 }
  $1 < added { before[key, $4] = 1; prior[key] = added - $1; next }
  { last[key] = $1 - added; if (!((key, $4) in before) && !((key, $4) in counted)) { counted[key, $4] = 1; fresh[key]++ } }
  END {
    n = split("site.test /keep|site.test /fresh|other.test /keep", keys, "|")
    for (i = 1; i <= n; i++) {
      k = keys[i]
      if (k in last) printf "%s: last reached %.1f s after the add, %d new connection(s) after it\n", k, last[k], fresh[k]
      else printf "%s: not reached after the add (last %.1f s before it)\n", k, prior[k]
    }
  }' "$requests")
echo "$("$browser" --version 2>/dev/null | head -1), watched ${watch} s after the add:"
echo "$report"

# The block holds: the page reaches site.test no more (the last seconds of the watch saw no
# request), while other.test on the same address is reached again.
quiet_since=$(awk -v e="$ended" 'BEGIN { printf "%.3f", e - 3 }')
if awk -v since="$quiet_since" '$2 == "site.test" && $1 >= since { found = 1 } END { exit !found }' "$requests"; then
  echo "FAIL: the open page still reaches site.test"; exit 1
fi
if ! awk -v since="$quiet_since" '$2 == "other.test" && $1 >= since { found = 1 } END { exit !found }' "$requests"; then
  echo "FAIL: other.test on the same address is no longer reached"; exit 1
fi
grep -q '^127.0.0.1 site.test$' /etc/hosts || { echo "FAIL: the block is not in the hosts file"; exit 1; }
echo "PASS"
