#!/usr/bin/env bash
# The Windows Installer package under Wine, in a fresh prefix of its own (a clean machine):
# msiexec /i /qn puts the programs and the Group Policy template under Program Files,
# installs and starts the keeper service, makes the Start-menu entry that asks for
# elevation; a newer package replaces it (one product left, the service running, the
# blocks kept); msiexec /x /qn leaves no program files and no service, the hosts file
# without the program's lines but with the user's, and no browser policy of ours.
#   scripts/test-msi-windows.sh build-folder     (a cross build with the "msi" target)
set -uo pipefail
build=$(realpath -m "${1:?the Windows build folder}")
msi=$(ls "$build"/packages/Vorlentix-*.msi 2>/dev/null | head -n 1)
[ -n "$msi" ] || { echo "no MSI in $build/packages (build the msi target)"; exit 1; }
stage=$build/packages/stage
root=$(cd "$(dirname "$0")/.." && pwd)

umask 022
export WINEPREFIX=$build/wineprefix-msi WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
scratch=$(mktemp -d)
# Only this prefix's server is ended, also when a check fails.
trap 'wineserver -k </dev/null >/dev/null 2>&1; [ -n "${VORLENTIX_KEEP_PREFIX:-}" ] || rm -rf "$WINEPREFIX" "$scratch"' EXIT
wineboot --init </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
# The server stays up between the steps: Wine ends services once no program is left.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Vorlentix"
hosts=$drive/windows/system32/drivers/etc/hosts
cli='C:\Program Files\Vorlentix\vorlentix-cli.exe'
service_key='HKLM\SYSTEM\CurrentControlSet\Services\VorlentixKeeper'
mkdir -p "$(dirname "$hosts")"
printf '# the user'"'"'s own line\r\n127.0.0.1       localhost\r\n10.0.0.5 nas\r\n127.0.0.1 before.example\r\n' >"$hosts"

keeper_state() { wine sc query VorlentixKeeper </dev/null 2>/dev/null | tr -d '\r' | awk '/STATE/ { print $4 }'; }
wait_for_keeper() {
  for _ in $(seq 60); do [ "$(keeper_state)" = RUNNING ] && return 0; sleep 0.5; done
  return 1
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
registered() { wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v DisplayName </dev/null >/dev/null 2>&1; }
msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1; }

