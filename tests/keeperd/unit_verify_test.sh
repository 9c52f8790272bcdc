#!/usr/bin/env bash
# The keeper's unit passes `systemd-analyze verify`, checked where it is installed: the unit
# and the daemon are laid out in a root of their own as the package puts them.
#   unit_verify_test.sh PACKAGING_LINUX_DIR VORLENTIXD
set -euo pipefail
linux=$1
daemon=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
install -D -m 755 "$daemon" "$root/usr/libexec/vorlentixd"
install -D -m 644 "$linux/vorlentixd.service" "$root/lib/systemd/system/vorlentixd.service"
# The units it names (sysinit.target, dbus.socket, ...) are the system's own.
find /lib/systemd/system -maxdepth 1 -type f -exec cp -n -t "$root/lib/systemd/system/" {} +
systemd-analyze verify --man=no --root="$root" "$root/lib/systemd/system/vorlentixd.service"
echo "unit verifies; exposure: $(systemd-analyze security --offline=yes --root="$root" vorlentixd.service 2>/dev/null | tail -n 1)"
