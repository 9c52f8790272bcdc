#!/usr/bin/env bash
# The Windows setup program under Wine, in a fresh Wine prefix of its own (a clean
# machine): silent install, the installed tool starts and blocks a site, the entry in the
# list of programs, the Start-menu entry that asks for elevation, the keeper service
# (running, started again with the system, a temporary block's line gone at its end with
# no window, on scratch folders given by the test variables), a second install over the
# first, a locked block (its line taken out by hand comes back, the tool's remove refused),
# then silent uninstall (which lifts the lock): no program files and no service left, the hosts file
# without the program's lines but with the user's. The installed window runs beside the
# keeper (a line added by hand stays, the window writes nothing at its minute tick), is
# closed by a second install, and, hidden to the tray, by the uninstaller, after which no
# program line comes back.
#   scripts/test-setup-windows.sh build-folder     (a cross build with the "setup" target)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:?the Windows build folder}")
setup=$(ls "$build"/packages/Vorlentix-*-setup.exe 2>/dev/null | head -n 1)
[ -n "$setup" ] || { echo "no setup program in $build/packages (build the setup target)"; exit 1; }

# Files made here are not every user's to write (Wine shows "other" write as Everyone's,
# and the keeper refuses to start beside such a list).
umask 022
export WINEPREFIX=$build/wineprefix-setup WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
# The keeper's scratch folders: its Windows directory and program folder in test builds.
scratch=$(mktemp -d)
# Only this prefix's server is ended, also when a check fails.
xvfb_pid=
trap 'wineserver -k </dev/null >/dev/null 2>&1; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$WINEPREFIX" "$scratch"' EXIT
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

mkdir -p "$scratch/Windows/system32/drivers/etc" "$scratch/Program"
printf '127.0.0.1       localhost\r\n' >"$scratch/Windows/system32/drivers/etc/hosts"
keeper_hosts=$scratch/Windows/system32/drivers/etc/hosts
keeper_vars=(VORLENTIX_WINDIR="Z:${scratch//\//\\}\\Windows" VORLENTIX_PROGRAM_DIR="Z:${scratch//\//\\}\\Program\\")
service_key='HKLM\SYSTEM\CurrentControlSet\Services\VorlentixKeeper'
keeper_state() { wine sc query VorlentixKeeper </dev/null 2>/dev/null | tr -d '\r' | awk '/STATE/ { print $4 }'; }
wait_for_keeper() {
  for _ in $(seq 60); do [ "$(keeper_state)" = RUNNING ] && return 0; sleep 0.5; done
  return 1
}

# A test build's setup hands the test variables of its environment on to the keeper.
env "${keeper_vars[@]}" wine "$setup" /S </dev/null >/dev/null 2>&1
check "silent install exits with 0" test $? -eq 0
check "vorlentix-cli.exe under Program Files" test -f "$installed/vorlentix-cli.exe"
check "uninstaller under Program Files" test -f "$installed/uninstall.exe"
if [ -f "$build/bin/Vorlentix.exe" ] || [ -f "$installed/Vorlentix.exe" ]; then
  check "Vorlentix.exe under Program Files" test -f "$installed/Vorlentix.exe"
  link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorlentix.lnk"
  check "Start-menu entry" test -f "$link"
  # A shell link starts with its header size 0x4C; LinkFlags at 0x14 holds SLDF_RUNAS_USER
  # (0x2000), bit 0x20 of byte 0x15.
  header=$(od -An -tu1 -N1 "$link" 2>/dev/null | tr -d ' ')
  flags=$(od -An -tu1 -j21 -N1 "$link" 2>/dev/null | tr -d ' ')
  check "the Start-menu entry is a shell link that runs the program as administrator" \
    test "$header" = 76 -a $(( ${flags:-0} & 0x20 )) -ne 0
