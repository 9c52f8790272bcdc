# Sourced by the tests that are scripts and need sites on a network: called inside a
# network namespace of the test's own, `site_network` brings loopback up and puts the sites
# in a second namespace behind a veth pair, as sites on the network would be. This machine's
# own address there is 10.77.0.1; the sites answer on 10.77.0.2 and 10.77.0.3. `in_sites
# CMD...` runs a command among them. The holder of their namespace is added to `pids`.
site_network() {
  ip link set lo up
  unshare --net sleep 100000 &
  sites_pid=$!
  pids+=("$sites_pid")
  local _
  for _ in $(seq 200); do
    [ "$(readlink "/proc/$sites_pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
  done
  ip link add vx0 type veth peer name vx1 netns "$sites_pid"
  ip addr add 10.77.0.1/24 dev vx0
  ip link set vx0 up
  in_sites ip link set lo up
  in_sites ip addr add 10.77.0.2/24 dev vx1
  in_sites ip addr add 10.77.0.3/24 dev vx1
  in_sites ip link set vx1 up
}
# In a subshell (`in_sites CMD &`) it becomes the command, so that $! is the command itself
# and the cleanup's kill reaches it (a server would otherwise outlive the test).
in_sites() {
  if [ "$BASHPID" != "$$" ]; then exec nsenter --net="/proc/$sites_pid/ns/net" "$@"; fi
  nsenter --net="/proc/$sites_pid/ns/net" "$@"
}

# A copy of /etc in the test's own mount namespace: the hosts file the tool writes, and a
# resolver that asks the test's DNS server on 127.0.0.7.
private_etc() {
  mkdir "$work/etc"
  cp -a /etc/. "$work/etc/"
  rm -f "$work/etc/resolv.conf"
  printf 'nameserver 127.0.0.7\noptions timeout:1 attempts:1\n' >"$work/etc/resolv.conf"
  mount --bind "$work/etc" /etc
}

wait_for_line() { # FILE PATTERN
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: no '$2' in $1"; cat "$1"; return 1
}
