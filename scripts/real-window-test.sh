#!/usr/bin/env bash
# Drives the real program on a virtual X display with a window manager (openbox) and a
# system tray (trayer), against a temporary folder.
#
#   real-window-test.sh window       BINARY OUTDIR   add a site through the editor, apply,
#                                                    hide to the tray, back; add and apply by
#                                                    keyboard alone; minimise; a second start;
#                                                    exit
#   real-window-test.sh stalled      BINARY OUTDIR   a server that never answers: the window
#                                                    shows at once and works, the exit is quick
#   real-window-test.sh unprivileged BINARY OUTDIR   as user 65534 without a keeper: the
#                                                    warning, exit 0, both files untouched
#   real-window-test.sh notray       BINARY OUTDIR   no tray on the desktop: Alt+F4 asks about
#                                                    the edits not applied, "Отмена" keeps
#                                                    the window, then it ends the program
#   real-window-test.sh keeper       BINARY OUTDIR   as the keeper's test user, beside a real
#                                                    vorlentixd (run through
#                                                    scripts/keeper-test-env.sh): a refused
#                                                    apply keeps the edits, an allowed one
#                                                    lands, a change from outside shows, the
#                                                    ad strip's renderers run sandboxed
#   real-window-test.sh keeper_late  BINARY OUTDIR   the same, the first apply a minute after
#                                                    the window showed, a second one after
#                                                    the keeper restarted
#
# Screenshots go to OUTDIR. Exit code 77 means skipped (not root, or a tool missing).
# Every step waits for the window or file it needs, so a busy machine only makes it slower.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:?mode}
binary=$(readlink -f "${2:?binary}")
outdir=$(readlink -f "${3:?output folder}")

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in Xvfb openbox trayer xdotool xwininfo xprop import setpriv; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done

work=$(mktemp -d)
# The one-copy lock and socket live in the runtime folder: this run's own.
mkdir -m 0700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"
# The window keeps its place in the user's settings: this run's own, never the machine's.
export XDG_CONFIG_HOME="$work/config"
pids=()
display_pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}" "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" "${display_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
  done
  exit 1
}

# Polls a command until it succeeds, for at most $1 seconds.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# A window that goes away while xdotool walks the tree ends it with an X error: such a walk
# counts as finding nothing, and the callers poll or compare.
visible_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
visible_window() { visible_windows "$1" | head -n 1; }
has_visible_window() { [ -n "$(visible_windows "$1")" ]; }
no_visible_window() { ! has_visible_window "$1"; }
# The id of a visible window, asked again while a walk finds nothing (see above).
window_id() {
  local id end=$((SECONDS + 10))
  until id=$(visible_window "$1") && [ -n "$id" ]; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
  echo "$id"
}
visible_count() { visible_windows "$1" | grep -c . || true; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
# Brings a window to the front and waits until it has the keyboard.
focus() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  wait_for 10 active_is "$1"
}
# The message after a save (its caption is the program's name, or «О программе» before).
saved_box='^(О программе|Vorlentix)$'
# The window's size as "WIDTHxHEIGHT".
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
size_is() { [ "$(size_of "$1")" = "$2" ]; }
# The window manager's frame around a client window (its parent below the root).
frame_of() { { xwininfo -id "$1" -children 2>/dev/null || true; } | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
# True when the window is gone or not mapped: nothing of it is on the screen.
unmapped() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Starts Xvfb, openbox and trayer; returns 1 when one of them does not come up.
try_display() {
  # Xvfb picks a free display itself, so parallel runs do not collide.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  display_pids=($!)
  wait_for 20 test -s "$work/display" || return 1
  export DISPLAY=":$(head -n 1 "$work/display")"
  wait_for 20 xdpyinfo || return 1

  openbox >"$work/openbox.log" 2>&1 &
  display_pids+=($!)
  wait_for 20 sh -c 'xprop -root _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW' || return 1
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 \
    --SetDockType true --transparent false >"$work/trayer.log" 2>&1 &
  display_pids+=($!)
  wait_for 20 sh -c 'xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"' || return 1
}

# A busy machine now and then loses a display client at start: try again from scratch.
start_display() {
  local attempt pid
  for attempt in 1 2 3; do
    try_display && return 0
    echo "display start $attempt failed:" >&2
    cat "$work"/{xvfb,openbox,trayer}.log >&2 2>/dev/null || true
    for pid in "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${display_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  done
  fail "could not start Xvfb, openbox and trayer"
}

# Every process below $1.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do
    echo "$child"
    descendants "$child"
  done
}
command_line() { tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null || true; }
# The web engine's processes below $1, one "pid command line" a line.
web_processes() {
  local pid
  for pid in $(descendants "$1"); do
    case "$(command_line "$pid")" in *QtWebEngineProcess*) echo "$pid $(command_line "$pid")" ;; esac
  done
}
# A web engine process below $1 under a seccomp filter in a user namespace of its own: a
# renderer in Chromium's sandbox (forked from the zygote, it keeps the zygote's command line).
sandboxed_renderer() {
  local pid rest
  while read -r pid rest; do
    grep -q '^Seccomp:[[:space:]]*2' "/proc/$pid/status" 2>/dev/null || continue
    [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink "/proc/$1/ns/user")" ] || continue
    echo "$pid"
    return 0
  done < <(web_processes "$1")
  return 1
}

