#!/usr/bin/env bash
# vorlentix-cli.exe under Wine against a temporary Windows directory (VORLENTIX_WINDIR) and
# program directory (VORLENTIX_PROGRAM_DIR): add, list, apply, clear, a read-only hosts
# file, the older hosts location. Files must come out in the ANSI code page with CR LF.
# Usage: cli_windows_test.sh EMULATOR vorlentix-cli.exe
set -uo pipefail
emulator=$1
cli=$2

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

# Wine's Z: drive is the Linux root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The program's home locale: ANSI code page 1251, dates as 31.12.2099 23:59.
export LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8
windir=$work/Windows
progdir=$work/Program
etc=$windir/system32/drivers/etc
mkdir -p "$etc" "$progdir"
export VORLENTIX_WINDIR VORLENTIX_PROGRAM_DIR
VORLENTIX_WINDIR=$(windows_path "$windir")
VORLENTIX_PROGRAM_DIR=$(windows_path "$progdir")
printf '# the user'"'"'s own line\r\n127.0.0.1       localhost\r\n10.0.0.5 nas\r\n' > "$etc/hosts"

out=$work/out.txt
err=$work/err.txt
# run EXPECTED-EXIT-CODE ARGS...
run() {
  local expected=$1
  shift
  "$emulator" "$cli" "$@" >"$out" 2>"$err" </dev/null
  local code=$?
  if [ "$code" -ne "$expected" ]; then
    fail "vorlentix-cli $* exited with $code, expected $expected"
    sed 's/^/    out: /' "$out"
    sed 's/^/    err: /' "$err"
    return 1
  fi
  pass "vorlentix-cli $* -> $code"
}

# Every line ends with CR LF: no lone LF, no lone CR, and a CR LF at the end.
crlf_only() {
  local file=$1
  [ -s "$file" ] || return 0
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || return 1
  ! LC_ALL=C grep -qav $'\r$' "$file" || return 1 # a line without CR before its LF
  ! LC_ALL=C grep -qa $'\r.' "$file"               # a CR inside a line
}
check_crlf() {
  if crlf_only "$1"; then pass "$2 has CR LF line ends only"; else fail "$2 has other line ends"; od -c "$1" | head -20; fi
}
contains() { # FILE BYTES-AS-PRINTF-FORMAT
  LC_ALL=C grep -qF -- "$(printf "$2")" "$1"
}
count_of() { # FILE LINE (without line end): how many lines are exactly that
  LC_ALL=C grep -cax -- "$2"$'\r' "$1"
}
only_files() { # DIR NAMES...: the folder holds exactly these files
  local dir=$1
  shift
  local actual expected
  actual=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
  expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$actual" = "$expected" ] && pass "$dir holds: $expected" || fail "$dir holds: $actual, expected: $expected"
}

# --- usage and refusals -------------------------------------------------------------------
run 2
run 2 frobnicate
run 1 remove not-in-the-list.example

# --- add and apply --------------------------------------------------------------------------
run 0 add example.com
run 0 add temp.example --until "31.12.2099 23:59"
run 0 add off.example --off
run 0 add "пример.рф"

hosts=$etc/hosts
sitelist=$progdir/SiteList.dat
[ -f "$sitelist" ] && pass "SiteList.dat written" || fail "no SiteList.dat in the program directory"
check_crlf "$sitelist" SiteList.dat
check_crlf "$hosts" "hosts"
contains "$hosts" '127.0.0.1 example.com\r\n' && pass "hosts blocks example.com" || fail "hosts lacks example.com"
contains "$hosts" '127.0.0.1 temp.example\r\n' && pass "hosts blocks the pending temporary entry" || fail "hosts lacks temp.example"
contains "$hosts" 'off.example' && fail "hosts blocks a switched-off entry" || pass "switched-off entry has no line"
# "пример.рф" in its ASCII form, which no code page can lose.
contains "$hosts" '127.0.0.1 xn--e1afmkfd.xn--p1ai\r\n' && pass "Unicode site written in its ASCII form" \
  || { fail "Unicode site not in its ASCII form"; LC_ALL=C grep -a '127.0.0.1' "$hosts" | od -c | head; }
contains "$sitelist" 'xn--e1afmkfd.xn--p1ai=hosts\r\n' && pass "SiteList.dat holds the site in its ASCII form" \
  || fail "SiteList.dat lacks the site in its ASCII form"
contains "$hosts" "# the user's own line\r\n" && contains "$hosts" '10.0.0.5 nas\r\n' \
  && pass "foreign lines kept" || fail "foreign lines lost"
