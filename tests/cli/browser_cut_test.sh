#!/usr/bin/env bash
# A block holds in a browser tab that is already open: a headless browser keeps a page open
# that fetches a site twice a second (one connection kept alive, and a new connection each
# time), and root's `vorlentix-cli add` blocks the site meanwhile. It runs in mount and
# network namespaces of its own with a copy of /etc over /etc, so the machine's hosts file
# is never touched: a loopback DNS server answers for the sites (resolv.conf of the copy
# points to it), a loopback DNS-over-HTTPS server answers the same real addresses to a
# browser whose own secure DNS is on (with a test CA made here, which the test profile
# trusts), and web servers behind a veth pair stand for the sites (site_network.sh; the cut
# never ends connections to the machine's own or loopback addresses).
#   browser_cut_test.sh VORLENTIX_CLI TEST_DNS [OPTION...]
#     --browser chromium|firefox-esr   (chromium)
#     --doh off|secure|2|3             the browser's own DNS over HTTPS, set as a user sets
#                                      it: Chromium's secure DNS in its Local State, Firefox's
#                                      network.trr.mode in user.js (off)
#     --hosts-mb N                     the hosts file holds a block list of N MB first (0)
#     --policies on|off                the browsers' DoH off by machine policy (on)
#     --before                         as before the nudge: no network change, the repeats
#                                      at 61 and 64 s only (test builds), and no policies
#     --watch SECONDS                  how long the page is watched after the add (6)
#     --check                          fail unless new connections end within 2 s of the
#                                      add and the kept-alive one within 3 s
# Prints what the page reached after the add and one line
# "RESULT fresh=S keep=S other=S doh=N" (S: seconds after the add that the page last
# reached it, "never" when it still did in the watch's last 3 s; N: the DoH server's
# questions about the site).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3 # Debian's, with python3-h2

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (namespaces, ports 53, 80 and 443)"; exit 77; }
  browser=chromium
  for ((i = 3; i <= $#; i++)); do [ "${!i}" = --browser ] && { j=$((i + 1)); browser=${!j}; }; done
  command -v "$browser" >/dev/null || { echo "SKIP: $browser is not installed (scripts/install-deps.sh installs it)"; exit 77; }
  for tool in unshare nsenter ip openssl certutil; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  "$python" -c 'import h2' 2>/dev/null || { echo "SKIP: python3-h2 is not installed"; exit 77; }
  exec unshare --mount --net --propagation private bash "$0" --inside "$@"
fi
shift
cli=$1
dns=$2
shift 2
browser=chromium doh=off hosts_mb=0 policies=on before=0 watch=6 check=0
while [ $# -gt 0 ]; do
  case $1 in
    --browser) browser=$2; shift 2 ;;
    --doh) doh=$2; shift 2 ;;
    --hosts-mb) hosts_mb=$2; shift 2 ;;
    --policies) policies=$2; shift 2 ;;
    --before) before=1; policies=off; shift ;;
    --watch) watch=$2; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done

