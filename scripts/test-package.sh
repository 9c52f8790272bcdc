#!/usr/bin/env bash
# The release script and the Debian package as a user gets it: first release.sh must refuse
# a copy of the sources whose built-in update key is the tests' key; then it builds the
# package (release build, site list in /var/lib/vorlentix), which is installed with dpkg,
# checked (what it put on the machine, the installed vorlentix-cli runs) and removed again -
# also when a check fails.
#   scripts/test-package.sh [build-folder]        (default: build-pkg)
# Needs root. Never touches a vorlentix package that was installed before. The package's
# install and removal run in a mount namespace of their own with an overlay over /etc: what
# its scripts write there (the hosts file, the browser policies, the unit's state) never
# reaches the machine's /etc, where browsers and other tests would read it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --in-private-etc ]; then
  build=$(realpath -m "${1:-$root/build-pkg}")
  if [ "$(id -u)" -ne 0 ]; then
    echo "== Package test skipped: dpkg -i needs root"
    exit 0
  fi
  if dpkg-query -W -f='${Status}' vorlentix 2>/dev/null | grep -q 'installed'; then
    echo "== Package test skipped: a vorlentix package is installed on this machine already"
    exit 0
  fi

  echo "== release.sh refuses a build whose update key is the tests' key"
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  (cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$copy"
  test_key=$(head -n 1 "$root/tests/data/online/test_update.key.pub" | tr -d '\r')
  sed -i "s/\(kReleaseKey = \"\)[0-9a-fA-F]*/\1$test_key/" "$copy/src/online/update_server.cpp"
  grep -q "$test_key" "$copy/src/online/update_server.cpp" || { echo "could not plant the test key"; exit 1; }
  if bash "$copy/scripts/release.sh" --linux-only "$copy/out" 2>"$copy/err.txt" >/dev/null; then
    echo "package test: release.sh built a release with the test key" >&2
    exit 1
  fi
  grep -q 'test_update.key' "$copy/err.txt" || { cat "$copy/err.txt" >&2; exit 1; }
  ! ls "$copy"/out/linux/packages/*.deb >/dev/null 2>&1 || { echo "package test: a package was made" >&2; exit 1; }
  rm -rf "$copy"
  trap - EXIT

  echo "== Debian package in $build"
  bash "$root/scripts/release.sh" --linux-only "$build"
  deb=$(ls "$build"/linux/packages/vorlentix_*_amd64.deb)
  echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes"

  etc_layers=$(mktemp -d)
  trap 'rm -rf "$etc_layers"' EXIT
  unshare --mount --propagation private bash "$0" --in-private-etc "$deb" "$etc_layers"
  exit 0
fi

# The second part, in the namespace: /etc as it is, with every write going to a folder.
deb=$2 etc_layers=$3
mkdir -p "$etc_layers/upper" "$etc_layers/work"
mount -t overlay vorlentix-etc -o "lowerdir=/etc,upperdir=$etc_layers/upper,workdir=$etc_layers/work" /etc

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

# The browsers' policy places as they are before the install: names, modes, owners, bytes.
policy_places() {
  local places=() place
  for place in /etc/chromium /etc/opt /etc/brave /etc/firefox; do
    if [ -e "$place" ]; then places+=("$place"); fi
  done
  [ ${#places[@]} -gt 0 ] || return 0
  find "${places[@]}" -printf '%p %M %U\n' | sort
  find "${places[@]}" -type f -exec sha256sum {} + | sort
}
policies_before=$(policy_places)

dpkg_retry -i "$deb" >/dev/null
fail() { echo "package test: $*" >&2; exit 1; }

version=$(/usr/bin/vorlentix-cli --version)
[ "$version" = "vorlentix-cli 1.1" ] || fail "vorlentix-cli --version printed '$version'"
desktop-file-validate /usr/share/applications/vorlentix.desktop || fail "the menu entry does not validate"
grep -qx 'Exec=/usr/bin/vorlentix' /usr/share/applications/vorlentix.desktop ||
  fail "the menu entry does not start the program as the user"
[ -x /usr/bin/vorlentix ] || fail "no /usr/bin/vorlentix"
# The helper that repeats the cut after root's own writes.
[ -x /usr/libexec/vorlentix-recut ] || fail "no /usr/libexec/vorlentix-recut"
# The keeper: daemon, unit, bus policy and activation, polkit action; the old pkexec action is gone.
[ -x /usr/libexec/vorlentixd ] || fail "no /usr/libexec/vorlentixd"
[ -f /lib/systemd/system/vorlentixd.service ] || fail "no keeper unit"
[ -f /usr/share/dbus-1/system.d/example.vorlentix.keeper1.conf ] || fail "no keeper bus policy"
[ -f /usr/share/dbus-1/system-services/example.vorlentix.keeper1.service ] || fail "no keeper activation file"
[ -f /usr/share/polkit-1/actions/example.vorlentix.keeper1.policy ] || fail "no polkit action"
[ ! -e /usr/share/polkit-1/actions/example.vorlentix.policy ] || fail "the old pkexec action is installed"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /lib/systemd/system/vorlentixd.service || fail "the keeper unit does not verify"
fi
[ -f /usr/share/icons/hicolor/scalable/apps/vorlentix.svg ] || fail "no icon"
[ -f /usr/share/man/man1/vorlentix-cli.1.gz ] || fail "no man page"
# The copyright file in Debian's machine-readable form: its format line first, then a
# Files paragraph with a copyright and a licence.
copyright=/usr/share/doc/vorlentix/copyright
[ -f "$copyright" ] || fail "no $copyright"
[ "$(stat -c %a "$copyright")" = 644 ] || fail "$copyright has mode $(stat -c %a "$copyright")"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$copyright does not start with the machine-readable format line"
grep -qx 'Files: \*' "$copyright" && grep -q '^Copyright: .' "$copyright" && grep -q '^License: .' "$copyright" ||
  fail "$copyright lacks its Files, Copyright or License field"
[ "$(stat -c '%U %a' /var/lib/vorlentix)" = "root 755" ] || fail "/var/lib/vorlentix is not root's"

# The installed tool reads its list from /var/lib/vorlentix, not from /usr/bin ("list"
# writes nothing).
printf 'vorlentix-package-test.invalid=_hosts\r\n' >/var/lib/vorlentix/SiteList.dat
/usr/bin/vorlentix-cli list | grep -q 'vorlentix-package-test.invalid' ||
  fail "the installed tool does not read /var/lib/vorlentix/SiteList.dat"

# The browser policies: written by the install also for browsers that are not installed,
# written again by an upgrade, and the administrator's `off` kept over one.
chromium_policy=/etc/chromium/policies/managed/vorlentix.json
[ "$(cat "$chromium_policy" 2>/dev/null)" = '{"DnsOverHttpsMode": "off"}' ] || fail "no Chromium policy after the install"
[ "$(stat -c '%U %a' "$chromium_policy")" = "root 644" ] || fail "$chromium_policy is not root's with mode 644"
[ -f /etc/opt/edge/policies/managed/vorlentix.json ] || fail "no Edge policy after the install"
grep -q '"DNSOverHTTPS": {"Enabled": false, "Locked": true}' /etc/firefox/policies/policies.json ||
  fail "no Firefox policy after the install"
status=$(runuser -u nobody -- /usr/bin/vorlentix-cli browser-policies status) || fail "status as another user failed"
grep -q "^Chromium	.*	$chromium_policy	DNS через HTTPS выключен политикой программы\$" <<<"$status" ||
  fail "status said: $status"
rm "$chromium_policy"
dpkg_retry -i "$deb" >/dev/null
[ -f "$chromium_policy" ] || fail "the upgrade did not write the Chromium policy again"
/usr/bin/vorlentix-cli browser-policies off >/dev/null || fail "browser-policies off failed"
[ "$(policy_places)" = "$policies_before" ] || fail "browser-policies off left the policy places changed"
dpkg_retry -i "$deb" >/dev/null
[ "$(policy_places)" = "$policies_before" ] || fail "the upgrade wrote the policies the administrator turned off"
/usr/bin/vorlentix-cli browser-policies on >/dev/null || fail "browser-policies on failed"

dpkg_retry -r vorlentix >/dev/null
[ "$(policy_places)" = "$policies_before" ] || fail "removing the package left the browser policies changed"
[ ! -e /var/lib/vorlentix/browser-policies ] || fail "the removal kept the policies' choice"
[ ! -e /usr/bin/vorlentix-cli ] || fail "vorlentix-cli left after dpkg -r"
[ -f /var/lib/vorlentix/SiteList.dat ] || fail "dpkg -r deleted the site list (only purge may)"
cmp -s /etc/hosts "$hosts_before" || fail "removing the package changed /etc/hosts"
dpkg_retry --purge vorlentix >/dev/null
[ ! -e /var/lib/vorlentix ] || fail "dpkg --purge left /var/lib/vorlentix"
echo "== Package test passed"