# The window with its frame, as the user sees it.
# Keyboard alone: Ins in the list opens the editor, the site is typed, Return is OK.
add_by_keyboard() {
  focus "$1" || fail "the main window did not take the keyboard"
  xdotool key Insert
  wait_for 10 has_visible_window '^Добавление сайта$' || fail "Insert did not open the editor"
  local dialog
  dialog=$(window_id '^Добавление сайта$') || fail "the editor went out of sight"
  wait_for 10 active_is "$dialog" || fail "the editor did not take the keyboard"
  xdotool type --delay 20 "$2"
  xdotool key Return
  wait_for 10 no_visible_window '^Добавление сайта$' || fail "Return did not close the editor"
  wait_for 10 active_is "$1" || fail "the main window did not take the keyboard back"
}

# From the list, Tab leads through the tool bar to "Применить"; $1 presses it. The message
# that follows is closed with Return, and Shift+Tab leads back to the list.
apply_by_keyboard() {
  xdotool key Tab Tab Tab Tab Tab "$1"
  wait_for 30 has_visible_window "$saved_box|^Предупреждение$" || fail "Tab and $1 did not reach \"Применить\""
  has_visible_window '^Предупреждение$' && fail "the apply failed: a warning instead of the message"
  local box
  box=$(window_id "$saved_box") || fail "the message went out of sight"
  wait_for 10 active_is "$box" || fail "the message did not take the keyboard"
  xdotool key Return
  wait_for 10 no_visible_window "$saved_box" || fail "Return did not close the message"
  xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
}

# "Выход" on the title panel, which keeps its distance from the right edge.
click_exit() {
  local width
  width=$(size_of "$1"); width=${width%x*}
  xdotool mousemove --window "$1" $((width - 19)) 20 click 1
}

# Waits for the program to end and checks its exit code.
expect_end() {
  local seconds=$1 program=$2 code=0 end=$((SECONDS + $1))
  while kill -0 "$program" 2>/dev/null; do
    ((SECONDS < end)) || fail "the program did not end within $seconds s"
    sleep 0.2
  done
  wait "$program" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code"
}

screenshot() {
  import -frame -window "$1" "$2" 2>/dev/null || import -window "$1" "$2"
  echo "screenshot: $2"
}

