#!/usr/bin/env bash
# Root's `vorlentix-cli add` ends the site's open connections and no others, and repeats
# the cut through one small helper that ends after its last repeat. It runs in namespaces
# of its own (mount, network, processes) with a copy of /etc over /etc, so the machine's
# hosts file and connections are never touched. The sites sit behind a veth pair
# (site_network.sh); a loopback DNS server answers for them, and for a name that points to
# 127.0.0.1 and one that points to this machine's own address, each with an open
# connection on port 443 that must survive.
#   connection_cut_test.sh VORLENTIX_CLI TEST_DNS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (namespaces, port 53)"; exit 77; }
  for tool in unshare nsenter ip python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  exec unshare --mount --net --pid --fork --mount-proc --propagation private bash "$0" --inside "$@"
fi
shift
cli=$1
dns=$2

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- connections:"; cat "$work/connections.log"; exit 1; }

source "$here/site_network.sh"
site_network

mkdir "$work/prog"
private_etc
start() { # NAME COMMAND...: in the background, waiting for its "ready"
  local name=$1; shift
  "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  wait_for_line "$work/$name.out" ready
}

start dns "$dns" 127.0.0.7 site.test=10.77.0.2 next.test=10.77.0.2 other.test=10.77.0.3 \
  loop.test=127.0.0.1 own.test=10.77.0.1
start sites in_sites python3 "$here/cut_probe.py" serve 10.77.0.2 10.77.0.3
start local python3 "$here/cut_probe.py" serve 127.0.0.1 10.77.0.1
: >"$work/connections.log"
start tabs python3 "$here/cut_probe.py" hold "$work/connections.log" \
  site=10.77.0.2 other=10.77.0.3 loop=127.0.0.1 own=10.77.0.1

ended() { grep -c " $1 ended" "$work/connections.log" || true; }
# The live helpers (no zombies), one line each: PID RSS-KiB.
helpers() {
  local status
  for status in /proc/[0-9]*/status; do
    awk -v pid="${status//[^0-9]/}" '/^Name:/ { name = $2 } /^State:/ { state = $2 } /^VmRSS:/ { rss = $2 }
      END { if (name == "vorlentix-recut" && state != "Z") print pid, rss }' "$status" 2>/dev/null || true
  done
}
wait_until() { # SECONDS CONDITION...
  local most=$1; shift
  for _ in $(seq $((most * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
helpers_are() { [ "$(helpers | wc -l)" -eq "$1" ]; }
add() { # DELAYS SITE
  VORLENTIX_PROGRAM_DIR="$work/prog" VORLENTIX_RECUT_DELAYS=$1 "$cli" add "$2" 2>>"$work/cli.err"
}

# A site that DNS puts on this machine: nothing of the machine's is cut, nothing repeated.
add 2000,4000 loop.test
add 2000,4000 own.test
grep -q '127.0.0.1 (локальная петля)' "$work/cli.err" || fail "the loopback address was not said to be passed over: $(cat "$work/cli.err")"
grep -q '10.77.0.1 (адрес этого компьютера)' "$work/cli.err" || fail "the own address was not said to be passed over: $(cat "$work/cli.err")"
helpers_are 0 || fail "a helper was started for no address to cut"

# A site on the network: cut at once, then at each delay, by one small helper that then ends.
add 2000,4000 site.test
wait_until 5 eval '[ "$(ended site)" -ge 1 ]' || fail "site.test's connection was not cut"
[ "$(helpers | wc -l)" -eq 1 ] || fail "not one helper: $(helpers)"
read -r pid rss < <(helpers)
echo "helper $pid: VmRSS $rss KiB"
[ "$rss" -lt 4096 ] || fail "the helper holds $rss KiB"
wait_until 30 eval '[ "$(ended site)" -ge 3 ]' || fail "the repeats did not cut site.test's new connections"
wait_until 10 helpers_are 0 || fail "the helper outlived its last repeat: $(helpers)"
sleep 0.5
[ "$(ended site)" -eq 3 ] || fail "site.test was cut $(ended site) times, not 3"

# Two blocks in a row: the newer one's helper replaces the pending one, whose repeats never come.
add 6000,7000 other.test
add 6000,7000 next.test
wait_until 5 eval '[ "$(ended other)" -eq 1 ]' || fail "other.test was not cut at once"
wait_until 5 helpers_are 1 || fail "more than one helper: $(helpers)"
wait_until 30 eval '[ "$(ended site)" -ge 6 ]' || fail "the newer block's repeats did not come"
wait_until 10 helpers_are 0 || fail "the helper outlived its last repeat: $(helpers)"
[ "$(ended other)" -eq 1 ] || fail "the replaced block's repeats came anyway"

[ "$(ended loop)" -eq 0 ] || fail "the loopback connection on port 443 was cut"
[ "$(ended own)" -eq 0 ] || fail "the connection to this machine's own address was cut"
for site in loop.test own.test site.test other.test next.test; do
  grep -q "^127.0.0.1 $site\$" /etc/hosts || fail "$site is not blocked in the hosts file"
done
echo "PASS"
