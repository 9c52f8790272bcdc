#!/usr/bin/env bash
# Locks on the real keeper: vorlentixd on the system bus with polkitd, root's tool, and the
# test user through polkit. The keeper's wall clock is stepped through its seam
# (VORLENTIX_CLOCK_OFFSET_FILE); the machine's clock is never set. Run by
# scripts/keeper-test-env.sh, which starts the parts and gives the variables used here.
set -euo pipefail
: "${KEEPER_BIN:?run through scripts/keeper-test-env.sh}"
cli="$KEEPER_BIN/vorlentix-cli"
hosts="$VORLENTIX_WINDIR/hosts"
list="$VORLENTIX_PROGRAM_DIR/SiteList.dat"
locks="$VORLENTIX_LOCK_FILE"
export LC_ALL=ru_RU.UTF-8
keeper_pid=$KEEPER_PID
restarted=""
trap '[ -z "$restarted" ] || { kill "$restarted" 2>/dev/null; wait "$restarted" 2>/dev/null; }' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- hosts" >&2; cat "$hosts" >&2 || true
  echo "--- SiteList.dat" >&2; cat "$list" >&2 2>/dev/null || true
  echo "--- locks" >&2; cat "$locks" >&2 2>/dev/null || true
  echo "--- vorlentixd" >&2; cat "$KEEPER_LOG" >&2 || true
  exit 1
}
step() { echo "== $*"; }
as_user() { runuser -u "$KEEPER_TEST_USER" -- "$@"; }
# The two files; the lock file is rewritten at every look with the count.
state() { sha256sum "$hosts" "$list" 2>/dev/null || true; }
has_line() { grep -qx "127.0.0.1 $1" "$hosts"; }
has_row() { grep -q "^$1=" "$list"; }
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}
on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$VORLENTIX_KEEPER_BUS_NAME" 2>/dev/null | grep -q 'boolean true'
}
user_may() { as_user sh -c "exec pkcheck --action-id example.vorlentix.keeper1.$1 --process \$\$" >/dev/null 2>&1; }
in_minutes() { date -d "+$1 min" '+%Y-%m-%d %H:%M'; }
remaining() { awk -F'\t' -v site="$1" '$1 == site { print $3 }' "$locks"; }
# The end `list` shows beside a locked row, as seconds since 1970.
shown_end() {
  local shown
  shown=$("$@" list 2>/dev/null | grep -m1 "^\[x\] lk.example" | sed -n 's/.*(закреплена до \([0-9.]*\) \([0-9:]*\)).*/\1 \2/p')
  [ -n "$shown" ] || return 1
  date -d "$(awk '{ split($1, d, "."); print d[3] "-" d[2] "-" d[1] " " $2 }' <<<"$shown")" +%s
}
# Each attempt: what it ran and what it got, for the closing table.
attempt() { # WHO WHAT COMMAND...
  local who=$1 what=$2 out; shift 2
  before=$(state)
  if out=$("$@" 2>&1); then fail "$who: $what was taken: $out"; fi
  grep -q 'закреплена до' <<<"$out" || fail "$who: $what: the refusal does not name the end: $out"
  [ "$(state)" = "$before" ] || fail "$who: $what changed the files"
  printf '   %-6s %-34s refused: %s\n' "$who" "$what" "${out:0:110}"
}

printf '127.0.0.1 localhost\n' >"$hosts"
rm -f "$list"
cat >"$KEEPER_POLKIT_RULE" <<RULES
polkit.addRule(function(action, subject) {
    if (subject.user == "nobody" && action.id.indexOf("example.vorlentix.keeper1.") == 0)
        return polkit.Result.YES;
});
RULES
wait_for 15 user_may lift || fail "polkitd did not take the test rule"

step "root locks a 10-minute block; the lock file is root's alone"
"$cli" add lk.example --until "$(in_minutes 10)" --lock >/dev/null || fail "root's locked add failed"
has_line lk.example || fail "the locked block has no line"
[ "$(stat -c '%a %U' "$locks")" = "600 root" ] || fail "the lock file is $(stat -c '%a %U' "$locks")"
as_user cat "$locks" >/dev/null 2>&1 && fail "the test user reads the lock file"

step "every attempt to lift or shorten it is refused, for root and for the user through polkit"
attempt root "remove" "$cli" remove lk.example
attempt root "remove --only" "$cli" remove lk.example --only
attempt root "disable" "$cli" disable lk.example
attempt root "add --until (earlier end)" "$cli" add lk.example --until "$(in_minutes 5)"
attempt root "add (switched off)" "$cli" add lk.example --off
attempt root "clear" "$cli" clear
attempt root "uninstall-hosts" "$cli" uninstall-hosts
attempt nobody "remove" as_user "$cli" remove lk.example
attempt nobody "disable" as_user "$cli" disable lk.example
attempt nobody "add --until (earlier end)" as_user "$cli" add lk.example --until "$(in_minutes 5)"
attempt nobody "clear" as_user "$cli" clear
# The window's way: a list without the row, handed over as a descriptor.
printf 'other.example=hosts\n' >"$KEEPER_WORK/lifting.list"
chmod 644 "$KEEPER_WORK/lifting.list"
attempt nobody "ApplyList without the row" as_user "$KEEPER_BIN/vorlentix_keeper_probe" apply-fd "$KEEPER_WORK/lifting.list"