run_window() {
  mkdir -p "$work/win" "$work/prog"
  printf '127.0.0.1 localhost\n127.0.0.1 example.com\n127.0.0.1 ads.example.net\n10.1.2.3 intranet.local\n' \
    >"$work/win/hosts"
  local lang=C.UTF-8 temporary=""
  if locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    lang=ru_RU.UTF-8
    temporary='shop.example=25.04.2030 18:30\n'
  fi
  printf "news.example=hosts\nvideo.example=_hosts\n${temporary}" >"$work/prog/SiteList.dat"

  start_display
  # The ad strip and the update check talk to a server on this machine only: the ad page
  # is served from here, the manifest is missing.
  local server="http://127.0.0.1:9"
  if command -v python3 >/dev/null; then
    mkdir -p "$work/site"
    cp "$root/site/soft_ads.html" "$work/site/"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
    pids+=($!)
    wait_for 10 grep -q 'port [0-9]' "$work/server.log" || fail "the local web server did not start"
    server="http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)"
  fi
  LC_ALL=$lang VORLENTIX_WINDIR="$work/win" VORLENTIX_PROGRAM_DIR="$work/prog" VORLENTIX_SERVER="$server" \
    "$binary" >"$work/program.log" 2>&1 &
  local program=$!
  pids+=("$program")

  wait_for 20 has_visible_window '^Vorlentix 1.1$' || fail "main window did not show"
  local win
  win=$(window_id '^Vorlentix 1.1$') || fail "the main window went out of sight"
  focus "$win" || fail "the main window did not take the keyboard"
  # Root's window shows no page from the network: no web engine runs.
  [ -z "$(web_processes "$program")" ] || fail "root's window started the web engine: $(web_processes "$program")"

  # A window as any other: the window manager offers maximise, and the least size is the first.
  xprop -id "$win" _NET_WM_ALLOWED_ACTIONS WM_NORMAL_HINTS >"$work/hints.log" 2>&1 || true
  grep -q _NET_WM_ACTION_MAXIMIZE "$work/hints.log" || fail "the window manager offers no maximise: $(cat "$work/hints.log")"
  grep -q 'minimum size: 447 by 392' "$work/hints.log" || fail "the least size is not the first: $(cat "$work/hints.log")"
  local first
  first=$(size_of "$win")

  # Keyboard alone from the start: Ins in the list opens the editor, Return is OK; Tab leads through the
  # tool bar to "Применить", space presses it, Return closes the message.
  add_by_keyboard "$win" "keyboard.example"
  apply_by_keyboard space
  grep -qx '127.0.0.1 keyboard.example' "$work/win/hosts" || fail "hosts file lacks the site added by keyboard"

  # Tool bar: "Добавить" at the left, "Применить" after three buttons and two separators.
  xdotool mousemove --window "$win" 45 57 click 1
  wait_for 10 has_visible_window '^Добавление сайта$' || fail "the editor did not open"
  local dialog
  dialog=$(window_id '^Добавление сайта$') || fail "the editor went out of sight"
  wait_for 10 active_is "$dialog" || fail "the editor did not take the keyboard"
  xdotool type --delay 20 "http://blocked.example"
  screenshot "$dialog" "$outdir/site-editor.png"
  # By keyboard to "Регулярная" (past «также www.…»), a look at its days and hours, and back.
  xdotool key Tab Tab Down Down
  sleep 0.5 # only for the picture: its days and hours drawn
  screenshot "$dialog" "$outdir/site-editor-weekly.png"
  xdotool key Up Up
  xdotool mousemove --window "$dialog" 312 286 click 1 # OK
  wait_for 10 no_visible_window '^Добавление сайта$' || fail "the editor stayed open"
  wait_for 10 active_is "$win" || fail "the main window did not take the keyboard back"

  screenshot "$win" "$outdir/main-window.png"
  xdotool mousemove --window "$win" 388 57 click 1 # "Применить"
  wait_for 10 has_visible_window "$saved_box" || fail "no message after apply"
  focus "$(window_id "$saved_box")" || fail "the message did not take the keyboard"
  xdotool key Return
  wait_for 10 no_visible_window "$saved_box" || fail "the message stayed open"

  grep -qx '127.0.0.1 blocked.example' "$work/win/hosts" || fail "hosts file lacks the added site"
  grep -qx '10.1.2.3 intranet.local' "$work/win/hosts" || fail "hosts file lost a line of its own"
  # The list the window showed is what it saved: the hosts file's sites are in it.
  for line in example.com=hosts ads.example.net=hosts news.example=hosts video.example=_hosts \
    blocked.example=hosts; do
    grep -qx "$line" "$work/prog/SiteList.dat" || fail "SiteList.dat lacks $line"
  done

  # Larger, and maximised by a double click on its title bar: the list takes the room.
  focus "$win" || fail "the main window did not take the keyboard"
  xdotool windowsize "$win" 760 560
  wait_for 10 size_is "$win" 760x560 || fail "the window did not take a larger size: $(size_of "$win")"
  screenshot "$win" "$outdir/main-window-larger.png"
  xdotool windowsize "$win" 200 150
  wait_for 10 size_is "$win" "$first" || fail "the window went below its first size: $(size_of "$win")"
  local frame x y
  frame=$(frame_of "$win")
  eval "$(xdotool getwindowgeometry --shell "$frame")"
  x=$((X + WIDTH / 2)); y=$((Y + 6))
  xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
  wait_for 10 sh -c "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ" \
    || fail "a double click on the title bar did not maximise the window"
  wait_for 10 sh -c "[ \"\$(xdotool getwindowgeometry $win | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')\" -gt 1000 ]" \
    || fail "the maximised window is not as wide as the screen: $(size_of "$win")"
  import -window root "$outdir/main-window-maximised.png" && echo "screenshot: $outdir/main-window-maximised.png"
  eval "$(xdotool getwindowgeometry --shell "$(frame_of "$win")")"
  x=$((X + WIDTH / 2)); y=$((Y + 6))
  xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
  wait_for 10 size_is "$win" "$first" || fail "restored, the window did not take its size back: $(size_of "$win")"

  # A close request hides the window to the tray; the program keeps running.
  focus "$win" || fail "the main window did not take the keyboard"
  xdotool key alt+F4
  wait_for 10 no_visible_window '^Vorlentix 1.1$' || fail "close request did not hide the window"
  kill -0 "$program" 2>/dev/null || fail "the program ended on a close request"
  import -window root "$outdir/tray.png" && echo "screenshot: $outdir/tray.png"

  # A double click on the tray icon brings the window back.
  local icon
  # The icon is a window embedded below trayer's panel.
  # (Windows that vanish during the walk make xwininfo complain; what it listed is enough.)
  icon=$({ xwininfo -root -tree 2>/dev/null || true; } | awk '
    /\("panel" "trayer"\)/ { depth = match($0, /[^ ]/); next }
    depth && match($0, /[^ ]/) <= depth { depth = 0 }
    depth && !found && /"Vorlentix"/ { print $1; found = 1 }')
  if [ -n "$icon" ]; then
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    x=$((X + WIDTH / 2)); y=$((Y + HEIGHT / 2))
    xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
    wait_for 10 has_visible_window '^Vorlentix 1.1$' || fail "double click on the tray icon did not show the window"
  else
    fail "no tray icon in the tray"
  fi

  # Minimised, the window goes to the tray: neither it nor its frame stays on the screen.
  frame=$(frame_of "$win")
  xdotool windowminimize "$win"
  wait_for 10 no_visible_window '^Vorlentix 1.1$' || fail "the minimised window is still on the screen"
  wait_for 10 unmapped "$win" || fail "the minimised window is still mapped"
  if [ -n "$frame" ] && [ "$frame" != "$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')" ]; then
    wait_for 10 unmapped "$frame" || fail "an empty frame stays on the screen after minimising"
  fi
  import -window root "$outdir/minimised.png" && echo "screenshot: $outdir/minimised.png"

  # A second start brings the first copy's window to the front and ends.
  local second
  LC_ALL=$lang VORLENTIX_WINDIR="$work/win" VORLENTIX_PROGRAM_DIR="$work/prog" VORLENTIX_SERVER="$server" \
    "$binary" >"$work/second.log" 2>&1 &
  second=$!
  pids+=("$second")
  expect_end 30 "$second"
  wait_for 10 has_visible_window '^Vorlentix 1.1$' || fail "the second start did not bring the window back"
  [ "$(visible_count '^Vorlentix 1.1$')" -eq 1 ] || fail "more than one main window after a second start"
  [ "$(visible_window '^Vorlentix 1.1$')" = "$win" ] || fail "the window on screen is not the first copy's"
  wait_for 10 active_is "$win" || fail "the first window did not come to the front"

  # "Выход" on the title panel ends the program; its place is kept for the next start.
  click_exit "$win"
  expect_end 10 "$program"
  grep -q '^geometry=' "$XDG_CONFIG_HOME/vorlentix/vorlentix.conf" 2>/dev/null \
    || fail "the window's place was not kept in the user's settings"
  echo "PASS: window, editor, apply, larger and maximised, tray, keyboard add and apply, minimise, second start and exit"
}

run_stalled() {
  command -v python3 >/dev/null || { echo "skipped: python3 missing"; exit 77; }
  mkdir -p "$work/win" "$work/prog"
  printf '127.0.0.1 localhost\n' >"$work/win/hosts"
  start_display
  # Listens, and the system takes the connections, but nothing ever reads or answers.
  python3 -u -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
print("port", s.getsockname()[1]); time.sleep(600)' >"$work/stalled.log" 2>&1 &
  pids+=($!)
  wait_for 10 grep -q 'port [0-9]' "$work/stalled.log" || fail "the stalled server did not start"
  local server="http://127.0.0.1:$(sed -n 's/port \([0-9]*\)/\1/p' "$work/stalled.log" | head -n 1)"

  local started=$SECONDS
  LC_ALL=C.UTF-8 VORLENTIX_WINDIR="$work/win" VORLENTIX_PROGRAM_DIR="$work/prog" VORLENTIX_SERVER="$server" \
    "$binary" >"$work/program.log" 2>&1 &
  local program=$!
  pids+=("$program")
  # The update check waits in the background: the window is there within 2 seconds.
  wait_for 2 has_visible_window '^Vorlentix 1.1$' || fail "with a server that never answers the window did not show within 2 s"
  echo "window visible after $((SECONDS - started)) s or less"
  local win
  win=$(window_id '^Vorlentix 1.1$') || fail "the main window went out of sight"

  # It works while the check waits: keyboard add and apply.
  add_by_keyboard "$win" "stalled.example"
  apply_by_keyboard Return
  grep -qx '127.0.0.1 stalled.example' "$work/win/hosts" || fail "hosts file lacks the site added by keyboard"

  # The exit does not wait for the hanging transfer.
  click_exit "$win"
  expect_end 5 "$program"
  echo "PASS: a server that never answers: window at once, keyboard add and apply, quick exit"
}

run_unprivileged() {
  mkdir -p "$work/win" "$work/prog"
  printf '127.0.0.1 localhost\n127.0.0.1 example.com\n' >"$work/win/hosts"
  printf 'news.example=hosts\n' >"$work/prog/SiteList.dat"
  # Everything is open to the other user, so "untouched" means it chose not to.
  chmod 0777 "$work" "$work/win" "$work/prog"
  chmod 0666 "$work/win/hosts" "$work/prog/SiteList.dat"
  cp "$binary" "$work/vorlentix"
  chmod 0755 "$work/vorlentix"
  mkdir -m 0700 "$work/runtime" && chown 65534:65534 "$work/runtime"
  local before
  before=$(cd "$work" && find win prog -printf "%p %s %m %T@\n" && sha256sum win/hosts prog/SiteList.dat)

  start_display
  # No system bus answers here, so no keeper either, whatever runs on this machine.
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$work/runtime" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/runtime/config" LC_ALL=C.UTF-8 \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" \
    VORLENTIX_WINDIR="$work/win" VORLENTIX_PROGRAM_DIR="$work/prog" \
    "$work/vorlentix" >"$work/program.log" 2>&1 &
  local program=$!
  pids+=("$program")

  wait_for 20 has_visible_window '^Vorlentix$' || { cat "$work/program.log" >&2; fail "no warning shown"; }
  local box
  box=$(window_id '^Vorlentix$') || fail "the warning went out of sight"
  focus "$box" || fail "the warning did not take the keyboard"
  screenshot "$box" "$outdir/no-admin-warning.png"
  has_visible_window '^Vorlentix 1.1$' && fail "the main window showed without rights"
  xdotool key Return
  expect_end 10 "$program"
  local after
  after=$(cd "$work" && find win prog -printf "%p %s %m %T@\n" && sha256sum win/hosts prog/SiteList.dat)
  [ "$before" = "$after" ] || fail "files changed: $before // $after"
  echo "PASS: warning, exit code 0, files untouched"
}

# polkit lets the keeper's test user make every change (as a desktop's agent would once asked).
allow_user() {
  cat >"$KEEPER_POLKIT_RULE" <<RULES
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("example.vorlentix.keeper1.") == 0 && subject.user == "$1")
        return polkit.Result.YES;
});
RULES
  wait_for 15 runuser -u "$1" -- sh -c 'exec pkcheck --action-id example.vorlentix.keeper1.lift --process $$' \
    || fail "polkit did not take the test's rule"
}