# The browsers' policies: an administrator's own Edge policy, there before the program came.
policies='HKLM\Software\Policies'
reg_value() { wine reg query "$1" /v "$2" /reg:64 </dev/null 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { print $2, $3 }'; }
reg_key_exists() { wine reg query "$1" /reg:64 </dev/null >/dev/null 2>&1; }
wine reg add "$policies\Microsoft\Edge" /v HomepageLocation /t REG_SZ /d https://intranet.example/ /f /reg:64 \
  </dev/null >/dev/null 2>&1

wine_msi='Z:'${msi//\//\\}
# A folder asked for on the command line is not taken: the program goes into Program Files.
msiexec /i "$wine_msi" /qn INSTALLDIR='C:\Vorlentix' PROGRAMFOLDER='C:\Vorlentix'
check "msiexec /i $(basename "$msi") /qn exits with 0" test $? -eq 0
check "and puts nothing into a folder asked for on the command line" test ! -e "$drive/Vorlentix"
for file in vorlentix-cli.exe vorlentix-keeper.exe Vorlentix.exe policies/vorlentix.admx \
            policies/en-US/vorlentix.adml policies/ru-RU/vorlentix.adml; do
  check "$file under Program Files" test -f "$installed/$file"
done
check "the keeper service runs after the install" wait_for_keeper
check "Firefox's DNS over HTTPS off by policy" \
  test "$(reg_value "$policies\Mozilla\Firefox\DNSOverHTTPS" Enabled)" = "REG_DWORD 0x0"
check "and Chrome's" test "$(reg_value "$policies\Google\Chrome" DnsOverHttpsMode)" = "REG_SZ off"
service_config=$(wine reg query "$service_key" </dev/null 2>/dev/null | tr -d '\r')
check "the keeper starts with the system" grep -qE 'Start +REG_DWORD +0x2$' <<<"$service_config"
check "the keeper runs as LocalSystem" grep -qE 'ObjectName +REG_SZ +LocalSystem$' <<<"$service_config"
check "the keeper's path is quoted" \
  grep -qF 'ImagePath    REG_SZ    "C:\Program Files\Vorlentix\vorlentix-keeper.exe"' <<<"$service_config"
# The all-users Start menu, where Windows puts a per-machine package's entry. Wine's
# installer gives ProgramMenuFolder the installing user's folder whatever ALLUSERS says (a
# known gap of Wine's msi.dll): there it is accepted, and said.
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorlentix.lnk"
user_link="$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vorlentix.lnk"
if [ ! -e "$link" ] && [ -e "$user_link" ]; then
  echo "      (Wine: the entry is in the installing user's Start menu, not the all-users one)"
  link=$user_link
fi
check "Start-menu entry" test -f "$link"
# A shell link starts with its header size 0x4C; LinkFlags at 0x14 holds SLDF_RUNAS_USER
# (0x2000), bit 0x20 of byte 0x15.
header=$(od -An -tu1 -N1 "$link" 2>/dev/null | tr -d ' ')
flags=$(od -An -tu1 -j21 -N1 "$link" 2>/dev/null | tr -d ' ')
check "the Start-menu entry is a shell link that runs the program as administrator" \
  test "$header" = 76 -a $(( ${flags:-0} & 0x20 )) -ne 0
# The keeper's step refuses a file that is not a shell link and leaves it as it was.
printf 'not a link\r\n' >"$scratch/not-a-link.lnk"
wine "$installed/vorlentix-keeper.exe" --elevated-shortcut "Z:${scratch//\//\\}\\not-a-link.lnk" </dev/null >/dev/null 2>&1
check "the elevation step refuses a file that is no shell link" \
  test $? -eq 1 -a "$(cat "$scratch/not-a-link.lnk")" = $'not a link\r'
old_code=$(product_code "$msi")
check "registered in the list of programs ($old_code)" registered "$old_code"

added=$(wine "$cli" add blocked.example </dev/null 2>&1 | tr -d "\r")
check "the installed tool blocks a site ($added)" grep -q '^127\.0\.0\.1 blocked\.example' "$hosts"

# A newer package, the same programs with the next build number, replaces this one.
version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')
newer_version=${version%.*}.$(( ${version##*.} + 1 ))
newer=$scratch/Vorlentix-newer.msi
(cd "$stage" && wixl -a x64 -D Version="$newer_version" -o "$newer" "$root/packaging/windows/vorlentix.wxs") \
  >/dev/null 2>&1
check "a newer package ($newer_version) is made" test -f "$newer"
msiexec /i "Z:${newer//\//\\}" /qn
check "and installs over the older one with 0" test $? -eq 0
new_code=$(product_code "$newer")
check "the newer product is registered" registered "$new_code"
check "and the older one no more" bash -c "$(declare -f registered); ! registered '$old_code'"
check "the keeper runs after the upgrade" wait_for_keeper
check "the block stays through the upgrade" grep -q '^127\.0\.0\.1 blocked\.example' "$hosts"
check "and so does the list" grep -q '^blocked\.example=' "$installed/SiteList.dat"

# A locked block: the administrator's removal lifts it with the program.
locked=$(wine "$cli" add locked.example --until "$(date -d '+10 min' +%Y-%m-%dT%H:%M)" --lock </dev/null 2>&1 | tr -d "\r")
check "a locked block before the removal ($locked)" grep -q '^127\.0\.0\.1 locked\.example' "$hosts"

msiexec /x "$new_code" /qn
check "msiexec /x /qn exits with 0" test $? -eq 0
left=$(cd "$installed" 2>/dev/null && find . -type f | sort | tr '\n' ' ')
check "no program files left (left: ${left:-nothing})" bash -c "[ -z '$left' ] || [ '$left' = './SiteList.dat ' ]"
query=$(wine sc query VorlentixKeeper </dev/null 2>&1)
check "no keeper service (sc query does not know it)" test -z "$(grep STATE <<<"$query")"
wine reg query "$service_key" </dev/null >/dev/null 2>&1
check "and no service key" test $? -ne 0
check "no Start-menu entry" test ! -e "$link"
check "not in the list of programs" bash -c "$(declare -f registered); ! registered '$new_code'"
check "the hosts file lost the program's lines, the locked one too" bash -c "! grep -qiE 'blocked\.example|locked\.example|Vorlentix' '$hosts'"
check "and kept the user's" grep -q '^10\.0\.0\.5 nas' "$hosts"
check "and the localhost line" grep -q '^127\.0\.0\.1       localhost' "$hosts"
check "and the block the file held before" grep -q '^127\.0\.0\.1 before\.example' "$hosts"
none_of_ours() {
  local key
  for key in Mozilla Google Chromium BraveSoftware; do
    reg_key_exists "$policies\\$key" && return 1
  done
  return 0
}
check "the browser policies of ours are gone, and the keys they were in" none_of_ours
check "and Edge's key holds the administrator's value alone" \
  test "$(reg_value "$policies\Microsoft\Edge" HomepageLocation)" = "REG_SZ https://intranet.example/" \
  -a -z "$(reg_value "$policies\Microsoft\Edge" DnsOverHttpsMode)"
check "and no record of them or of the package" bash -c "! wine reg query 'HKLM\Software\Vorlentix' /reg:64 </dev/null >/dev/null 2>&1"

hosts_after_uninstall=$(cat "$hosts")

# The older package over a newer one is refused. On a fresh install of the newer: Wine's
# installer, removing the replaced package, drops the whole upgrade-code entry, the newer
# package's too, so after an upgrade under Wine the newer one is no longer found by it
# (Windows removes only the replaced package's entry).
msiexec /i "Z:${newer//\//\\}" /qn
msiexec /i "$wine_msi" /qn
check "the older package over a newer one is refused" test $? -ne 0
check "and the newer stays" registered "$new_code"
msiexec /x "$new_code" /qn

if ((failures)); then
  echo "hosts file after uninstall:"; sed 's/^/    /' <<<"$hosts_after_uninstall"
  exit 1
fi
echo "== MSI test passed ($(stat -c %s "$msi") bytes: $(basename "$msi"))"