[ -f "$etc/hosts.vorlentix.bak" ] && pass "backup of the foreign hosts file kept" || fail "no hosts.vorlentix.bak"
only_files "$etc" hosts hosts.vorlentix.bak
only_files "$progdir" SiteList.dat vorlentix-writer.lock

# --- list ----------------------------------------------------------------------------------
run 0 list
LC_ALL=C grep -q '^\[x\] example.com' "$out" && pass "list shows example.com enabled" || fail "list: example.com"
LC_ALL=C grep -q '^\[ \] off.example' "$out" && pass "list shows off.example disabled" || fail "list: off.example"
LC_ALL=C grep -q '^\[x\] temp.example.31.12.2099 23:59' "$out" && pass "list shows the block-until text" || fail "list: temp.example"
LC_ALL=C grep -qF "[x] пример.рф" "$out" && pass "list shows the Cyrillic site (UTF-8)" || fail "list: пример.рф"

# --- apply again: nothing grows -------------------------------------------------------------
cp "$hosts" "$work/hosts.before"
run 0 apply
run 0 apply
cmp -s "$hosts" "$work/hosts.before" && pass "repeated apply leaves the hosts file as it was" \
  || { fail "repeated apply changed the hosts file"; diff <(od -c "$work/hosts.before") <(od -c "$hosts") | head -20; }
[ "$(count_of "$hosts" '127.0.0.1 example.com')" = 1 ] && pass "one line per site" || fail "example.com written more than once"
only_files "$etc" hosts hosts.vorlentix.bak

# --- read-only hosts file: a write failure, the old file intact, no temporary file ----------
cp "$hosts" "$work/hosts.before"
chmod a-w "$hosts"
run 1 add blocked-while-read-only.example
cmp -s "$hosts" "$work/hosts.before" && pass "read-only hosts file untouched" || fail "read-only hosts file changed"
only_files "$etc" hosts hosts.vorlentix.bak
chmod u+w "$hosts"
contains "$sitelist" 'blocked-while-read-only' && fail "the failed add changed SiteList.dat" \
  || pass "the failed add left SiteList.dat as it was"

# --- clear -----------------------------------------------------------------------------------
run 0 clear
check_crlf "$hosts" "hosts after clear"
contains "$hosts" 'example.com' && fail "clear left a site line" || pass "clear removed the site lines"
contains "$hosts" '10.0.0.5 nas\r\n' && pass "clear kept the foreign line" || fail "clear lost the foreign line"
contains "$hosts" 'localhost\r\n' && pass "clear keeps a localhost line" || fail "no localhost line after clear"
only_files "$etc" hosts hosts.vorlentix.bak

# --- older hosts location only: the hosts file counts as missing -----------------------------
windir2=$work/Legacy
mkdir -p "$windir2/system32/drivers/etc" "$work/Program2"
printf '127.0.0.1 legacy.example\r\n' > "$windir2/hosts"
VORLENTIX_WINDIR=$(windows_path "$windir2") VORLENTIX_PROGRAM_DIR=$(windows_path "$work/Program2") run 1 list
LC_ALL=C grep -q 'repair' "$err" && pass "older location only: the missing file is named" \
  || fail "older location only: no message about the missing file"
LC_ALL=C grep -q 'legacy.example' "$out" && fail "the older file's sites must not be parsed" || pass "older file not parsed"
VORLENTIX_WINDIR=$(windows_path "$windir2") VORLENTIX_PROGRAM_DIR=$(windows_path "$work/Program2") run 0 repair
contains "$windir2/system32/drivers/etc/hosts" '127.0.0.1       localhost\r\n' && pass "repair wrote the hosts file" \
  || fail "repair wrote no hosts file"
contains "$windir2/system32/drivers/etc/hosts" '::1             localhost\r\n' && pass "repair wrote the IPv6 line" \
  || fail "repair wrote no IPv6 localhost line"

# --- a UTF-16 hosts file stays UTF-16, the user's comment whole ------------------------------
printf '\xff\xfe' > "$hosts"
printf '# \xd0\xbc\xd0\xbe\xd0\xb9 \xd1\x81\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80 \xe6\x88\x91\xe7\x9a\x84\r\n10.0.0.5 nas\r\n' \
  | iconv -f UTF-8 -t UTF-16LE >> "$hosts"