keeper_owned() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$VORLENTIX_KEEPER_BUS_NAME" 2>/dev/null | grep -q 'boolean true'
}

keeper_gone() { ! keeper_owned; }

# The keeper ends and starts again, as its unit restarts it: this time the bus starts it, from
# an activation file like the package's, for this run's name and folders.
restart_keeper() {
  kill "$KEEPER_PID"
  wait_for 10 bash -c "! kill -0 $KEEPER_PID 2>/dev/null" || fail "vorlentixd does not end on SIGTERM"
  wait_for 10 keeper_gone || fail "the ended keeper still owns its name"
  cat >"$KEEPER_ACTIVATION" <<SERVICE
[D-BUS Service]
Name=$VORLENTIX_KEEPER_BUS_NAME
Exec=/usr/bin/env VORLENTIX_KEEPER_BUS_NAME=$VORLENTIX_KEEPER_BUS_NAME VORLENTIX_WINDIR=$VORLENTIX_WINDIR VORLENTIX_PROGRAM_DIR=$VORLENTIX_PROGRAM_DIR /usr/bin/setpriv --bounding-set=-all --inh-caps=-all $KEEPER_BIN/vorlentixd
User=root
SERVICE
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig >/dev/null
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.StartServiceByName \
    "string:$VORLENTIX_KEEPER_BUS_NAME" uint32:0 >/dev/null || fail "the bus did not start the keeper again"
  wait_for 30 keeper_owned || fail "the restarted keeper did not take its name"
}