fi
check "vorlentix-keeper.exe under Program Files" test -f "$installed/vorlentix-keeper.exe"
check "the keeper service runs after the install" wait_for_keeper
service_config=$(wine reg query "$service_key" </dev/null 2>/dev/null | tr -d '\r')
check "the keeper starts with the system" grep -qE 'Start +REG_DWORD +0x2$' <<<"$service_config"
check "the keeper runs as LocalSystem" grep -qE 'ObjectName +REG_SZ +LocalSystem$' <<<"$service_config"
check "the keeper's path is quoted" \
  grep -qF 'ImagePath    REG_SZ    "C:\Program Files\Vorlentix\vorlentix-keeper.exe"' <<<"$service_config"
wine reg query "$uninstall_key" /v UninstallString </dev/null 2>/dev/null | grep -qi 'uninstall.exe'
check "registered in the list of programs" test "${PIPESTATUS[0]}" -eq 0

version=$(wine "$cli" --version </dev/null 2>/dev/null | tr -d '\r')
check "the installed vorlentix-cli starts ($version)" test "$version" = "vorlentix-cli 1.1"
wine "$cli" add blocked.example </dev/null >/dev/null 2>&1
check "the installed tool blocks a site" grep -q '^127\.0\.0\.1 blocked\.example' "$hosts"

# The installed program starts: its window shows on a virtual display of this test's own,
# which stays up until the program has been uninstalled.
program='C:\Program Files\Vorlentix\Vorlentix.exe'
probe_exe=$build/bin/win32_window_probe.exe
# A display of the test's own for the windows; the prefix's desktop process, started
# without one, begins again with it.
start_display() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  wineserver -k </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
}

with_window=0
if [ -f "$installed/Vorlentix.exe" ] && [ -f "$probe_exe" ] && command -v Xvfb >/dev/null; then
  with_window=1
  start_display