step "the user's list shows the lock through the keeper, root's from the file"
as_user "$cli" list | grep -q '^\[x\] lk.example.*(закреплена до ' || fail "the user's list shows no lock: $(as_user "$cli" list)"
"$cli" list | grep -q '^\[x\] lk.example.*(закреплена до ' || fail "root's list shows no lock"

step "the hosts line removed by hand is back within a second"
sed -i '/lk\.example/d' "$hosts"
start=$(date +%s%N)
wait_for 5 has_line lk.example || fail "the line did not come back"
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "   the line was back after $ms ms"
(( ms <= 1000 )) || fail "the line came back after $ms ms"

step "the row removed from SiteList.dat by hand is back"
sed -i '/^lk\.example=/d' "$list"
start=$(date +%s%N)
wait_for 5 has_row lk.example || fail "the row did not come back"
echo "   the row was back after $(( ($(date +%s%N) - start) / 1000000 )) ms"

step "the keeper's wall clock a day forward leaves it locked; back, the lock ends when it would have"
real_end=$(shown_end "$cli") || fail "no end shown"
echo 86400 >"$VORLENTIX_CLOCK_OFFSET_FILE"
wait_for 10 grep -q "^lk.example=$(date -d '+1 day' +%Y-%m-%d)" "$list" || fail "the row's end was not moved with the clock"
has_line lk.example || fail "the clock a day forward took the line"
attempt root "remove (clock a day ahead)" "$cli" remove lk.example
ahead_end=$(shown_end "$cli") || fail "no end shown a day ahead"
(( ahead_end - real_end >= 86400 - 120 && ahead_end - real_end <= 86400 + 120 )) ||
  fail "a day ahead the lock ends at $ahead_end, not a day after $real_end"
echo -3600 >"$VORLENTIX_CLOCK_OFFSET_FILE"
sleep 0.5 # no event to wait for: the keeper rewrites nothing when the row already holds
back_end=$(shown_end "$cli") || fail "no end shown an hour back"
(( back_end - (real_end - 3600) <= 120 && back_end - (real_end - 3600) >= -120 )) ||
  fail "an hour back the lock ends at $back_end, not an hour before $real_end: the step prolonged it"
echo 0 >"$VORLENTIX_CLOCK_OFFSET_FILE"
has_line lk.example || fail "the clock's steps took the line"

step "kill -9 and a restart keep it locked with its remainder"
before=$(remaining lk.example)
kill -9 "$keeper_pid"
wait_for 10 bash -c "! kill -0 $keeper_pid 2>/dev/null" || fail "vorlentixd did not end on kill -9"
prlimit --nofile=1024: setpriv --bounding-set=-all --inh-caps=-all "$KEEPER_BIN/vorlentixd" >>"$KEEPER_LOG" 2>&1 &
restarted=$!
wait_for 30 on_bus || fail "the restarted keeper does not take its name"
after=$(remaining lk.example)
echo "   remaining before the kill $before s, after the restart $after s"
(( after > 0 && after <= before )) || fail "the remainder went from $before to $after"
attempt root "remove (after kill -9)" "$cli" remove lk.example
sed -i '/lk\.example/d' "$hosts"
wait_for 5 has_line lk.example || fail "the restarted keeper did not put the line back"

step "a lock of 32 days is refused, with the reason"
for who in root nobody; do
  run=("$cli"); [ "$who" = root ] || run=(as_user "$cli")
  out=$("${run[@]}" add far.example --until "$(date -d '+32 days' '+%Y-%m-%d %H:%M')" --lock 2>&1) &&
    fail "$who: a 32-day lock was taken"
  grep -q '31 дня' <<<"$out" || fail "$who: the refusal does not say why: $out"
  printf '   %-6s %-34s refused: %s\n' "$who" "add --lock (32 days)" "$out"
done
! has_row far.example || fail "the refused lock left a row"

step "a damaged lock record drops the lock, with a line in the keeper's log"
"$cli" add dmg.example --until "$(in_minutes 10)" --lock >/dev/null || fail "the second locked add failed"
sed -i 's/^\(dmg\.example\t[^\t]*\t\)[0-9]*/\1x9/' "$locks"
echo 1 >"$VORLENTIX_CLOCK_OFFSET_FILE"
wait_for 10 grep -q 'не читается.*dmg\.example' "$KEEPER_LOG" || fail "the keeper said nothing of the damaged record"
grep 'не читается' "$KEEPER_LOG" | sed 's/^/   log: /'
echo 0 >"$VORLENTIX_CLOCK_OFFSET_FILE"
"$cli" remove dmg.example --only >/dev/null || fail "the dropped lock still refused the remove"
[ -n "$(remaining lk.example)" ] || fail "the damaged record took the other lock with it"

step "a later end is taken; an earlier one is not"
out=$(as_user "$cli" add lk.example --until "$(in_minutes 20)" 2>&1) || fail "the user's later end was refused: $out"
printf '   %-6s %-34s taken\n' nobody "add --until (later end)"
attempt root "add --until (earlier than the lock)" "$cli" add lk.example --until "$(in_minutes 8)"
has_line lk.example || fail "the later end lost the line"
echo "all lock checks passed"