# The user's window beside the keeper: the keeper's test bus, the test user (uid, gid), the two
# files with `first_hosts` in the hosts file, the user's locale, and a copy of the program the
# user may run. Sets user, uid, gid, hosts, list and lang, which the caller declares local.
prepare_user_window() {
  local first_hosts=$1
  if [ -z "${VORLENTIX_KEEPER_BUS_NAME:-}" ] || [ -z "${KEEPER_POLKIT_RULE:-}" ]; then
    echo "skipped: run through scripts/keeper-test-env.sh"; exit 77
  fi
  user=${KEEPER_TEST_USER:-nobody}
  uid=$(id -u "$user"); gid=$(id -g "$user")
  hosts="$VORLENTIX_WINDIR/hosts" list="$VORLENTIX_PROGRAM_DIR/SiteList.dat"
  printf '%s' "$first_hosts" >"$hosts"
  printf 'news.example=hosts\n' >"$list"
  lang=C.UTF-8
  if locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then lang=ru_RU.UTF-8; fi
  # The user reaches its own runtime folder and the program; nothing else here.
  chmod 0755 "$work"
  mkdir -m 0700 "$work/runtime" && chown "$uid:$gid" "$work/runtime"
  cp "$binary" "$work/vorlentix" && chmod 0755 "$work/vorlentix"
}

