#!/usr/bin/env bash
# vorlentixd on the real system bus with the real polkitd, through the real command-line
# tool as an unprivileged user and as root. Run by scripts/keeper-test-env.sh, which starts
# the parts and gives the variables used here.
set -euo pipefail
: "${KEEPER_BIN:?run through scripts/keeper-test-env.sh}"
cli="$KEEPER_BIN/vorlentix-cli"
probe="$KEEPER_BIN/vorlentix_keeper_probe"
flood="$KEEPER_BIN/vorlentix_keeper_flood"
hosts="$VORLENTIX_WINDIR/hosts"
list="$VORLENTIX_PROGRAM_DIR/SiteList.dat"
export LC_ALL=ru_RU.UTF-8

fail() {
  echo "FAIL: $*" >&2
  echo "--- hosts" >&2; cat "$hosts" >&2 || true
  echo "--- SiteList.dat" >&2; cat "$list" >&2 2>/dev/null || true
  echo "--- vorlentixd" >&2; cat "$KEEPER_LOG" >&2 || true
  exit 1
}
step() { echo "== $*"; }
# The test user, with the keeper's variables (runuser keeps the environment).
as_user() { runuser -u "$KEEPER_TEST_USER" -- "$@"; }
state() { sha256sum "$hosts" "$list" 2>/dev/null || true; }
has_line() { grep -qx "127.0.0.1 $1" "$hosts"; }
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
keeper_alive() { kill -0 "$KEEPER_PID" 2>/dev/null || fail "vorlentixd ended"; }
on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$VORLENTIX_KEEPER_BUS_NAME" 2>/dev/null | grep -q 'boolean true'
}
user_may() { # ACTION (block or lift)
  as_user sh -c "exec pkcheck --action-id example.vorlentix.keeper1.$1 --process \$\$" >/dev/null 2>&1
}
user_may_not() { ! user_may "$1"; }
fd_count() { find "/proc/$KEEPER_PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }
status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$KEEPER_PID/status"; }
# A rules file of polkit's for the test user: ACTIONS (a regular expression) allowed, the
# others denied.
allow_user() {
  cat >"$KEEPER_POLKIT_RULE" <<RULES
polkit.addRule(function(action, subject) {
    if (subject.user == "nobody" && action.id.indexOf("example.vorlentix.keeper1.") == 0)
        return /^example\.vorlentix\.keeper1\.($1)\$/.test(action.id) ? polkit.Result.YES : polkit.Result.NO;
});
RULES
}

step "at its start the keeper writes the browser policies and names the administrator's own"
policies="$VORLENTIX_BROWSER_POLICY_ROOT/etc"
wait_for 10 grep -q 'browser policy: Brave' "$KEEPER_LOG" || fail "no word of the administrator's Brave policy"
grep -q "browser policy: Brave ($policies/brave/policies/managed/vorlentix.json): DNS over HTTPS set by the administrator's own policy, not overridden: $policies/brave/policies/managed/company.json: \"DnsOverHttpsMode\": \"secure\"" \
  "$KEEPER_LOG" || fail "the keeper's line on Brave: $(grep 'browser policy' "$KEEPER_LOG")"
[ "$(grep -c 'browser policy' "$KEEPER_LOG")" = 1 ] || fail "lines for browsers whose policy is ours"
[ "$(cat "$policies/chromium/policies/managed/vorlentix.json")" = '{"DnsOverHttpsMode": "off"}' ] ||
  fail "the keeper wrote no Chromium policy"
grep -q '"DNSOverHTTPS": {"Enabled": false, "Locked": true}' "$policies/firefox/policies/policies.json" ||
  fail "the keeper wrote no Firefox policy"
[ ! -e "$policies/brave/policies/managed/vorlentix.json" ] || fail "the keeper overrode the administrator's Brave policy"

step "a user's change without polkit's yes is refused at once and changes nothing"
printf 'kept.example=hosts\r\n' >"$list"
"$cli" apply >/dev/null
before=$(state)
out=$(as_user "$cli" add refused.example 2>&1) && fail "a user's add without authorization succeeded: $out"
grep -q 'polkit' <<<"$out" || fail "the refusal does not say why: $out"
[ "$(state)" = "$before" ] || fail "a refused add changed the files"
out=$(as_user "$cli" clear 2>&1) && fail "a user's clear without authorization succeeded: $out"
[ "$(state)" = "$before" ] || fail "a refused clear changed the files"
step "a flood of pipelined list calls from a user: the keeper stays on the bus, nothing is kept"
fds_before=$(fd_count)
out=$(as_user "$flood" apply 10 128) || fail "the flood was not answered: $out"
echo "   10 x 128 ApplyList: $out; descriptors before $fds_before"
grep -q ' ok ' <<<"$out " && fail "a flooded call was allowed: $out"
on_bus || fail "the keeper left the bus during the flood"
keeper_alive
start_ns=$(date +%s%N)
out=$("$probe" add after-flood.example) || fail "root's add through the keeper after the flood: $out"
echo "   root's add through the keeper after the flood: $(( ($(date +%s%N) - start_ns) / 1000000 )) ms"
has_line after-flood.example || fail "root's add after the flood did not land"
wait_for 10 bash -c "(( \$(find /proc/$KEEPER_PID/fd -mindepth 1 -maxdepth 1 | wc -l) <= $fds_before ))" ||
  fail "the keeper's descriptors did not come back: $fds_before before, $(fd_count) now"
"$cli" remove after-flood.example >/dev/null
before=$(state)

step "pipelined 30 MB adds from a user are refused by their size before anything is copied"
# The peak is counted from now (clear_refs 5 resets VmHWM to the current resident size).
echo 5 >"/proc/$KEEPER_PID/clear_refs"
rss_before=$(status_kb VmRSS)
out=$(as_user "$flood" add 3 20 30000000) || fail "the 30 MB adds were not answered: $out"
grew=$(( ($(status_kb VmHWM) - rss_before) / 1024 ))
echo "   3 x 20 Add of 30 MB: $out; peak resident memory grew by $grew MiB"
grep -q ' ok ' <<<"$out " && fail "a 30 MB add was taken: $out"
(( grew < 64 )) || fail "the keeper's peak memory grew by $grew MiB"
[ "$(state)" = "$before" ] || fail "a refused add changed the files"
keeper_alive

step "a user may list the rows without the keeper"
as_user "$cli" list | grep -q '^\[x\] kept.example' || fail "the user's list does not show the rows"

step "a user cannot hold the block files' lock and keep the keeper from writing"
as_user flock -n -s "$VORLENTIX_PROGRAM_DIR/vorlentix.lock" true 2>/dev/null &&
  fail "the test user could lock the block files' lock file"

step "root's tool writes directly, without polkit"
"$cli" add root.example >/dev/null || fail "root's add failed"
has_line root.example || fail "root's add did not reach the hosts file"

step "with polkit's yes, a user's change lands in both files"
allow_user 'block|lift'
wait_for 15 user_may lift || fail "polkitd did not take the test rule"
out=$(as_user "$cli" add "https://user.example/page" 2>&1) || fail "the user's add failed: $out"
[ "$out" = "Изменения сохранены. Перезапускать браузер не нужно: открытые соединения с заблокированными сайтами прерваны." ] || fail "the add said: $out"
has_line user.example || fail "the user's add is not in the hosts file"
grep -q '^user.example=' "$list" || fail "the user's add is not in SiteList.dat"
# Ends are stored in ISO 8601: the keeper keeps no caller's date format.
[ ! -e "$VORLENTIX_PROGRAM_DIR/vorlentix.date-format" ] || fail "the keeper wrote a date format file"
out=$(as_user "$cli" disable user.example 2>&1) || fail "the user's disable failed: $out"
! has_line user.example || fail "a disabled site keeps its line"
out=$(as_user "$cli" add 'bad site' 2>&1) && fail "the keeper took a site that is no host name"
[ "$(as_user "$cli" remove absent.example 2>&1)" = "Сайт «absent.example» не найден в списке." ] ||
  fail "the keeper's refusal is not the tool's text"
for argument in site until separator; do
  out=$(as_user "$probe" oversize $argument) && fail "an over-long $argument was taken: $out"
  grep -q 'InvalidArgs' <<<"$out" || fail "an over-long $argument: $out"
done
keeper_alive

step "lifting a block is a polkit action of its own: allowed to block, a user cannot lift"
"$cli" add lifted.example --off --no-www >/dev/null || fail "root's add failed"
allow_user block
wait_for 15 user_may_not lift ||
  fail "polkitd did not take the rule that denies lifting"
user_may block || fail "the rule does not allow blocking"
out=$(as_user "$cli" enable lifted.example 2>&1) || fail "switching a block on was refused: $out"
has_line lifted.example || fail "the enabled site has no line"
out=$(as_user "$cli" add newly.example --no-www 2>&1) || fail "adding a new site was refused: $out"
has_line newly.example || fail "the added site has no line"
out=$(as_user "$cli" add newly.example --off --no-www 2>&1) &&
  fail "switching a block off through add was allowed with the blocking action only: $out"
has_line newly.example || fail "a refused add lifted the block"
before=$(state)
for command in remove disable clear; do
  out=$(as_user "$cli" $command $([ $command = clear ] || echo lifted.example) 2>&1) &&
    fail "$command was allowed with the blocking action only: $out"
  grep -q 'polkit' <<<"$out" || fail "$command's refusal: $out"
  [ "$(state)" = "$before" ] || fail "a refused $command changed the files"
done
allow_user 'block|lift'
wait_for 15 user_may lift || fail "polkitd did not take the test rule again"

step "the www pair moves together over the bus, and --only reaches the keeper"
out=$(as_user "$cli" add pair.example 2>&1) || fail "the pair's add failed: $out"
has_line pair.example && has_line www.pair.example || fail "the add did not block both names"
out=$(as_user "$cli" disable www.pair.example 2>&1) || fail "the twin's disable failed: $out"
grep -qF 'Строка «pair.example» выключена вместе с «www.pair.example»' <<<"$out" || fail "the disable said: $out"
! has_line pair.example && ! has_line www.pair.example || fail "the pair was not switched off together"
out=$(as_user "$cli" enable pair.example --only 2>&1) || fail "enable --only failed: $out"
has_line pair.example && ! has_line www.pair.example || fail "--only did not reach the keeper"
# The twin no longer carries the same block: removing the site leaves it.
out=$(as_user "$cli" remove pair.example 2>&1) || fail "the remove failed: $out"
grep -qx 'www.pair.example=_hosts' "$list" && ! grep -q '^pair.example=' "$list" ||
  fail "the remove took the wrong rows: $(cat "$list")"

step "a client made a while before its first change still reaches the keeper"
# The bus drops a connection idle past its handshake's deadline (30 s on the system bus).
out=$(as_user "$probe" add idle.example 35 2>&1) || fail "a change 35 s after the client was made: $out"
has_line idle.example || fail "the late change has no line"

step "a crafted list is refused with a clear error and nothing is written"
before=$(state)
craft="$KEEPER_WORK/craft"
mkdir -m 755 "$craft"
check_refused() { # WHAT EXPECTED FILE [apply-memfd SEALS]
  local what=$1 expect=$2 file=$3 how=${4:-apply-fd} out
  out=$(as_user "$probe" "$how" "$file" ${5:-}) && fail "$what: the keeper took it: $out"
  grep -q "$expect" <<<"$out" || fail "$what: the error was: $out"
  [ "$(state)" = "$before" ] || fail "$what: the files changed"
  keeper_alive
}
printf 'good.example=hosts\n*.ads.example=hosts\n' >"$craft/star"
check_refused "a row that is no host name" "Error.Failed: Строка 2, сайт «\*.ads.example»" "$craft/star"
printf 'good.example=31.02.2030 10:00\n' >"$craft/date"
check_refused "a date that does not read" "is not a valid date and time" "$craft/date"
printf 'http://good.example/x=hosts\n' >"$craft/url"
check_refused "a site not in its stored form" "Error.Failed" "$craft/url"
mkfifo -m 644 "$craft/fifo"
check_refused "a FIFO" "Error.BadList" "$craft/fifo"
truncate -s 300M "$craft/huge"
chmod 644 "$craft/huge"
check_refused "a descriptor larger than 256 MiB" "Error.BadList" "$craft/huge"
check_refused "a folder" "Error.BadList" "$craft"
printf 'good.example=hosts\nkept.example=hosts\n' >"$craft/good"
check_refused "a memfd its sender may still change" "Error.BadList" "$craft/good" apply-memfd none
out=$(as_user "$probe" apply-fd "$craft/good") || fail "a good list in a file was refused: $out"
has_line good.example || fail "the good list did not reach the hosts file"
grep -qx 'good.example=hosts' "$list" || fail "the good list is not SiteList.dat"
printf 'good.example=hosts\nkept.example=hosts\nsealed.example=hosts\n' >"$craft/sealed"
out=$(as_user "$probe" apply-memfd "$craft/sealed" all) || fail "a good list in a sealed memfd was refused: $out"
grep -qx 'sealed.example=hosts' "$list" || fail "the sealed list is not SiteList.dat"

step "a direct write to the files is seen: Changed arrives"
coproc WAITER { as_user "$probe" wait-changed 20; }
read -r -t 10 ready <&"${WAITER[0]}" || fail "the probe did not start listening"
[ "$ready" = ready ] || fail "the probe said: $ready"
"$cli" add direct.example >/dev/null || fail "root's direct add failed"
waiter_pid=$WAITER_PID
wait "$waiter_pid" || fail "no Changed signal after a direct write"

step "losing its bus, a keeper says so and ends with an error, for its unit to start it again"
# A bus of its own, so that ending it touches no one else's.
lost_bus="unix:path=$KEEPER_WORK/lost-bus"
lost_bus_pid=$(dbus-daemon --session --address="$lost_bus" --fork --print-pid)
DBUS_SYSTEM_BUS_ADDRESS=$lost_bus "$KEEPER_BIN/vorlentixd" >"$KEEPER_WORK/lost.log" 2>&1 &
lost_pid=$!
lost_owned() {
  dbus-send --bus="$lost_bus" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$VORLENTIX_KEEPER_BUS_NAME" 2>/dev/null | grep -q 'boolean true'
}
wait_for 15 lost_owned || fail "the second keeper did not take its name"
lost_code=0
kill "$lost_bus_pid"
wait "$lost_pid" || lost_code=$?
(( lost_code != 0 )) || fail "a keeper that lost its bus ended with 0"
grep -q 'lost the system bus connection' "$KEEPER_WORK/lost.log" || fail "no word of the lost bus: $(cat "$KEEPER_WORK/lost.log")"

step "with no keeper running, the bus starts one on the first call"
kill "$KEEPER_PID"
wait_for 10 bash -c "! kill -0 $KEEPER_PID 2>/dev/null" || fail "vorlentixd does not end on SIGTERM"
out=$(as_user "$cli" add stopped.example 2>&1) && fail "a change without a keeper succeeded: $out"
grep -q 'не отвечает.*sudo systemctl enable --now vorlentixd' <<<"$out" || fail "without a keeper the tool said: $out"
# As the packaged activation file does, for this run's name and folders (the bus's launch
# helper passes no environment on).
cat >"$KEEPER_ACTIVATION" <<SERVICE
[D-BUS Service]
Name=$VORLENTIX_KEEPER_BUS_NAME
Exec=/bin/sh -c 'umask 000; exec /usr/bin/env VORLENTIX_KEEPER_BUS_NAME=$VORLENTIX_KEEPER_BUS_NAME VORLENTIX_WINDIR=$VORLENTIX_WINDIR VORLENTIX_PROGRAM_DIR=$VORLENTIX_PROGRAM_DIR /usr/bin/setpriv --bounding-set=-all --inh-caps=-all $KEEPER_BIN/vorlentixd'
User=root
SERVICE
dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig >/dev/null
# Started from a umask of 000 above, the keeper makes its files with its own umask.
rm "$list"
out=$(as_user "$cli" add activated.example 2>&1) || fail "the bus did not start a keeper: $out"
has_line activated.example || fail "the started keeper did not write"
[ "$(stat -c %a "$list")" = 644 ] || fail "the keeper made SiteList.dat with mode $(stat -c %a "$list")"
KEEPER_PID=$(dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID "string:$VORLENTIX_KEEPER_BUS_NAME" | awk '/uint32/ { print $2 }')
[ -n "$KEEPER_PID" ] || fail "no keeper owns the name after the start"

step "an older row is read in the older keeper's format and written back in ISO 8601"
kill "$KEEPER_PID"
wait_for 10 bash -c "! kill -0 $KEEPER_PID 2>/dev/null" || fail "vorlentixd does not end on SIGTERM"
# What an older keeper left: a row in its last caller's format ("=" between the fields,
# pending, so the hosts file blocks it) and that format beside the list.
printf '0\n=\n:\n' >"$VORLENTIX_PROGRAM_DIR/vorlentix.date-format"
printf 'eq.example=25=04=2099 18:30\n' >>"$list"
printf '127.0.0.1 eq.example\n' >>"$hosts"
out=$(as_user "$cli" add restarted.example 2>&1) || fail "the bus did not start a keeper again: $out"
KEEPER_PID=$(dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID "string:$VORLENTIX_KEEPER_BUS_NAME" | awk '/uint32/ { print $2 }')
[ -n "$KEEPER_PID" ] || fail "no keeper owns the name after the second start"
grep -qx 'eq.example=2099-04-25 18:30' "$list" || fail "the older row was not written back in ISO 8601"
has_line eq.example || fail "the older row's block was lifted"
wait_for 5 test ! -e "$VORLENTIX_PROGRAM_DIR/vorlentix.date-format" || fail "the unneeded date format file stayed"
out=$(as_user "$cli" apply 2>&1) || fail "the resave failed: $out"
grep -qx 'eq.example=2099-04-25 18:30' "$list" || fail "the resave changed the older row"

step "callers of either day/month order in turn: every end keeps its moment"
out=$(as_user env LC_ALL=ru_RU.UTF-8 "$cli" add day.example --until "01.12.2099 10:00" --no-www 2>&1) ||
  fail "the day-first add failed: $out"
out=$(as_user env LC_ALL=en_US.UTF-8 "$cli" add month.example --until "01/12/2099 10:00" --no-www 2>&1) ||
  fail "the month-first add failed: $out"
out=$(as_user env LC_ALL=ru_RU.UTF-8 "$cli" apply 2>&1) || fail "the day-first resave failed: $out"
grep -qx 'day.example=2099-12-01 10:00' "$list" || fail "the day-first end moved"
grep -qx 'month.example=2099-01-12 10:00' "$list" || fail "the month-first end moved"
shown=$(as_user env LC_ALL=en_US.UTF-8 "$cli" list) || fail "the month-first list failed: $shown"
grep -qxF $'[x] day.example\t12/01/2099 10:00' <<<"$shown" &&
  grep -qxF $'[x] month.example\t01/12/2099 10:00' <<<"$shown" || fail "the month-first list shows: $shown"
[ ! -e "$VORLENTIX_PROGRAM_DIR/vorlentix.date-format" ] || fail "the keeper wrote a date format file"

step "a temporary block leaves, and a weekly window opens and shuts, on time with no window open"
# Block-until texts hold minutes: the end is the first full minute at least 70 s ahead. The
# weekly window is the minute before it, so the one wait shows both of its edges too.
end=$(( ( $(date +%s) + 70 + 59 ) / 60 * 60 ))
start=$((end - 60))
until_text=$(date -d "@$end" '+%d.%m.%Y %H:%M')
weekly="$(LC_ALL=C date -d "@$start" '+%a %H:%M')-$(date -d "@$end" '+%H:%M')"
out=$(as_user "$cli" add timed.example --until "$until_text" 2>&1) || fail "the timed add failed: $out"
has_line timed.example || fail "the timed block has no line"
out=$(as_user "$cli" add weekly.example --weekly "$weekly" --no-www 2>&1) || fail "the weekly add failed: $out"
grep -qx "weekly.example=weekly [01]\{7\} [0-9:]*-[0-9:]*" "$list" || fail "the weekly rule is not stored"
echo "   ends at $until_text ($((end - $(date +%s))) s from now); weekly: $weekly"
while (( $(date +%s) < end - 3 )); do
  keeper_alive
  has_line timed.example || fail "the timed block left before its end"
  now=$(date +%s)
  if (( now < start - 1 )); then
    ! has_line weekly.example || fail "the weekly block blocks before its window"
  elif (( now >= start + 10 )); then
    has_line weekly.example || fail "the weekly window did not open (10 s after its start)"
  fi
  sleep 1
done
wait_for 13 bash -c "! grep -qx '127.0.0.1 timed.example' '$hosts'" ||
  fail "the timed block still blocks 10 s after its end"
echo "   gone $(( $(date +%s) - end )) s after its end"
wait_for 5 bash -c "! grep -qx '127.0.0.1 weekly.example' '$hosts'" ||
  fail "the weekly block still blocks after its window"
grep -q '^timed.example=' "$list" || fail "the ended row left the list"
has_line good.example || fail "the keeper's write lost another block"
keeper_alive
echo "== keeper tests passed"
