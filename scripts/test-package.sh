#!/usr/bin/env bash
# The Debian package as a user gets it: builds it as scripts/release.sh does (release build,
# site list in /var/lib/vorlentix), installs it with dpkg, checks what the package put on
# the machine and that the installed vorlentix-cli runs, and removes it again - also when a
# check fails.
#   scripts/test-package.sh [build-folder]        (default: build-pkg)
# Needs root. Never touches a vorlentix package that was installed before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-pkg}")

if [ "$(id -u)" -ne 0 ]; then
  echo "== Package test skipped: dpkg -i needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' vorlentix 2>/dev/null | grep -q 'installed'; then
  echo "== Package test skipped: a vorlentix package is installed on this machine already"
  exit 0
fi

echo "== Debian package in $build"
bash "$root/scripts/release.sh" --linux-only "$build"
deb=$(ls "$build"/linux/packages/vorlentix_*_amd64.deb)
echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes"

# dpkg refuses to run while another dpkg holds its lock: wait for it a while.
dpkg_retry() {
  local out
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then
      return 0
    fi
    grep -qi 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}

hosts_before=$(mktemp)
cp -p /etc/hosts "$hosts_before"
cleanup() {
  dpkg_retry --purge vorlentix >/dev/null || echo "could not purge the test package" >&2
  rm -f "$hosts_before"
}
trap cleanup EXIT

dpkg_retry -i "$deb" >/dev/null
fail() { echo "package test: $*" >&2; exit 1; }

version=$(/usr/bin/vorlentix-cli --version)
[ "$version" = "vorlentix-cli 1.1" ] || fail "vorlentix-cli --version printed '$version'"
desktop-file-validate /usr/share/applications/vorlentix.desktop || fail "the menu entry does not validate"
grep -qx 'Exec=pkexec /usr/bin/vorlentix' /usr/share/applications/vorlentix.desktop ||
  fail "the menu entry does not start the program through pkexec"
[ -x /usr/bin/vorlentix ] || fail "no /usr/bin/vorlentix"
[ -f /usr/share/polkit-1/actions/example.vorlentix.policy ] || fail "no polkit action"
[ -f /usr/share/icons/hicolor/scalable/apps/vorlentix.svg ] || fail "no icon"
man -w vorlentix-cli >/dev/null 2>&1 || [ -f /usr/share/man/man1/vorlentix-cli.1 ] || fail "no man page"
[ "$(stat -c '%U %a' /var/lib/vorlentix)" = "root 755" ] || fail "/var/lib/vorlentix is not root's"

# The installed tool reads its list from /var/lib/vorlentix, not from /usr/bin ("list"
# writes nothing).
printf 'vorlentix-package-test.invalid=_hosts\r\n' >/var/lib/vorlentix/SiteList.dat
/usr/bin/vorlentix-cli list | grep -q 'vorlentix-package-test.invalid' ||
  fail "the installed tool does not read /var/lib/vorlentix/SiteList.dat"

dpkg_retry -r vorlentix >/dev/null
[ ! -e /usr/bin/vorlentix-cli ] || fail "vorlentix-cli left after dpkg -r"
[ -f /var/lib/vorlentix/SiteList.dat ] || fail "dpkg -r deleted the site list (only purge may)"
cmp -s /etc/hosts "$hosts_before" || fail "removing the package changed /etc/hosts"
dpkg_retry --purge vorlentix >/dev/null
[ ! -e /var/lib/vorlentix ] || fail "dpkg --purge left /var/lib/vorlentix"
echo "== Package test passed"
