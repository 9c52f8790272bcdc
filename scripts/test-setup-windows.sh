#!/usr/bin/env bash
# The Windows setup program under Wine, in a fresh Wine prefix of its own (a clean
# machine): silent install, the installed tool starts and blocks a site, the entry in the
# list of programs, then silent uninstall: no program files left, the hosts file without
# the program's lines but with the user's.
#   scripts/test-setup-windows.sh build-folder     (a cross build with the "setup" target)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:?the Windows build folder}")
setup=$(ls "$build"/packages/Vorlentix-*-setup.exe 2>/dev/null | head -n 1)
[ -n "$setup" ] || { echo "no setup program in $build/packages (build the setup target)"; exit 1; }

export WINEPREFIX=$build/wineprefix-setup WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
# Only this prefix's server is ended, also when a check fails.
trap 'wineserver -k </dev/null >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
wineboot --init </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Vorlentix"
hosts=$drive/windows/system32/drivers/etc/hosts
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlentix'
cli='C:\Program Files\Vorlentix\vorlentix-cli.exe'
mkdir -p "$(dirname "$hosts")"
# A block the file held before the program came stays after uninstalling.
printf '# the user'"'"'s own line\r\n127.0.0.1       localhost\r\n10.0.0.5 nas\r\n127.0.0.1 before.example\r\n' >"$hosts"

wine "$setup" /S </dev/null >/dev/null 2>&1
check "silent install exits with 0" test $? -eq 0
check "vorlentix-cli.exe under Program Files" test -f "$installed/vorlentix-cli.exe"
check "uninstaller under Program Files" test -f "$installed/uninstall.exe"
if [ -f "$build/bin/Vorlentix.exe" ] || [ -f "$installed/Vorlentix.exe" ]; then
  check "Vorlentix.exe under Program Files" test -f "$installed/Vorlentix.exe"
  check "Start-menu entry" test -f "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorlentix.lnk"
fi
wine reg query "$uninstall_key" /v UninstallString </dev/null 2>/dev/null | grep -qi 'uninstall.exe'
check "registered in the list of programs" test "${PIPESTATUS[0]}" -eq 0

version=$(wine "$cli" --version </dev/null 2>/dev/null | tr -d '\r')
check "the installed vorlentix-cli starts ($version)" test "$version" = "vorlentix-cli 1.1"
wine "$cli" add blocked.example </dev/null >/dev/null 2>&1
check "the installed tool blocks a site" grep -q '^127\.0\.0\.1 blocked\.example' "$hosts"

# The installed program starts: its window shows on a virtual display of this test's own.
program='C:\Program Files\Vorlentix\Vorlentix.exe'
probe_exe=$build/bin/win32_window_probe.exe
if [ -f "$installed/Vorlentix.exe" ] && [ -f "$probe_exe" ] && command -v Xvfb >/dev/null; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$display_file")"
  # The prefix's desktop process started without a display: begin again with one.
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  # A server that answers nothing: the start must not depend on the maker's server.
  VORLENTIX_SERVER=http://127.0.0.1:9 wine "$program" </dev/null >/dev/null 2>&1 &
  started=1
  for _ in $(seq 60); do
    [ "$(wine "$probe_exe" caption 2>/dev/null | tr -d '\r')" = "Vorlentix 1.1" ] && { started=0; break; }
    sleep 0.5
  done
  check "the installed Vorlentix.exe starts and shows its window" test $started -eq 0
  # Ends what this test started: the prefix's programs, then the display.
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -p </dev/null >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  rm -f "$display_file"
  unset DISPLAY
fi

# The uninstaller copies itself to the temporary folder and returns at once: wait for it.
wine "$installed/uninstall.exe" /S </dev/null >/dev/null 2>&1
for _ in $(seq 120); do
  [ -e "$installed" ] || break
  sleep 0.5
done
check "silent uninstall leaves no program files" test ! -e "$installed"
check "and no Start-menu entry" test ! -e "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorlentix.lnk"
wine reg query "$uninstall_key" </dev/null >/dev/null 2>&1
check "and no entry in the list of programs" test $? -ne 0
check "the hosts file lost the program's lines" bash -c "! grep -qiE 'blocked\.example|Vorlentix' '$hosts'"
check "and kept the user's" grep -q '^10\.0\.0\.5 nas' "$hosts"
check "and the localhost line" grep -q '^127\.0\.0\.1       localhost' "$hosts"
check "and the block the file held before" grep -q '^127\.0\.0\.1 before\.example' "$hosts"

if ((failures)); then
  echo "hosts file after uninstall:"; sed 's/^/    /' "$hosts"
  exit 1
fi
echo "== Setup test passed ($(stat -c %s "$setup") bytes: $(basename "$setup"))"