# The program as the test user with the maker's server at `server`, until its window shows
# (`seconds` at most). Sets program and win, which the caller declares local.
start_user_window() {
  local server=$1 seconds=$2
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env HOME="$work/runtime" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/runtime/config" \
    LC_ALL=$lang VORLENTIX_SERVER="$server" "$work/vorlentix" >"$work/program.log" 2>&1 &
  program=$!
  pids+=("$program")
  wait_for "$seconds" has_visible_window '^Vorlentix 1.1$' || fail "the user's window did not show beside the keeper"
  win=$(window_id '^Vorlentix 1.1$') || fail "the main window went out of sight"
  [ "$(stat -c %u "/proc/$program")" = "$uid" ] || fail "the window does not run as the user"
}

run_keeper() {
  command -v python3 >/dev/null || { echo "skipped: python3 missing"; exit 77; }
  local user uid gid hosts list lang
  prepare_user_window $'127.0.0.1 localhost\n127.0.0.1 example.com\n10.1.2.3 intranet.local\n'
  state() { sha256sum "$hosts" "$list"; }

  start_display
  # The ad page from this machine, so the strip's renderer starts.
  mkdir -p "$work/site"
  cp "$root/site/soft_ads.html" "$work/site/"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
  pids+=($!)
  wait_for 10 grep -q 'port [0-9]' "$work/server.log" || fail "the local web server did not start"
  local server
  server="http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)"

  local program win
  start_user_window "$server" 20

  # The strip's page is drawn by a renderer in Chromium's sandbox: no --no-sandbox on any
  # of the web engine's command lines, the renderer under seccomp in a user namespace of its own.
  wait_for 30 sandboxed_renderer "$program" \
    || fail "no sandboxed renderer for the ad strip: $(web_processes "$program")"
  web_processes "$program" >"$work/web-processes.txt"
  echo "web engine processes (renderer $(sandboxed_renderer "$program")):"; sed 's/^/  /' "$work/web-processes.txt"
  grep -q -- '--no-sandbox' "$work/web-processes.txt" && fail "a web engine process runs without its sandbox"

  # Without polkit's yes the apply is refused: the keeper's reason, nothing written, the row stays.
  local before
  before=$(state)
  add_by_keyboard "$win" "pending.example"
  xdotool mousemove --window "$win" 388 57 click 1 # "Применить"
  wait_for 30 has_visible_window '^Предупреждение$' || fail "no refusal shown for an apply polkit did not allow"
  local refusal
  refusal=$(window_id '^Предупреждение$') || fail "the refusal went out of sight"
  focus "$refusal" || fail "the refusal did not take the keyboard"
  screenshot "$refusal" "$outdir/keeper-refusal.png"
  xdotool key Return
  wait_for 10 no_visible_window '^Предупреждение$' || fail "the refusal stayed open"
  [ "$(state)" = "$before" ] || fail "a refused apply changed the files"

  # The user may now; meanwhile a change through the keeper from outside (the user's
  # command-line tool) shows in the window beside the row not applied yet.
  allow_user "$user"
  runuser -u "$user" -- env LC_ALL=$lang "$KEEPER_BIN/vorlentix-cli" add outside.example >"$work/cli.log" 2>&1 \
    || fail "the user's command-line add failed: $(cat "$work/cli.log")"
  grep -qx '127.0.0.1 outside.example' "$hosts" || fail "the keeper did not write the command-line add"
  sleep 1 # only for the picture: the window takes the change in once the files settle
  screenshot "$win" "$outdir/keeper-window.png"

  # The window's apply carries both: its own row and the one it took in.
  xdotool mousemove --window "$win" 388 57 click 1
  wait_for 30 has_visible_window "$saved_box" || fail "no message after an allowed apply"
  focus "$(window_id "$saved_box")" || fail "the message did not take the keyboard"
  xdotool key Return
  wait_for 10 no_visible_window "$saved_box" || fail "the message stayed open"
  local site
  for site in pending.example outside.example news.example example.com; do
    grep -qx "127.0.0.1 $site" "$hosts" || fail "the hosts file lacks $site"
    grep -q "^$site=hosts" "$list" || fail "SiteList.dat lacks $site"
  done
  grep -qx '10.1.2.3 intranet.local' "$hosts" || fail "the hosts file lost a line of its own"
  [ "$(stat -c %u "$hosts")" = 0 ] && [ "$(stat -c %u "$list")" = 0 ] || fail "the files are no longer root's"

  click_exit "$win"
  expect_end 10 "$program"
  echo "PASS: the user's window beside the keeper: refusal kept the row, apply landed, outside change shown, strip sandboxed"
}