work=$(mktemp -d)
pids=()
cleanup() {
  # The cut's repeats of this test's add wait up to a minute in a helper of their own.
  pids+=($(pgrep -f "^[^ ]*vorlentix-recut $work/prog/" || true))
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/site_network.sh"
site_network

mkdir "$work/prog"
private_etc
if [ "$hosts_mb" -gt 0 ]; then
  # A public block list's kind of lines, past the size given.
  awk -v bytes=$((hosts_mb * 1000000)) 'BEGIN { for (n = 0; size < bytes; n++) { line = sprintf("0.0.0.0 ads%07d.blocklist.test", n); print line; size += length(line) + 1 } }' >>/etc/hosts
fi

sites=(site.test=10.77.0.2 www.site.test=10.77.0.2 other.test=10.77.0.2)
"$dns" 127.0.0.7 "${sites[@]}" >"$work/dns.out" 2>&1 &
pids+=($!)
wait_for_line "$work/dns.out" ready

# A CA of this run alone, and the DoH server's certificate for its address.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vorlentix-test-ca -keyout "$work/ca.key" \
  -out "$work/ca.pem" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.8 -keyout "$work/doh.key" -out "$work/doh.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.8\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$work/doh.ext"
openssl x509 -req -in "$work/doh.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/doh.ext" -out "$work/doh.pem" 2>/dev/null
"$python" "$here/browser_doh_server.py" 127.0.0.8:443 "$work/doh.pem" "$work/doh.key" "${sites[@]}" \
  >"$work/doh.out" 2>&1 &
pids+=($!)
wait_for_line "$work/doh.out" ready

requests=$work/requests.log
: >"$requests"
in_sites "$python" "$here/browser_web_server.py" "$requests" 10.77.0.2:8000 10.77.0.2 >"$work/web.out" 2>&1 &
pids+=($!)
wait_for_line "$work/web.out" ready

# The administrator's own Firefox policy (it installs the test CA): the program's key is
# merged in beside it, never over it.
mkdir -p /etc/firefox/policies
printf '{"policies":{"Certificates":{"Install":["%s"]}}}\n' "$work/ca.pem" >/etc/firefox/policies/policies.json
if [ "$policies" = on ]; then
  if "$cli" --help 2>&1 | grep -q browser-policies; then
    # The policies go to /etc (the copy) and the browsers are found in /usr, but the
    # tool's own record stays in this test's folder, not the machine's /var/lib.
    policy_root=$work/policy-root
    mkdir -p "$policy_root/var/lib"
    for top in etc usr opt snap; do ln -s "/$top" "$policy_root/$top"; done
    VORLENTIX_BROWSER_POLICY_ROOT=$policy_root "$cli" browser-policies on
  else
    # Until the tool writes them: the same files.
    printf '{"policies":{"Certificates":{"Install":["%s"]},"DNSOverHTTPS":{"Enabled":false,"Locked":true}}}\n' \
      "$work/ca.pem" >/etc/firefox/policies/policies.json
    mkdir -p /etc/chromium/policies/managed
    echo '{"DnsOverHttpsMode":"off"}' >/etc/chromium/policies/managed/vorlentix.json
  fi
  "$python" - "$work/ca.pem" <<'PY' || exit 1
import json, sys
policies = json.load(open("/etc/firefox/policies/policies.json"))["policies"]
if policies.get("Certificates") != {"Install": [sys.argv[1]]}:
    sys.exit("FAIL: the administrator's Firefox policy is gone: %s" % policies)
if policies.get("DNSOverHTTPS", {}).get("Enabled") is not False:
    sys.exit("FAIL: Firefox's DNS over HTTPS is not off by policy: %s" % policies)
PY
fi

unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export HOME=$work/home
mkdir -p "$HOME" "$work/profile"
if [ "$browser" = chromium ]; then
  if [ "$doh" != off ]; then
    # The user's secure DNS, as its settings page stores it, and the test CA in the user's
    # certificate store, which Chromium trusts on Linux.
    printf '{"dns_over_https":{"mode":"secure","templates":"https://127.0.0.8/dns-query{?dns}"}}\n' \
      >"$work/profile/Local State"
    mkdir -p "$HOME/.pki/nssdb"
    certutil -d "sql:$HOME/.pki/nssdb" -N --empty-password
    certutil -d "sql:$HOME/.pki/nssdb" -A -t C,, -n vorlentix-test-ca -i "$work/ca.pem"
  fi
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --no-proxy-server --user-data-dir="$work/profile" \
    http://10.77.0.2:8000/ >"$work/browser.log" 2>&1 &
else
  # No proxy, nothing fetched in the background; its own DNS over HTTPS as the user set it
  # (the test's sites are on a private network, which it must be allowed to answer).
  trr_mode=5
  [ "$doh" = off ] || trr_mode=$doh
  cat >"$work/profile/user.js" <<PREFS
user_pref("network.trr.mode", $trr_mode);
user_pref("network.trr.uri", "https://127.0.0.8/dns-query");
user_pref("network.trr.allow-rfc1918", true);
user_pref("network.proxy.type", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("app.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
PREFS
  firefox-esr --headless --no-remote --profile "$work/profile" http://10.77.0.2:8000/ >"$work/browser.log" 2>&1 &
fi
pids+=($!)
# The page runs once each kind of request has been seen a few times.
seen() { [ "$(grep -c " $1 " "$requests")" -ge 4 ]; }
for _ in $(seq 600); do
  seen 'site.test /keep' && seen 'other.test /keep' && seen 'site.test /fresh' && break
  sleep 0.1
done
seen 'site.test /keep' || { echo "FAIL: the page never reached site.test"; tail -20 "$work/browser.log"; exit 1; }

run_cli=(env VORLENTIX_PROGRAM_DIR="$work/prog")
((before)) && run_cli+=(VORLENTIX_NO_NUDGE=1 VORLENTIX_RECUT_DELAYS=61000,64000)
added=$(date +%s.%N)
"${run_cli[@]}" "$cli" add site.test 2>"$work/cli.err" || { cat "$work/cli.err"; exit 1; }
echo "add took $(awk -v a="$added" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
sleep "$watch"
ended=$(date +%s.%N)

# Per kind of request: how long after the add the page last reached it, "never" when it
# still did in the watch's last 3 seconds.
result=$(awk -v added="$added" -v ended="$ended" '
  { key = $2 " " $3 }
  $1 >= added { last[key] = $1 - added }
  END {
    n = split("site.test /fresh|site.test /keep|other.test /keep", keys, "|")
    split("fresh keep other", names, " ")
    for (i = 1; i <= n; i++) {
      k = keys[i]
      if (!(k in last)) value = "0.0"
      else if (last[k] >= ended - added - 3) value = "never"
      else value = sprintf("%.1f", last[k])
      printf "%s%s=%s", (i > 1 ? " " : ""), names[i], value
    }
  }' "$requests")
asked=$(grep -c '^site.test 1 ' "$work/doh.out" || true)
echo "$("$browser" --version 2>/dev/null | head -1), DoH $doh, policies $policies, hosts +${hosts_mb} MB, watched ${watch} s after the add"
echo "RESULT $result doh=$asked"

grep -q '^127.0.0.1 site.test$' /etc/hosts || { echo "FAIL: the block is not in the hosts file"; exit 1; }
((check)) || exit 0
fail() { echo "FAIL: $*"; exit 1; }
if [ "$policies" = on ] && [ "$asked" -ne 0 ]; then
  fail "the browser asked its DoH server about site.test despite the policy"
fi
read -r fresh keep other < <(echo "$result" | sed 's/[a-z]*=//g')
[ "$other" = never ] || fail "other.test on the same address is no longer reached"
within() { awk -v s="$1" -v most="$2" 'BEGIN { exit !(s != "never" && s + 0 < most) }'; }
said() { [ "$1" = never ] && echo "until the watch's end" || echo "$1 s after the add"; }
within "$fresh" 2 || fail "new connections still reached site.test $(said "$fresh")"
within "$keep" 3 || fail "the kept-alive connection still reached site.test $(said "$keep")"
echo "PASS"