run 0 add utf16.example
comment_utf16=$(printf '# \xd0\xbc\xd0\xbe\xd0\xb9 \xd1\x81\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80 \xe6\x88\x91\xe7\x9a\x84' \
  | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
[ "$(head -c 2 "$hosts" | od -An -tx1 | tr -d ' \n')" = fffe ] && od -An -tx1 "$hosts" | tr -d ' \n' | grep -q "$comment_utf16" \
  && pass "UTF-16 hosts file rewritten in UTF-16 with the comment whole" || fail "UTF-16 hosts file lost its encoding"

# --- an end in ISO 8601, as scripts pass it; an end that has passed -------------------------
run 0 add iso.example --until "2099-04-25T18:30"
contains "$sitelist" 'iso.example=2099-04-25 18:30\r\n' && pass "an end is stored in ISO 8601" \
  || fail "the ISO end was not stored"
run 1 add past.example --until "2001-01-01 00:00"
contains "$sitelist" 'past.example' && fail "an end that has passed was stored" || pass "an end that has passed is refused"

# --- uninstall-hosts: what stays, told in the code page the uninstaller's log shows ----------
windir3=$work/Uninstall
etc3=$windir3/system32/drivers/etc
mkdir -p "$etc3" "$work/Program3"
printf '127.0.0.1 listed.example\r\n' > "$etc3/hosts.vorlentix.bak"
printf '# File is edited using the Vorlentix\r\n# https://vorlentix.example/\r\n\r\n127.0.0.1 listed.example\r\n127.0.0.1 added.example\r\n' \
  > "$etc3/hosts"
printf 'listed.example=hosts\r\nadded.example=hosts\r\n' > "$work/Program3/SiteList.dat"
VORLENTIX_WINDIR=$(windows_path "$windir3") VORLENTIX_PROGRAM_DIR=$(windows_path "$work/Program3") \
  run 0 uninstall-hosts --ansi
[ "$(cat "$etc3/hosts")" = "$(printf '127.0.0.1 listed.example\r')" ] && pass "uninstall kept the line from before" \
  || { fail "uninstall did not keep exactly the line from before"; od -c "$etc3/hosts" | head; }
[ -e "$etc3/hosts.vorlentix.bak" ] && fail "the copy from before the program outlived its uninstall" \
  || pass "uninstall removed the copy from before the program once it had used it"
stays=$(printf 'Остались строки' | iconv -f UTF-8 -t CP1251)
LC_ALL=C grep -qF -- "$stays" "$out" && pass "uninstall-hosts --ansi says what stays in the ANSI code page" \
  || { fail "uninstall-hosts --ansi output is not in code page 1251"; od -c "$out" | head; }

# --- another program appends to the hosts file while adds run (VPN clients do) ----------------
# Every add goes through, each leaves the hosts file with every site added so far, and not
# one of the other program's lines is lost.
appender=$(dirname "$cli")/vorlentix_hosts_appender.exe
if [ -f "$appender" ]; then
  race=$work/Race
  race_hosts=$race/Windows/system32/drivers/etc/hosts
  mkdir -p "$(dirname "$race_hosts")" "$race/Program"
  printf '127.0.0.1       localhost\r\n' > "$race_hosts"
  "$emulator" "$appender" "$(windows_path "$race_hosts")" "$(windows_path "$race/stop")" </dev/null >/dev/null 2>&1 &
  appender_pid=$!
  adds=60 failed=0 broken=0
  for i in $(seq 1 $adds); do
    VORLENTIX_WINDIR=$(windows_path "$race/Windows") VORLENTIX_PROGRAM_DIR=$(windows_path "$race/Program") \
      "$emulator" "$cli" add "race$i.example" </dev/null >/dev/null 2>>"$work/race-err.txt" || failed=$((failed + 1))
    [ "$(LC_ALL=C grep -ac $'^127\\.0\\.0\\.1 race[0-9]*\\.example\r$' "$race_hosts")" -eq $((i - failed)) ] \
      || broken=$((broken + 1))
  done
  touch "$race/stop"
  wait "$appender_pid"
  owns=$(LC_ALL=C sed -n $'s/^10\\.0\\.0\\.1 own\\([0-9]*\\)\r$/\\1/p' "$race_hosts" | sort -un)
  last=$(printf '%s\n' "$owns" | tail -1)
  kept=$(printf '%s\n' "$owns" | grep -c .)
  lost=$(( ${last:-0} + 1 - kept ))
  echo "    $adds adds against another program that appended $(( ${last:-0} + 1 )) lines: $failed failed," \
       "$broken left the file other than old or new, $lost of its lines lost"
  [ "$failed" = 0 ] && [ "$broken" = 0 ] && [ "$lost" = 0 ] && [ -n "$last" ] \
    && pass "adds while another program appends lose nothing" \
    || { fail "adds while another program appends"; sed 's/^/    err: /' "$work/race-err.txt" | sort | uniq -c | head; }
else
  fail "no $appender beside the tool"
fi

echo
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
