#!/usr/bin/env bash
# The keeper's unit under a real systemd. A container is booted from an overlay of this
# machine's root whose writes go to a tmpfs (the machine's own files stay as they are), the
# keeper is installed inside as the package puts it, and the script checks:
#   - after `kill -9` the unit brings the keeper back on the bus within 5 s, and a weekly
#     rule's start lands in the hosts file at most 5 s late although the keeper was killed
#     1 s before it (it comes back after the start);
#   - the keeper's sandbox, entered as a compromised keeper would be (its mount namespace,
#     its capabilities), cannot write what grants rights (/etc/shadow, /etc/sudoers.d,
#     /etc/ld.so.preload, /etc/rc.local, /etc/systemd/system, ...), while replacing /etc/hosts
#     by rename works;
#   - its descriptor and memory limits are in force, and `systemd-analyze security` <= 2.0;
#   - its start writes the browser policies (/etc/chromium/policies/managed/vorlentix.json).
#   scripts/systemd-container-test.sh [PACKAGE.deb | BUILD_BIN_DIR]
# Default: the package scripts/test-package.sh built (build-pkg), else the build folder's
# bin (VORLENTIX_BUILD_DIR or build; test builds keep the list in /var/lib/vorlentix through
# VORLENTIX_PROGRAM_DIR). Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_arg=${1:-}
if [ -z "$source_arg" ]; then
  source_arg=$(ls "$root"/build-pkg/linux/packages/vorlentix_*_amd64.deb 2>/dev/null | tail -n 1 || true)
  [ -n "$source_arg" ] || source_arg=${VORLENTIX_BUILD_DIR:-$root/build}/bin
fi

skip() {
  echo "== systemd container test skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "it needs root (mounts and systemd-nspawn)"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (scripts/install-deps.sh installs systemd-container)"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
grep -qw overlay /proc/filesystems || skip "the kernel has no overlay file system"
[ -x /lib/systemd/systemd ] || skip "no systemd on this machine to boot"
if [ -d "$source_arg" ]; then
  [ -x "$source_arg/vorlentixd" ] && [ -x "$source_arg/vorlentix-cli" ] ||
    { echo "no vorlentixd and vorlentix-cli in $source_arg (build them first)" >&2; exit 1; }
elif [ ! -f "$source_arg" ]; then
  echo "no package or build folder: $source_arg" >&2
  exit 1
fi

name=example.vorlentix.keeper1
site="edge-test.invalid"
hosts_sum=$(sha256sum /etc/hosts)
placeholders() { ls -l /etc/ld.so.preload /etc/rc.local 2>&1 || true; }
placeholders_before=$(placeholders)
work=$(mktemp -d /tmp/vorlentix-container.XXXXXX)
nspawn_pid=
leader=

cleanup() {
  local status=$?
  set +e
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # nspawn asks the container's systemd to power off on SIGTERM.
    kill -TERM "$nspawn_pid"
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      # The container's init takes every process of its namespace with it.
      [ -n "$leader" ] && kill -KILL "$leader"
      kill -KILL "$nspawn_pid"
    fi
  fi
  [ -n "$nspawn_pid" ] && wait "$nspawn_pid" 2>/dev/null
  if mountpoint -q "$work/mnt/root"; then
    umount "$work/mnt/root" || umount -l "$work/mnt/root"
  fi
  if mountpoint -q "$work/mnt"; then
    umount "$work/mnt" || umount -l "$work/mnt"
  fi
  rm -rf "$work"
  if [ "$(sha256sum /etc/hosts)" != "$hosts_sum" ] ||
    [ "$(placeholders)" != "$placeholders_before" ]; then
    echo "systemd container test: the machine's own /etc changed" >&2
    status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "systemd container test: $*" >&2
  if [ -f "$work/console.log" ]; then
    echo "-- the container's console, last lines:" >&2
    tail -n 15 "$work/console.log" >&2
  fi
  [ -n "$leader" ] && in_ct journalctl -u vorlentixd --no-pager -n 20 >&2 || true
  exit 1
}

# The overlay's upper layer lives in a tmpfs of our own: nothing reaches the machine's disk.
mkdir -p "$work/mnt"
mount -t tmpfs -o mode=0700,size=1G vorlentix-container "$work/mnt"
mkdir "$work/mnt/upper" "$work/mnt/work" "$work/mnt/root"
mount -t overlay vorlentix-container -o "lowerdir=/,upperdir=$work/mnt/upper,workdir=$work/mnt/work" "$work/mnt/root"
ct=$work/mnt/root

# Boot into a target of our own: the system's base and the bus, none of this machine's
# other services.
cat >"$ct/etc/systemd/system/vorlentix-test.target" <<'UNIT'
[Unit]
Description=Vorlentix container test
Requires=basic.target dbus.socket
After=basic.target dbus.socket
AllowIsolate=yes
UNIT
# sudo's files as a system with sudo has them, where this one has none: the probe below
# tries them.
[ -e "$ct/etc/sudoers" ] || install -m 440 /dev/null "$ct/etc/sudoers"
[ -e "$ct/etc/sudoers.d" ] || install -d -m 750 "$ct/etc/sudoers.d"
if [ -d "$source_arg" ]; then
  install -D -m 755 "$source_arg/vorlentixd" "$ct/usr/libexec/vorlentixd"
  install -D -m 755 "$source_arg/vorlentix-cli" "$ct/usr/bin/vorlentix-cli"
  linux=$root/packaging/linux
  install -D -m 644 "$linux/vorlentixd.service" "$ct/lib/systemd/system/vorlentixd.service"
  install -D -m 644 "$linux/$name.conf" "$ct/usr/share/dbus-1/system.d/$name.conf"
  install -D -m 644 "$linux/$name.service" "$ct/usr/share/dbus-1/system-services/$name.service"
  install -D -m 644 "$linux/$name.policy" "$ct/usr/share/polkit-1/actions/$name.policy"
  # A test build keeps its list beside the binary unless told otherwise.
  mkdir -p "$ct/etc/systemd/system/vorlentixd.service.d"
  printf '[Service]\nEnvironment=VORLENTIX_PROGRAM_DIR=/var/lib/vorlentix\n' \
    >"$ct/etc/systemd/system/vorlentixd.service.d/test-build.conf"
else
  cp "$source_arg" "$ct/root/vorlentix.deb"
  # A machine built as an image may forbid starting services from packages; the
  # container is a booted system, where the package starts its keeper.
  rm -f "$ct/usr/sbin/policy-rc.d"
fi

echo "== Booting a systemd container (overlay of / in $work)"
start=$(date +%s)
systemd-nspawn --quiet --directory="$ct" --boot --register=no --keep-unit --private-network \
  --console=read-only -- systemd.unit=vorlentix-test.target >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!

in_ct() { nsenter -t "$leader" -a -- "$@"; }
# A check that fails is named and the others still run; the script fails at the end.
failures=0
miss() {
  echo "   FAILED: $*"
  failures=$((failures + 1))
}

for _ in $(seq 300); do
  leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$leader" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended"
  sleep 0.2
done
[ -n "$leader" ] || fail "the container's systemd did not start"
# Until its manager listens, systemctl answers at once with "offline".
state=
for _ in $(seq 180); do
  state=$(timeout 10 nsenter -t "$leader" -a -- systemctl is-system-running 2>/dev/null || true)
  case $state in
    running | degraded) break ;;
  esac
  kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended"
  sleep 0.5
