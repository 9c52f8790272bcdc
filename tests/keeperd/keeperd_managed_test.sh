#!/usr/bin/env bash
# The machine policy on the real keeper: vorlentixd on the system bus with polkitd reads its
# policy folder (VORLENTIX_POLICY_DIR), root's tool and the test user through polkit meet the
# managed rows. Run by scripts/keeper-test-env.sh, which starts the parts.
set -euo pipefail
: "${KEEPER_BIN:?run through scripts/keeper-test-env.sh}"
cli="$KEEPER_BIN/vorlentix-cli"
hosts="$VORLENTIX_WINDIR/hosts"
list="$VORLENTIX_PROGRAM_DIR/SiteList.dat"
policy="$VORLENTIX_POLICY_DIR/policy.d"
export LC_ALL=ru_RU.UTF-8

fail() {
  echo "FAIL: $*" >&2
  echo "--- hosts" >&2; cat "$hosts" >&2 || true
  echo "--- SiteList.dat" >&2; cat "$list" >&2 2>/dev/null || true
  echo "--- policy" >&2; head -n 50 "$policy"/* >&2 2>/dev/null || true
  echo "--- vorlentixd" >&2; cat "$KEEPER_LOG" >&2 || true
  exit 1
}
step() { echo "== $*"; }
as_user() { runuser -u "$KEEPER_TEST_USER" -- "$@"; }
state() { sha256sum "$hosts" "$list" 2>/dev/null || true; }
has_line() { grep -qx "127.0.0.1 $1" "$hosts"; }
no_line() { ! has_line "$1"; }
has_row() { grep -q "^$1=" "$list"; }
no_row() { ! has_row "$1"; }
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.02
  done
}
user_may() { as_user sh -c "exec pkcheck --action-id example.vorlentix.keeper1.$1 --process \$\$" >/dev/null 2>&1; }
# Milliseconds until COMMAND holds; fails past LIMIT ms (waits up to 10 s to say how long).
within() { # LIMIT WHAT COMMAND...
  local limit=$1 what=$2 start ms; shift 2
  start=$(date +%s%N)
  wait_for 10 "$@" || fail "$what: not within 10 s"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf '   %-44s %5d ms\n' "$what" "$ms"
  (( ms <= limit )) || fail "$what after $ms ms (at most $limit)"
}
attempt() { # WHO WHAT COMMAND...
  local who=$1 what=$2 out before; shift 2
  before=$(state)
  if out=$("$@" 2>&1); then fail "$who: $what was taken: $out"; fi
  grep -q 'задана администратором' <<<"$out" || fail "$who: $what: the refusal does not say why: $out"
  [ "$(state)" = "$before" ] || fail "$who: $what changed the files"
  printf '   %-6s %-30s refused: %s\n' "$who" "$what" "$(head -c 110 <<<"$out")"
}
# A policy file as configuration management drops it: written aside, then renamed in.
drop() { # NAME TEXT [MODE [OWNER]]
  local tmp="$VORLENTIX_POLICY_DIR/.$1.tmp"
  printf '%b' "$2" >"$tmp"
  chmod "${3:-644}" "$tmp"
  chown "${4:-root}" "$tmp"
  mv "$tmp" "$policy/$1"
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
"$cli" add own.example >/dev/null || fail "root's add failed"

step "a policy file dropped in: its sites blocked; a bad row named in the log and skipped"
drop 10-school.conf '# the computer room\nmg.example=hosts\nwk.example = weekly 1111111 00:00-23:59\nbad..example=hosts\nbadvalue.example=soon\nown.example=hosts\n'
within 2000 "a managed line after the file appears" has_line mg.example
wait_for 5 has_line wk.example || fail "the weekly managed row has no line"
wait_for 5 grep -q 'bad\.\.example' "$KEEPER_LOG" || fail "the bad site is not named in the log"
grep -q 'badvalue\.example.*soon' "$KEEPER_LOG" || fail "the bad value is not named in the log"
grep -E 'bad\.\.example|badvalue' "$KEEPER_LOG" | sed 's/^/   log: /'
no_row 'bad\.\.example' && no_row badvalue.example || fail "a bad row was applied"

step "the list marks managed rows, for root and for the user through the keeper"
"$cli" list | grep -q '^\[x\] mg.example.*(задано администратором)' || fail "root's list: $("$cli" list)"
as_user "$cli" list | grep -q '^\[x\] mg.example.*(задано администратором)' || fail "the user's list: $(as_user "$cli" list)"

step "every way to lift a managed row is refused, root's tool too"
attempt root "remove" "$cli" remove mg.example
attempt root "disable" "$cli" disable mg.example
attempt root "add --until (an end)" "$cli" add mg.example --until "$(date -d '+1 hour' '+%Y-%m-%d %H:%M')"
attempt root "clear" "$cli" clear
attempt root "uninstall-hosts" "$cli" uninstall-hosts
attempt root "remove (the user's too)" "$cli" remove own.example
attempt nobody "remove" as_user "$cli" remove mg.example
attempt nobody "disable" as_user "$cli" disable wk.example
attempt nobody "clear" as_user "$cli" clear
printf 'other.example=hosts\n' >"$KEEPER_WORK/lifting.list"
chmod 644 "$KEEPER_WORK/lifting.list"
attempt nobody "ApplyList without the rows" as_user "$KEEPER_BIN/vorlentix_keeper_probe" apply-fd "$KEEPER_WORK/lifting.list"

step "the hosts line removed by hand is back within a second; the row too"
sed -i '/mg\.example/d' "$hosts"
within 1000 "the managed line back" has_line mg.example
sed -i '/^mg\.example=/d' "$list"
within 1000 "the managed row back" has_row mg.example

step "files the policy does not trust are refused with a line naming them"
drop 20-open.conf 'open.example=hosts\n' 666
drop 30-user.conf 'user.example=hosts\n' 644 "$KEEPER_TEST_USER"
ln -s /etc/hostname "$policy/40-link.conf"
wait_for 5 grep -q '20-open.conf' "$KEEPER_LOG" || fail "the world-writable file is not named in the log"
wait_for 5 grep -q '30-user.conf' "$KEEPER_LOG" || fail "the user's file is not named in the log"
wait_for 5 grep -q '40-link.conf' "$KEEPER_LOG" || fail "the link is not named in the log"
grep -E '(20-open|30-user|40-link)\.conf' "$KEEPER_LOG" | sort -u | sed 's/^/   log: /'
no_line open.example && no_line user.example || fail "an untrusted file's site was blocked"

step "the policy drops a site: its line and row go within 2 s; the user's own row stays"
drop 10-school.conf 'wk.example=weekly 1111111 00:00-23:59\n'
within 2000 "the dropped managed line gone" no_line mg.example
no_row mg.example || fail "the dropped site's row stayed"
has_row own.example && has_line own.example || fail "the user's own row went with the policy"
"$cli" remove own.example >/dev/null || fail "the user's row, no longer managed, is still refused"
rm "$policy/10-school.conf"
within 2000 "the last managed line gone with its file" no_line wk.example
no_row wk.example || fail "the weekly row stayed"

step "a policy present when the keeper starts is applied at its start"
kill "$KEEPER_PID"
wait_for 10 bash -c "! kill -0 $KEEPER_PID 2>/dev/null" || fail "vorlentixd did not end"
drop 50-start.conf 'st.example=hosts\n'
no_line st.example || fail "the line came without a keeper"
prlimit --nofile=1024: setpriv --bounding-set=-all --inh-caps=-all "$KEEPER_BIN/vorlentixd" >>"$KEEPER_LOG" 2>&1 &
restarted=$!
trap 'kill "$restarted" 2>/dev/null; wait "$restarted" 2>/dev/null' EXIT
within 5000 "the managed line after the keeper's start" has_line st.example
echo "all machine policy checks passed"
