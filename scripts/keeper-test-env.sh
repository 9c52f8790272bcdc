#!/usr/bin/env bash
# Runs a command beside a real vorlentixd: the system bus (started when none answers, as
# `dbus-daemon --system --fork`; this machine has no systemd), the keeper's bus policy and
# polkit action installed where the bus and polkitd read them, the real polkitd (started
# when none runs), and vorlentixd on temporary folders under a bus name of its own, with no
# capabilities (as its unit gives it). Everything it added or started goes at the end.
#
#   keeper-test-env.sh BIN_DIR COMMAND...
#
# BIN_DIR holds vorlentixd, vorlentix-cli, vorlentix_keeper_probe and vorlentix_keeper_flood.
# The command gets:
#   VORLENTIX_KEEPER_BUS_NAME, VORLENTIX_WINDIR, VORLENTIX_PROGRAM_DIR  the keeper's
#   VORLENTIX_BROWSER_POLICY_ROOT  the tree the keeper writes the browser policies into at its
#     start (its etc/ holds an administrator's own Brave setting, which it must leave)
#   KEEPER_BIN (BIN_DIR), KEEPER_WORK (a folder the test user may read), KEEPER_LOG (its output),
#   KEEPER_PID, KEEPER_POLKIT_RULE (the rules file that lets the test user in, absent at start),
#   VORLENTIX_LOCK_FILE (the keeper's locks, in a folder only root reads),
#   VORLENTIX_CLOCK_OFFSET_FILE (absent at start: seconds written there step the keeper's wall clock),
#   VORLENTIX_POLICY_DIR (the machine policy's folder, root's, with an empty policy.d),
#   KEEPER_TEST_USER (nobody), KEEPER_ACTIVATION (the bus's activation file for this run's
#   keeper, absent at start: a test that ends the keeper writes it to have the bus start one)
# Needs root; exit code 77 means skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(readlink -f "${1:?folder of vorlentixd}")
shift

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in dbus-daemon dbus-send setpriv prlimit runuser /usr/lib/polkit-1/polkitd pkcheck; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing (scripts/install-deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
chmod 755 "$work"
name="example.vorlentix.keeper1.test$$"
policy_conf="/etc/dbus-1/system.d/vorlentix-keeper-test-$$.conf"
# The actions under a name of this run's: an installed or another run's older file may
# name other actions, and is left as it is.
action="/usr/share/polkit-1/actions/example.vorlentix.keeper1.test$$.policy"
rule="/etc/polkit-1/rules.d/49-vorlentix-keeper-test-$$.rules"
activation="/usr/share/dbus-1/system-services/$name.service"
started_bus=""
started_polkitd=""
keeper_pid=""

system_bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
}
owned() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" \
    2>/dev/null | grep -q 'boolean true'
}
reload_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig >/dev/null
}
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# The process that owns a bus name now, if any.
owner_pid() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
    "string:$1" 2>/dev/null | awk '/uint32/ { print $2 }'
}

cleanup() {
  set +e
  if [ -n "$keeper_pid" ]; then kill "$keeper_pid" 2>/dev/null; wait "$keeper_pid" 2>/dev/null; fi
  # A keeper the bus started for this run.
  local activated
  activated=$(owner_pid "$name")
  [ -z "$activated" ] || kill "$activated" 2>/dev/null
  rm -f "$rule" "$policy_conf" "$activation"
  rm -f "$action"
  if system_bus_answers; then reload_bus; fi
  if [ -n "$started_polkitd" ]; then kill "$started_polkitd" 2>/dev/null; wait "$started_polkitd" 2>/dev/null; fi
  if [ -n "$started_bus" ]; then
    kill "$started_bus" 2>/dev/null
    # dbus-daemon leaves its pid file and socket behind when ended by a signal.
    wait_for 5 bash -c "! kill -0 $started_bus 2>/dev/null"
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if ! system_bus_answers; then
  mkdir -p /run/dbus
  # A pid file of a bus that is gone keeps a new one from starting.
  if [ -f /run/dbus/pid ] && ! kill -0 "$(cat /run/dbus/pid)" 2>/dev/null; then rm -f /run/dbus/pid; fi
  started_bus=$(dbus-daemon --system --fork --print-pid)
  wait_for 10 system_bus_answers || { echo "FAIL: the system bus does not start" >&2; exit 1; }
fi

# The policy of the packaged file, for this run's bus name.
sed -E "s/(own|send_destination)=\"example\.vorlentix\.keeper1\"/\1=\"$name\"/g" \
  "$root/packaging/linux/example.vorlentix.keeper1.conf" >"$policy_conf"
reload_bus
install -m 644 "$root/packaging/linux/example.vorlentix.keeper1.policy" "$action"
if ! owned org.freedesktop.PolicyKit1; then
  # polkitd changes to its own user itself.
  /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
  started_polkitd=$!
  wait_for 15 owned org.freedesktop.PolicyKit1 || { echo "FAIL: polkitd does not start" >&2; cat "$work/polkitd.log" >&2; exit 1; }
fi

mkdir -m 755 "$work/etc" "$work/program"
mkdir -m 700 "$work/state"
mkdir -m 755 "$work/policy" "$work/policy/policy.d"
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n' >"$work/etc/hosts"
mkdir -p -m 755 "$work/policy-root/etc/brave/policies/managed"
printf '{"DnsOverHttpsMode": "secure"}\n' >"$work/policy-root/etc/brave/policies/managed/company.json"
export VORLENTIX_KEEPER_BUS_NAME="$name" VORLENTIX_WINDIR="$work/etc" VORLENTIX_PROGRAM_DIR="$work/program"
export VORLENTIX_BROWSER_POLICY_ROOT="$work/policy-root"
export VORLENTIX_LOCK_FILE="$work/state/locks" VORLENTIX_CLOCK_OFFSET_FILE="$work/clock-offset"
export VORLENTIX_POLICY_DIR="$work/policy"
export KEEPER_BIN="$bin" KEEPER_WORK="$work" KEEPER_LOG="$work/vorlentixd.log" KEEPER_POLKIT_RULE="$rule"
export KEEPER_TEST_USER=nobody KEEPER_ACTIVATION="$activation"
# Without a capability, as the unit runs it: the test shows that the writes need none. With
# the descriptor limit a service gets from systemd by default (1024; the hard one kept).
prlimit --nofile=1024: setpriv --bounding-set=-all --inh-caps=-all "$bin/vorlentixd" >"$KEEPER_LOG" 2>&1 &
keeper_pid=$!
export KEEPER_PID=$keeper_pid
wait_for 30 owned "$name" || { echo "FAIL: vorlentixd does not take its name" >&2; cat "$KEEPER_LOG" >&2; exit 1; }

"$@"