fi
probe() { wine "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
window_up() { [ "$(probe caption)" = "Vorlentix 1.1" ]; }
# Whether a Vorlentix.exe of this test's own prefix still runs (other prefixes' are not ours).
program_runs() {
  local pid
  for pid in $(pgrep -f 'Vorlentix\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
program_ended() { ! program_runs && ! window_up; }
# start_window [VAR=VALUE...]: the installed program, with a server that answers nothing (the
# start must not depend on the maker's server); true once its window is there.
start_window() {
  env "$@" VORLENTIX_SERVER=http://127.0.0.1:9 wine "$program" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 60); do window_up && return 0; sleep 0.5; done
  return 1
}
# Until the program has ended, up to 20 s: its window gone and its process too.
wait_program_gone() {
  for _ in $(seq 40); do
    ! window_up && ! program_runs && return 0
    sleep 0.5
  done
  return 1
}
if ((with_window)); then
  check "the installed Vorlentix.exe starts and shows its window" start_window
  probe exit
  check "and ends on \"Выход\"" wait_program_gone
fi

# The system starts again (the prefix's server and its services): the keeper with it.
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
check "the keeper starts again with the system" wait_for_keeper

# The window, when there is one, shows some 15 to 40 s into a minute, so its minute ticks fall in
# the middle of minutes while the keeper writes just after whole ones.
if ((with_window)); then
  while second=$((10#$(date +%S))); [ "$second" -lt 12 ] || [ "$second" -gt 32 ]; do sleep 1; done
fi
# A temporary block ending at a whole minute 75 to 135 s ahead, added by the installed tool,
# and a weekly block for the minute before it, so the one wait shows the weekly block's
# start and end too; no window runs: the keeper alone writes the lines in and out. The
# prefix's server stays up (wineserver -p above) for as long as the keeper is waited for:
# Wine ends services once no ordinary program is left, unless the server persists.
end=$(( ($(date +%s) + 75 + 59) / 60 * 60 ))
start=$((end - 60))
until_text=$(date -d "@$end" '+%d.%m.%Y %H:%M')
weekly="$(LC_ALL=C date -d "@$start" '+%a %H:%M')-$(date -d "@$end" '+%H:%M')"
env "${keeper_vars[@]}" LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 \
  wine "$cli" add ends.example --until "$until_text" </dev/null >/dev/null 2>&1
check "the installed tool blocks a site until $until_text" grep -q '^127\.0\.0\.1 ends\.example' "$keeper_hosts"
env "${keeper_vars[@]}" LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 \
  wine "$cli" add weekly.example --weekly "$weekly" --no-www </dev/null >/dev/null 2>&1
check "the installed tool stores a weekly block ($weekly)" \
  grep -q '^weekly\.example=weekly [01]\{7\} ' "$scratch/Program/SiteList.dat"
if [ "$(date +%s)" -lt $((start - 1)) ]; then
  check "which does not block before its hours" bash -c "! grep -q 'weekly\.example' '$keeper_hosts'"
fi
# The window over the keeper's files (the tool refuses to write beside a running window, so
# it starts after the tool's writes); a line added by hand while the block pends.
window_runs=0
if ((with_window)); then
  check "the installed window starts beside the keeper" start_window "${keeper_vars[@]}" && window_runs=1
  printf '127.0.0.1 handmade.example\r\n' >>"$keeper_hosts"
fi
gone= weekly_in= weekly_out=
changes=() last_content=$(cat "$keeper_hosts" 2>/dev/null)
# With the window, a minute past the end: a tick of the window's comes after the keeper's write.
until_time=$((end + 60))
((window_runs)) && until_time=$((end + 65))
while [ "$(date +%s)" -lt "$until_time" ]; do
  # Read once: a file caught in the middle of its swap is no answer.
  content=$(cat "$keeper_hosts" 2>/dev/null)
  if grep -q localhost <<<"$content"; then
    if [ "$content" != "$last_content" ]; then
      changes+=("$(date +%S.%N | cut -c1-5)")
      last_content=$content
    fi
    now=$(date +%s.%N)
    if grep -q 'weekly\.example' <<<"$content"; then
      [ -n "$weekly_in" ] || weekly_in=$now
    elif [ -n "$weekly_in" ] && [ -z "$weekly_out" ]; then
      weekly_out=$now
    fi
    [ -z "$gone" ] && ! grep -q 'ends\.example' <<<"$content" && gone=$now
    [ -n "$gone" ] && [ -n "$weekly_out" ] && ((!window_runs)) && break
  fi
  sleep 0.1
done
if [ -n "$gone" ]; then
  late=$(awk -v a="$end" -v b="$gone" 'BEGIN { printf "%.2f", b - a }')
  echo "      the block's line left the hosts file $late s after its end"
  check "the line left at the block's end, not before" awk -v l="$late" 'BEGIN { exit !(l >= -0.05) }'
  check "and on time, with no window (within 30 s)" awk -v l="$late" 'BEGIN { exit !(l < 30) }'
else
  fail "the block's line is still in the hosts file a minute after its end"
fi
if [ -n "$weekly_in" ] && [ -n "$weekly_out" ]; then
  early=$(awk -v a="$start" -v b="$weekly_in" 'BEGIN { printf "%.2f", b - a }')
  late=$(awk -v a="$end" -v b="$weekly_out" 'BEGIN { printf "%.2f", b - a }')
  echo "      the weekly block's line came $early s after its start and left $late s after its end"
  check "the weekly line came at its start, not before, within 30 s" \
    awk -v l="$early" 'BEGIN { exit !(l >= -0.05 && l < 30) }'
  check "and left at its end, not before, within 30 s" awk -v l="$late" 'BEGIN { exit !(l >= -0.05 && l < 30) }'
else
  fail "the weekly block's line did not come and go (in: ${weekly_in:-never}, out: ${weekly_out:-never})"
fi
check "the keeper kept the row in the list" grep -q '^ends\.example=' "$scratch/Program/SiteList.dat"
if ((window_runs)); then
  check "the line added by hand is still there after the block's end" \
    grep -q '^127\.0\.0\.1 handmade\.example' "$keeper_hosts"
  # The keeper writes within a second or two after a whole minute (it prints how late above);
  # anything else would be the window's tick.
  echo "      the hosts file changed at these seconds of their minutes: ${changes[*]:-none}"
  at_whole_minutes() {
    local second
    for second in "${changes[@]}"; do
      awk -v s="$second" 'BEGIN { exit !(s < 5 || s >= 59) }' || return 1
    done
  }
  check "the window wrote nothing at its minute ticks while the keeper ran" at_whole_minutes
fi
check "and the localhost line" grep -q '^127\.0\.0\.1       localhost' "$keeper_hosts"

# A second install over the first stops the running keeper, replaces it and starts it again,
# and first ends the running window, hidden to the tray.
if ((window_runs)); then
  probe close
  for _ in $(seq 20); do [ "$(probe visible)" = 0 ] && break; sleep 0.5; done
  check "the window hides to the tray" test "$(probe visible)" = 0
fi
env "${keeper_vars[@]}" wine "$setup" /S </dev/null >/dev/null 2>&1
check "a second install over the first exits with 0" test $? -eq 0
((window_runs)) && check "and ended the running program first" program_ended
check "and the keeper runs again" wait_for_keeper

# A locked block (the tool's --lock) on the keeper's files, no window running: the line
# taken out by hand with sed -i comes back (the keeper watches the hosts file's folder; it
# prints how late), the tool's remove is refused with the end and the line stays. The
# uninstall below lifts the lock (--lift-locks before the lines go).
lock_until=$(date -d '+10 min' '+%d.%m.%Y %H:%M')
env "${keeper_vars[@]}" LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 \
  wine "$cli" add locked.example --until "$lock_until" --lock --no-www </dev/null >"$scratch/lock.out" 2>&1
check "the installed tool locks a block until $lock_until ($(tr -d '\r' <"$scratch/lock.out" | head -c 200))" \
  grep -q '^127\.0\.0\.1 locked\.example' "$keeper_hosts"
sed -i '/locked\.example/d' "$keeper_hosts"
taken_out=$(date +%s.%N) back=
for _ in $(seq 300); do
  if grep -q '^127\.0\.0\.1 locked\.example' "$keeper_hosts" 2>/dev/null; then back=$(date +%s.%N); break; fi
  sleep 0.05
done
if [ -n "$back" ]; then
  echo "      the locked line was back $(awk -v a="$taken_out" -v b="$back" 'BEGIN { printf "%.2f", b - a }') s after sed -i took it out"
  pass "the locked line taken out by hand comes back"
else
  fail "the locked line taken out by hand did not come back within 15 s"
fi
env "${keeper_vars[@]}" LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 \
  wine "$cli" remove locked.example </dev/null >"$scratch/remove.out" 2>&1
removed=$?
check "the tool's remove of the locked block is refused ($(tr -d '\r' <"$scratch/remove.out" | head -c 240))" \
  test $removed -ne 0
check "with its end in the reason" grep -qF "$lock_until" "$scratch/remove.out"
check "and the locked line stays" grep -q '^127\.0\.0\.1 locked\.example' "$keeper_hosts"

# The window over the installed program's own files, with a temporary block pending, hidden
# to the tray: the uninstaller ends it, and nothing puts the program's lines back.
if ((with_window)); then
  LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 wine "$cli" add pending.example --until "$(date -d '+10 min' '+%d.%m.%Y %H:%M')" \
    </dev/null >/dev/null 2>&1
  check "a temporary block for the uninstall" grep -q '^127\.0\.0\.1 pending\.example' "$hosts"
  check "the window starts over the installed files" start_window && window_runs=1
  probe close
  for _ in $(seq 20); do [ "$(probe visible)" = 0 ] && break; sleep 0.5; done
  check "and hides to the tray" test "$(probe visible)" = 0
fi

# The uninstaller copies itself to the temporary folder and returns at once: wait for it.
wine "$installed/uninstall.exe" /S </dev/null >/dev/null 2>&1
for _ in $(seq 120); do
  [ -e "$installed/uninstall.exe" ] || break
  sleep 0.5
done
check "silent uninstall leaves no program files, only the list of sites" \
  test "$(ls -A "$installed" 2>/dev/null)" = SiteList.dat
check "and the list still holds its sites" grep -q '^blocked\.example=' "$installed/SiteList.dat"
if ((with_window)); then
  check "the uninstaller ended the program in the tray" wait_program_gone
  # Past a whole minute: a window left running would have written at its minute tick. The
  # process is gone already, so nothing is left that could; VORLENTIX_TEST_AFTER_UNINSTALL
  # watches longer (120 gives the two minutes a user would wait).
  came_back= watch_for=${VORLENTIX_TEST_AFTER_UNINSTALL:-65}
  for _ in $(seq "$watch_for"); do
    grep -qiE 'blocked\.example|pending\.example|Vorlentix' "$hosts" && { came_back=1; break; }
    sleep 1
  done
  check "no program line came back in the next $watch_for s" test -z "$came_back"
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  unset DISPLAY
fi
check "and no Start-menu entry" test ! -e "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorlentix.lnk"
wine reg query "$uninstall_key" </dev/null >/dev/null 2>&1
check "and no entry in the list of programs" test $? -ne 0
query=$(wine sc query VorlentixKeeper </dev/null 2>&1)
check "and no keeper service (sc query does not know it)" test $? -ne 0 -a -z "$(grep STATE <<<"$query")"
wine reg query "$service_key" </dev/null >/dev/null 2>&1
check "and no service key" test $? -ne 0
check "the hosts file lost the program's lines" bash -c "! grep -qiE 'blocked\.example|Vorlentix' '$hosts'"
check "and kept the user's" grep -q '^10\.0\.0\.5 nas' "$hosts"
check "and the localhost line" grep -q '^127\.0\.0\.1       localhost' "$hosts"
check "and the block the file held before" grep -q '^127\.0\.0\.1 before\.example' "$hosts"

hosts_after_uninstall=$(cat "$hosts")

# Once more, with the keeper's file gone before the uninstall: its entry still goes.
wine "$setup" /S </dev/null >/dev/null 2>&1
check "a new install runs the keeper" wait_for_keeper
wine "$installed/vorlentix-keeper.exe" --stop </dev/null >/dev/null 2>&1
rm -f "$installed/vorlentix-keeper.exe"
wine "$installed/uninstall.exe" /S </dev/null >/dev/null 2>&1
for _ in $(seq 120); do
  [ -e "$installed/uninstall.exe" ] || break
  sleep 0.5
done
check "uninstall without the keeper's file leaves no program files" \
  test "$(ls -A "$installed" 2>/dev/null)" = SiteList.dat
query=$(wine sc query VorlentixKeeper </dev/null 2>&1)
check "and no keeper service" test $? -ne 0 -a -z "$(grep STATE <<<"$query")"

# Into a folder of its own choosing (/D=) that every user may write, as one made under a
# drive's root is. A DLL planted there would be loaded into the LocalSystem service (Wine
# loads it too): such a folder is refused and nothing is installed. Without it the setup
# makes the folder and what is in it the administrators' before it puts the program there.
# Wine keeps a file's access list as its Unix permission bits, Everyone's write as "other"
# write: that is what is read here, and what the keeper reads through GetNamedSecurityInfoW
# when it starts.
other=$drive/Vorlentix
mkdir -p "$other/old"
printf 'MZ planted\r\n' >"$other/version.dll"
printf 'a note\r\n' >"$other/old/notes.txt"
chmod 0777 "$other" "$other/old"
chmod 0666 "$other/old/notes.txt"
env "${keeper_vars[@]}" wine "$setup" /S '/D=C:\Vorlentix' </dev/null >/dev/null 2>&1
check "a folder with a planted DLL is refused (exit code 2)" test $? -eq 2
check "and nothing is installed there" test ! -e "$other/vorlentix-keeper.exe"
rm "$other/version.dll"
# No write for "other": what Wine shows as no write for Everyone.
closed() { [ $(( 0$(stat -c %a "$1") & 2 )) -eq 0 ]; }
env "${keeper_vars[@]}" wine "$setup" /S '/D=C:\Vorlentix' </dev/null >/dev/null 2>&1
check "an install into C:\\Vorlentix exits with 0" test $? -eq 0
check "and puts the program there" test -f "$other/vorlentix-keeper.exe"
check "the folder is no longer writable by every user" closed "$other"
check "nor what it held before" bash -c "$(declare -f closed); closed '$other/old' && closed '$other/old/notes.txt'"
for file in "$other"/*.exe; do
  check "nor $(basename "$file")" closed "$file"
done
check "the keeper from the secured folder runs" wait_for_keeper
# Opened to every user afterwards: the keeper refuses to start there (and says why in the
# event log, which Wine only prints), and starts again once the folder is closed.
install_keeper() {
  env "${keeper_vars[@]}" wine 'C:\Vorlentix\vorlentix-keeper.exe' --install </dev/null >"$scratch/install.out" 2>&1
}
chmod o+w "$other"
install_keeper
started=$?
check "the keeper does not start from a folder every user may write ($(tr -d '\r' <"$scratch/install.out"))" \
  test $started -ne 0 -a "$(keeper_state)" = STOPPED
chmod o-w "$other"
install_keeper
check "it starts again once the folder is the administrators'" wait_for_keeper
env "${keeper_vars[@]}" wine 'C:\Vorlentix\vorlentix-cli.exe' add listed.example </dev/null >/dev/null 2>&1
chmod o+w "$scratch/Program/SiteList.dat"
install_keeper
started=$?
check "nor beside a list every user may write" test $started -ne 0 -a "$(keeper_state)" = STOPPED
chmod o-w "$scratch/Program/SiteList.dat"
wine 'C:\Vorlentix\uninstall.exe' /S </dev/null >/dev/null 2>&1
for _ in $(seq 120); do
  [ -e "$other/vorlentix-keeper.exe" ] || break
  sleep 0.5
done
check "its uninstall leaves no program files there" test ! -e "$other/vorlentix-keeper.exe"

# The uninstaller's own pages, on a display of the test's own: «Удалить список сайтов» is
# there, unticked; ticked, the list goes with the program and the folder with it.
if ((with_window)); then
  wine "$setup" /S </dev/null >/dev/null 2>&1
  wine "$cli" add listed.example </dev/null >/dev/null 2>&1
  start_display
  box='Удалить &список сайтов'
  ticked() { [ "$(LC_ALL=ru_RU.UTF-8 probe checked "$box")" = "$1" ]; }
  wine "$installed/uninstall.exe" </dev/null >/dev/null 2>&1 &
  # The buttons are pressed as a screen reader would, by their text (NSIS's Russian words);
  # the uninstaller copies itself away first and takes a while to show.
  paged=1
  for _ in $(seq 120); do LC_ALL=ru_RU.UTF-8 probe click '&Далее >' && { paged=0; break; }; sleep 0.5; done
  if ((paged == 0)); then
    for _ in $(seq 20); do ticked 0 && break; sleep 0.5; done
    check "the uninstaller's page has «Удалить список сайтов», unticked" ticked 0
    LC_ALL=ru_RU.UTF-8 probe click "$box"
    for _ in $(seq 20); do ticked 1 && break; sleep 0.5; done
    LC_ALL=ru_RU.UTF-8 probe click 'Уд&алить'
    for _ in $(seq 120); do [ -e "$installed" ] || break; sleep 0.5; done
    check "ticked, the list goes too and no folder is left" test ! -e "$installed"
  else
    fail "the uninstaller showed no page"
  fi
  wineserver -k </dev/null >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  unset DISPLAY
fi

if ((failures)); then
  echo "hosts file after uninstall:"; sed 's/^/    /' <<<"$hosts_after_uninstall"
  exit 1
fi
echo "== Setup test passed ($(stat -c %s "$setup") bytes: $(basename "$setup"))"