done
case $state in
  running | degraded) ;;
  *) fail "the container did not finish booting (state '${state:-none}')" ;;
esac
echo "   booted in $(($(date +%s) - start)) s ($state)"

if [ -f "$ct/root/vorlentix.deb" ]; then
  # The package's own scripts enable and start the keeper.
  in_ct dpkg -i /root/vorlentix.deb >/dev/null 2>&1 || fail "dpkg -i failed in the container"
else
  in_ct systemctl daemon-reload
  in_ct systemctl start vorlentixd.service || fail "vorlentixd.service did not start"
fi

on_bus() {
  [ "$(in_ct busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    NameHasOwner s "$name" 2>/dev/null)" = "b true" ]
}
main_pid() { in_ct systemctl show -p MainPID --value vorlentixd.service; }
wait_on_bus() {
  local old=$1 pid
  for _ in $(seq 100); do
    pid=$(main_pid)
    if [ "$pid" != 0 ] && [ "$pid" != "$old" ] && on_bus; then
      echo "$pid"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
pid=$(wait_on_bus 0) || fail "the keeper is not on the bus"
in_ct systemctl is-active --quiet vorlentixd.service || fail "vorlentixd.service is not active"

echo "== The keeper's start writes the browser policies, inside its sandbox"
# The package wrote them first; without ours, a restart of the keeper alone writes it again.
chromium_policy=/etc/chromium/policies/managed/vorlentix.json
in_ct rm -f "$chromium_policy"
in_ct systemctl restart vorlentixd.service
pid=$(wait_on_bus "$pid") || fail "the keeper is not back on the bus after its restart"
for _ in $(seq 50); do
  [ -f "$ct$chromium_policy" ] && break
  sleep 0.1
done
if [ "$(cat "$ct$chromium_policy" 2>/dev/null)" = '{"DnsOverHttpsMode": "off"}' ]; then
  echo "   $chromium_policy written by the keeper"
else
  miss "the keeper did not write $chromium_policy at its start: $(in_ct journalctl -u vorlentixd --no-pager -n 5 2>&1)"
fi

echo "== systemd-analyze security"
exposure=$(in_ct systemd-analyze security vorlentixd.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for vorlentixd.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security printed no exposure"
echo "   exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || miss "exposure $exposure is above 2.0"

echo "== Limits in force"
unit_value() { in_ct systemctl show -p "$1" --value vorlentixd.service; }
nofile=$(in_ct awk '/^Max open files/ { print $4 " " $5 }' "/proc/$pid/limits")
[ "$nofile" = "1024 1024" ] || miss "open files limit of the keeper: '$nofile'"
memory_max=$(unit_value MemoryMax)
[ "$memory_max" = $((2 * 1024 * 1024 * 1024)) ] || miss "MemoryMax is '$memory_max'"
cgroup=$(unit_value ControlGroup)
if in_ct test -f "/sys/fs/cgroup$cgroup/memory.max"; then
  [ "$(in_ct cat "/sys/fs/cgroup$cgroup/memory.max")" = "$memory_max" ] || miss "the cgroup's memory.max differs"
  echo "   open files $nofile, memory.max $memory_max"
elif in_ct test -f "/sys/fs/cgroup/memory$cgroup/memory.limit_in_bytes"; then
  [ "$(in_ct cat "/sys/fs/cgroup/memory$cgroup/memory.limit_in_bytes")" = "$memory_max" ] ||
    miss "the cgroup's memory.limit_in_bytes differs"
  echo "   open files $nofile, memory.limit_in_bytes $memory_max"
else
  # Machines with the memory controller on cgroup v1 give a container read-only
  # controllers: systemd keeps the setting, the kernel cannot apply it there.
  echo "   open files $nofile, MemoryMax $memory_max (no memory controller in this container: the cgroup's value is not checked)"
fi

echo "== The keeper's sandbox, as a compromised keeper has it"
# Its mount namespace and its capabilities (bounding set CAP_NET_ADMIN), root's uid.
keeper_caps=$(in_ct awk '/^CapEff/ { print $2 }' "/proc/$pid/status")
probe() {
  in_ct nsenter -t "$pid" -m -- setpriv --bounding-set=-all,+net_admin --inh-caps=-all --no-new-privs \
    sh -c "$1" 2>&1
}
probe_caps=$(probe "awk '/^CapEff/ { print \$2 }' /proc/self/status")
[ "$probe_caps" = "$keeper_caps" ] || fail "the probe's capabilities $probe_caps are not the keeper's $keeper_caps"
# Each must fail: append, create, or replace by rename. A folder this system does not have
# (no sudo, no cron installed) is named, not counted: nothing reads it here.
while read -r what needs action; do
  if ! in_ct test -e "$needs"; then
    echo "   not on this system: $needs"
    continue
  fi
  if probe "$action" >/dev/null; then
    miss "a compromised keeper can $what"
  else
    echo "   refused: $what"
  fi
done <<'CASES'
append-to-/etc/shadow /etc/shadow echo x >>/etc/shadow
read-/etc/shadow /etc/shadow cat /etc/shadow
replace-/etc/shadow /etc/shadow cp /etc/hosts /etc/.p && mv /etc/.p /etc/shadow
append-to-/etc/passwd /etc/passwd echo x >>/etc/passwd
replace-/etc/sudoers /etc/sudoers cp /etc/hosts /etc/.p && mv /etc/.p /etc/sudoers
add-to-/etc/sudoers.d /etc/sudoers.d echo x >/etc/sudoers.d/vorlentix-probe
add-a-unit-to-/etc/systemd/system /etc/systemd/system echo x >/etc/systemd/system/vorlentix-probe.service
create-/etc/ld.so.preload / echo /tmp/x.so >/etc/.p && mv /etc/.p /etc/ld.so.preload
remove-/etc/ld.so.preload / rm /etc/ld.so.preload
create-/etc/rc.local / printf '#!/bin/sh\n' >/etc/.p && chmod 755 /etc/.p && mv /etc/.p /etc/rc.local
make-/etc/rc.local-executable / chmod 755 /etc/rc.local
add-to-/etc/ld.so.conf.d /etc/ld.so.conf.d echo /var/lib/vorlentix >/etc/ld.so.conf.d/vorlentix-probe.conf
replace-/etc/ld.so.cache /etc/ld.so.cache cp /etc/hosts /etc/.p && mv /etc/.p /etc/ld.so.cache
add-to-/etc/cron.d /etc/cron.d echo x >/etc/cron.d/vorlentix-probe
add-to-/etc/pam.d /etc/pam.d echo x >/etc/pam.d/vorlentix-probe
add-to-/etc/polkit-1 /etc/polkit-1 mkdir -p /etc/polkit-1/rules.d && echo x >/etc/polkit-1/rules.d/00-probe.rules
add-to-/etc/dbus-1 /etc/dbus-1 echo x >/etc/dbus-1/system.d/vorlentix-probe.conf
add-to-/etc/profile.d /etc/profile.d echo x >/etc/profile.d/vorlentix-probe.sh
add-python's-sitecustomize /etc/python3 echo x >/etc/python3/sitecustomize.py
CASES
# Whatever it wrote to /etc/ld.so.preload went to /dev/null: the file is empty for everyone.
probe 'echo /tmp/x.so >>/etc/ld.so.preload' >/dev/null || true
[ ! -s "$ct/etc/ld.so.preload" ] || miss "/etc/ld.so.preload has content"
[ ! -x "$ct/etc/rc.local" ] || miss "/etc/rc.local is executable"
if out=$(probe 'cp /etc/hosts /etc/.vorlentix-probe && mv /etc/.vorlentix-probe /etc/hosts'); then
  echo "   allowed: replace /etc/hosts by rename"
else
  miss "the keeper cannot replace /etc/hosts by rename: $out"
fi

echo "== kill -9: the unit brings the keeper back"
start_ns=$(date +%s%N)
in_ct kill -KILL "$pid"
pid=$(wait_on_bus "$pid") || fail "the keeper is not back on the bus 10 s after kill -9"
back_ms=$((($(date +%s%N) - start_ns) / 1000000))
echo "   back on the bus after $back_ms ms"
[ "$back_ms" -le 5000 ] || miss "the keeper took over 5 s to come back"

echo "== The bus restarts: the keeper loses its name and comes back"
# systemd stops a Type=dbus service whose name is gone with a clean result; the unit
# restarts it all the same.
start_ns=$(date +%s%N)
in_ct systemctl restart dbus.service
pid=$(wait_on_bus "$pid") || fail "the keeper is not back on the bus 10 s after the bus restarted"
back_ms=$((($(date +%s%N) - start_ns) / 1000000))
echo "   back on the bus after $back_ms ms"
[ "$back_ms" -le 5000 ] || miss "the keeper took over 5 s to come back"

echo "== A weekly rule's start, the keeper killed just before it"
# The start is the next whole minute at least 8 s away, in the container's (the
# machine's) local time; the rule lasts two minutes.
now=$(date +%s)
edge=$(((now / 60 + 1) * 60))
[ $((edge - now)) -ge 8 ] || edge=$((edge + 60))
rule="daily $(date -d "@$edge" +%H:%M)-$(date -d "@$((edge + 120))" +%H:%M)"
in_ct env VORLENTIX_PROGRAM_DIR=/var/lib/vorlentix vorlentix-cli add "$site" --weekly "$rule" >/dev/null ||
  fail "root's vorlentix-cli could not add the weekly rule"
! grep -q "$site" "$ct/etc/hosts" || fail "the rule blocks before its start"
echo "   rule '$rule', start in $((edge - $(date +%s))) s"
until [ "$(date +%s%N)" -ge $(((edge - 1) * 1000000000)) ]; do sleep 0.05; done
old=$pid
in_ct kill -KILL "$old"
late_ms=
until [ "$(date +%s)" -gt $((edge + 10)) ]; do
  if grep -q "^0\.0\.0\.0 $site\|^127\.0\.0\.1 $site\|[[:space:]]$site\$" "$ct/etc/hosts"; then
    late_ms=$((($(date +%s%N) - edge * 1000000000) / 1000000))
    break
  fi
  sleep 0.05
done
if [ -z "$late_ms" ]; then
  miss "the rule's start did not reach the hosts file within 10 s"
elif [ "$late_ms" -lt 0 ]; then
  miss "the site was blocked ${late_ms#-} ms before the rule's start"
else
  echo "   blocked $late_ms ms after the start (killed 1 s before it)"
  [ "$late_ms" -le 5000 ] || miss "the start landed more than 5 s late"
fi
wait_on_bus "$old" >/dev/null || miss "the keeper is not back on the bus after the second kill"

if [ -f "$ct/root/vorlentix.deb" ]; then
  echo "== Purge"
  in_ct dpkg --purge vorlentix >/dev/null || fail "dpkg --purge failed in the container"
  if [ -e "$ct$chromium_policy" ]; then
    miss "the browser policies stayed after the purge"
  else
    echo "   the browser policies went with the package"
  fi
  if [ -e "$ct/etc/ld.so.preload" ] || [ -e "$ct/etc/rc.local" ]; then
    miss "purge left the unit's empty /etc/ld.so.preload or /etc/rc.local"
  else
    echo "   the unit's empty /etc/ld.so.preload and /etc/rc.local went with the package"
  fi
fi

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "== systemd container test passed ($(($(date +%s) - start)) s)"