# A row the machine's policy sets, in the user's window: the keeper applied it before the
# window came; the window's Del is refused with the reason before the keeper is asked.
run_keeper_managed() {
  local user uid gid hosts list lang
  prepare_user_window $'127.0.0.1 localhost\n'
  [ -n "${VORLENTIX_POLICY_DIR:-}" ] || { echo "skipped: no policy folder"; exit 77; }
  printf 'zz-managed.example=hosts\n' >"$VORLENTIX_POLICY_DIR/policy.d/10-room.conf"
  wait_for 10 grep -qx '127.0.0.1 zz-managed.example' "$hosts" || fail "the keeper did not apply the policy"
  wait_for 10 grep -q '^zz-managed.example=' "$list" || fail "the policy's row is not in the list"
  start_display
  local program win before
  start_user_window "http://127.0.0.1:9" 30
  sleep 1 # only for the picture: the window asks the keeper for its locks after it shows
  screenshot "$win" "$outdir/managed-window.png"
  before=$(sha256sum "$hosts" "$list")
  focus "$win" || fail "the main window did not take the keyboard"
  xdotool mousemove --window "$win" 100 125 click 1 # the policy's row, the list's second
  xdotool key Delete
  wait_for 30 has_visible_window '^(Предупреждение|Vorlentix)$' || { screenshot "$win" "$outdir/managed-no-refusal.png"; xdotool search --onlyvisible --name . getwindowname %@ >&2 || true; fail "no refusal for deleting the policy's row"; }
  local refusal
  refusal=$(window_id '^(Предупреждение|Vorlentix)$') || fail "the refusal went out of sight"
  focus "$refusal" || fail "the refusal did not take the keyboard"
  screenshot "$refusal" "$outdir/managed-refusal.png"
  xdotool key Return
  wait_for 10 no_visible_window '^(Предупреждение|Vorlentix)$' || fail "the refusal stayed open"
  [ "$(sha256sum "$hosts" "$list")" = "$before" ] || fail "the refused delete changed the files"
  click_exit "$win"
  expect_end 10 "$program"
  echo "PASS: the policy's row in the user's window: shown, its delete refused, the files unchanged"
}

# The fault this guards against: the window's bus connection made at its start and first
# used at its first change, which the bus had closed by then (it ends a connection whose
# handshake is not done within its authentication timeout).
run_keeper_late() {
  local user uid gid hosts list lang
  prepare_user_window $'127.0.0.1 localhost\n10.1.2.3 intranet.local\n'
  allow_user "$user"

  start_display
  # No server answers: nothing but the keeper is talked to.
  local program win
  start_user_window "http://127.0.0.1:9" 30
  local shown=$SECONDS

  # The user comes back to the window a minute after it appeared.
  local left=$((shown + 60 - SECONDS))
  ((left <= 0)) || sleep "$left"
  add_by_keyboard "$win" "late.example"
  apply_by_keyboard space
  wait_for 10 grep -qx '127.0.0.1 late.example' "$hosts" || fail "the hosts file lacks the site applied after a minute"
  grep -qx 'late.example=hosts' "$list" || fail "SiteList.dat lacks the site applied after a minute"
  echo "applied $((SECONDS - shown)) s after the window showed"

  restart_keeper
  add_by_keyboard "$win" "restarted.example"
  apply_by_keyboard space
  wait_for 10 grep -qx '127.0.0.1 restarted.example' "$hosts" || fail "the hosts file lacks the site applied after the keeper's restart"
  grep -qx 'restarted.example=hosts' "$list" || fail "SiteList.dat lacks the site applied after the keeper's restart"
  for line in '127.0.0.1 late.example' '10.1.2.3 intranet.local'; do
    grep -qx "$line" "$hosts" || fail "the hosts file lost $line"
  done

  click_exit "$win"
  expect_end 10 "$program"
  echo "PASS: the user's window applies a minute after it showed, and again after the keeper's restart"
}

# A visible window of the program's other than its main window: a box it shows.
box_of() { { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; } | { grep -vx "$2" || true; } | head -n 1; }
has_box() { [ -n "$(box_of "$1" "$2")" ]; }
has_no_box() { ! has_box "$1" "$2"; }

# A desktop without a tray: closing the window cannot hide it where nothing brings it back,
# so Alt+F4 ends the program, asking first about edits not applied.
run_notray() {
  mkdir -p "$work/win" "$work/prog"
  printf '127.0.0.1 localhost\n' >"$work/win/hosts"
  start_display
  # trayer goes: this desktop has a window manager only.
  local pid
  for pid in "${display_pids[@]:2}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  display_pids=("${display_pids[@]:0:2}")
  wait_for 10 sh -c '! xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"' || fail "trayer did not end"

  LC_ALL=C.UTF-8 VORLENTIX_WINDIR="$work/win" VORLENTIX_PROGRAM_DIR="$work/prog" VORLENTIX_SERVER="http://127.0.0.1:9" \
    "$binary" >"$work/program.log" 2>&1 &
  local program=$!
  pids+=("$program")
  wait_for 20 has_visible_window '^Vorlentix 1.1$' || fail "main window did not show"
  local win
  win=$(window_id '^Vorlentix 1.1$') || fail "the main window went out of sight"
  add_by_keyboard "$win" "unapplied.example"

  # Alt+F4 asks; Escape ("Отмена") keeps the window and the edit, and writes nothing.
  local before question
  before=$(sha256sum "$work/win/hosts")
  xdotool key alt+F4
  wait_for 10 has_box "$program" "$win" || fail "closing with an edit not applied did not ask"
  question=$(box_of "$program" "$win")
  focus "$question" || fail "the question did not take the keyboard"
  screenshot "$question" "$outdir/close-question.png"
  xdotool key Escape
  wait_for 10 has_no_box "$program" "$win" || fail "Escape did not close the question"
  has_visible_window '^Vorlentix 1.1$' || fail "the window went after \"Отмена\""
  kill -0 "$program" 2>/dev/null || fail "the program ended after \"Отмена\""
  [ "$(sha256sum "$work/win/hosts")" = "$before" ] || fail "\"Отмена\" wrote the hosts file"

  # Again, "Да" (the default, Return): the edit is applied and the program ends (a message
  # after the save, if one comes, is closed with Return too).
  focus "$win" || fail "the main window did not take the keyboard back"
  xdotool key alt+F4
  wait_for 10 has_box "$program" "$win" || fail "the second close did not ask"
  focus "$(box_of "$program" "$win")" || fail "the question did not take the keyboard"
  xdotool key Return
  local end=$((SECONDS + 20)) box
  while kill -0 "$program" 2>/dev/null; do
    ((SECONDS < end)) || fail "the program did not end after \"Да\""
    box=$(box_of "$program" "$win")
    [ -z "$box" ] || { focus "$box" && xdotool key Return; }
    sleep 0.2
  done
  expect_end 1 "$program"
  grep -qx '127.0.0.1 unapplied.example' "$work/win/hosts" || fail "\"Да\" did not apply the edit"
  echo "PASS: without a tray Alt+F4 asks, \"Отмена\" keeps the window, \"Да\" applies and ends"
}

mkdir -p "$outdir"
case "$mode" in
  window) run_window ;;
  stalled) run_stalled ;;
  unprivileged) run_unprivileged ;;
  notray) run_notray ;;
  keeper) run_keeper ;;
  keeper_late) run_keeper_late ;;
  keeper_managed) run_keeper_managed ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
