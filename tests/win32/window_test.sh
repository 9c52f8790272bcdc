#!/usr/bin/env bash
# Vorlentix.exe as a person uses it, under Wine on a virtual X display of its own, with a
# window manager (openbox) and a system tray (trayer), in a Wine prefix of its own copied
# from the build's, against temporary Windows and program folders and loopback servers
# (run it through with_servers.sh). Screenshots stay in ARTIFACTS.
#   window_test.sh BIN-DIR TEMPLATE-PREFIX ARTIFACTS [scenario...]
# Scenarios: window sizes follow-files hosts-size unapplied folder-gone no-admin
# update-check whole-update (all when none is named). Keys go to a window only once it is there and holds the keyboard: the
# machine may be busy, and a key sent early lands elsewhere.
set -uo pipefail
bin=$(cd "$1" && pwd)
template=$2
artifacts=$3
shift 3
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(window sizes follow-files hosts-size unapplied folder-gone no-admin update-check whole-update)
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "$here/../data/online" && pwd)
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlentix-window.XXXXXX")
pids=()
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

# A display number nobody uses.
display=
for n in $(seq 140 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
export DISPLAY=:$display

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8
cleanup() {
  wineserver -k >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
  >"$work/trayer.log" 2>&1 &
pids+=($!)

if [ -f "$template/system.reg" ]; then
  cp -a "$template" "$WINEPREFIX"
else
  wineboot --init >/dev/null 2>&1
fi
wineserver -p >/dev/null 2>&1 </dev/null

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
probe() { wine "$bin/win32_window_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
  local tries=$(($1 * 5))
  shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
caption_is() { [ "$(probe caption)" = "$1" ]; }
window_shown() { caption_is "Vorlentix 1.1" && [ "$(probe visible)" = 1 ]; }
caption_is_not() { local c; c=$(probe caption) && [ -n "$c" ] && [ "$c" != "$1" ]; }
window_count() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
# focus NAME: waits for the visible window NAME, brings it to the front and waits until it
# holds the keyboard.
focus() {
  local id
  wait_for 15 xdotool search --onlyvisible --name "^$1\$" || return 1
  id=$(xdotool search --onlyvisible --name "^$1\$" | head -1)
  xdotool windowactivate --sync "$id" >/dev/null 2>&1
  wait_for 10 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $id ]"
}
# The caption of the box that says an apply is done ("Vorlentix"; "О программе" in builds
# before the texts were mended), when one is shown.
saved_box() {
  local caption
  for caption in Vorlentix "О программе"; do
    probe message "$caption" >/dev/null && { printf '%s\n' "$caption"; return 0; }
  done
  return 1
}
# focus_list: the main window in front and its list holding the keyboard, as a user's click
# on the list's empty part leaves it.
focus_list() {
  local id x0 y0
  focus 'Vorlentix 1.1' || return 1
  id=$(xdotool search --onlyvisible --name '^Vorlentix 1.1$' | head -1)
  x0=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { print $4 }')
  y0=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ { print $4 }')
  xdotool mousemove $((x0 + 200)) $((y0 + 250)) click 1
}
# gone NAME: waits until no window NAME is on screen.
gone() { wait_for 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^$1\$' | wc -l)\" = 0 ]"; }
# box_gone CAPTION: waits until no message box with this caption is left.
box_gone() { wait_for 10 sh -c "! wine '$bin/win32_window_probe.exe' message '$1' >/dev/null 2>&1"; }
# program_gone: waits until the program's window is no more.
program_gone() { wait_for "${1:-20}" sh -c "! wine '$bin/win32_window_probe.exe' caption >/dev/null 2>&1"; }
shot() { import -window root "$artifacts/$1.png" 2>/dev/null; }
# The colour of the title panel between the program's name and the link, as on screen.
title_band() {
  local id x y
  id=$(xdotool search --onlyvisible --name '^Vorlentix 1.1$' | head -1)
  [ -n "$id" ] || return 1
  x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { print $4 }')
  y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ { print $4 }')
  import -window root png:- 2>/dev/null | convert - -crop "1x1+$((x + 200))+$((y + 10))" -depth 8 -format '%[hex:p{0,0}]' info:
}
end_program() { wineserver -k >/dev/null 2>&1; wineserver -w 2>/dev/null; wineserver -p >/dev/null 2>&1 </dev/null; }

# fresh_folders: a Windows folder with a hosts file in code page 1251 with CR LF, and an
# empty program folder.
fresh_folders() {
  rm -rf "$work/Windows" "$work/Program"
  etc=$work/Windows/system32/drivers/etc
  mkdir -p "$etc" "$work/Program"
  printf '# мой файл\r\n127.0.0.1 localhost\r\n127.0.0.1 example.com\r\n127.0.0.1 blocked.org\r\n' |
    iconv -f UTF-8 -t CP1251 >"$etc/hosts"
  export VORLENTIX_WINDIR VORLENTIX_PROGRAM_DIR
  VORLENTIX_WINDIR=$(windows_path "$work/Windows")
  VORLENTIX_PROGRAM_DIR=$(windows_path "$work/Program")
  # Each scenario starts at the first size and place.
  wine reg delete 'HKCU\Software\Vorlentix' /f >/dev/null 2>&1
}

start() { # program [arguments...]
  wine "$@" >>"$work/program.log" 2>&1 &
}

scenario_window() {
  echo "== the window"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP/_test/hang VORLENTIX_UPDATE_KEY=$(cat "$data/test_update.key.pub")
  start "$bin/Vorlentix.exe"
  # The update check hangs on the server: the window shows and answers all the same.
  wait_for 30 window_shown \
    && pass "the window \"Vorlentix 1.1\" shows while the update check waits for its server" \
    || fail "no window \"Vorlentix 1.1\" (caption: $(probe caption))"
  rows=$(probe rows)
  [ "$rows" = $'2\nexample.com\t<постоянно>\ton\nblocked.org\t<постоянно>\ton' ] \
    && pass "the hosts file's sites are the rows, ticked" || fail "rows: $(printf '%q' "$rows")"
  [ "$(probe status)" = "Сайтов: 2, заблокировано: 2" ] && pass "status bar counts" \
    || fail "status bar: $(probe status)"
  shot window-start

  # A click on the list's empty part gives it the focus, as a user's would.
  local id x0 y0
  id=$(xdotool search --onlyvisible --name '^Vorlentix 1.1$' | head -1)
  x0=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { print $4 }')
  y0=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ { print $4 }')
  focus 'Vorlentix 1.1' || fail "the window never held the keyboard"
  xdotool mousemove $((x0 + 200)) $((y0 + 250)) click 1
  xdotool key Insert
  if focus 'Добавление сайта'; then
    pass "Ins opens \"Добавление сайта\""
    shot editor-add
    xdotool type --delay 40 "new-site.example"
    # Past the globe to «также www.new-site.example», which Space unticks: that site alone.
    xdotool key Tab Tab space
    xdotool key Return
    gone 'Добавление сайта'
  else
    fail "Ins opened no \"Добавление сайта\""
  fi
  rows=$(probe rows)
  [ "$(printf '%s\n' "$rows" | sed -n 1p)" = 3 ] && [ "$(printf '%s\n' "$rows" | sed -n 4p)" = $'new-site.example\t<постоянно>\ton' ] \
    && pass "typing a site and Enter adds the row" || fail "rows after the add: $(printf '%q' "$rows")"

  # The new row is selected: Space switches its check box off and on again, Enter opens it.
  row4() { probe rows | sed -n 4p; }
  xdotool key space
  wait_for 5 sh -c "[ \"\$(wine '$bin/win32_window_probe.exe' rows 2>/dev/null | tr -d '\r' | sed -n 4p)\" = \"\$(printf 'new-site.example\t<постоянно>\toff')\" ]" \
    && [ "$(probe status)" = "Сайтов: 3, заблокировано: 2" ] && pass "Space switches the selected row off, and the counts follow" \
    || fail "after Space: $(row4), $(probe status)"
  # Switched on again, it blocks only once applied: the count stays.
  xdotool key space
  wait_for 5 sh -c "[ \"\$(wine '$bin/win32_window_probe.exe' rows 2>/dev/null | tr -d '\r' | sed -n 4p)\" = \"\$(printf 'new-site.example\t<постоянно>\ton')\" ]" \
    && [ "$(probe status)" = "Сайтов: 3, заблокировано: 2" ] \
    || fail "a second Space did not switch it on: $(row4), $(probe status)"
  xdotool key Return
  if focus 'Редактирование'; then
    pass "Enter on a row opens \"Редактирование\""
    xdotool key Escape
    gone 'Редактирование' && pass "Esc closes it" || fail "Esc left the editor open"
  else
    fail "Enter opened no editor"
  fi

  # "Регулярная" by keyboard: the arrows reach it, Tab the days; no day is refused with the
  # reason and the editor stays open; Esc leaves it without a row.
  focus 'Vorlentix 1.1'
  xdotool key Insert
  if focus 'Добавление сайта'; then
    xdotool type --delay 40 "weekly.example"
    xdotool key Tab Tab Tab Down Down
    shot editor-weekly
    xdotool key Tab space Tab space Tab space Tab space Tab space Return
    if wait_for 15 probe message Vorlentix; then
      [ "$(probe message Vorlentix)" = "Не выбран ни один день недели." ] \
        && pass "OK with no day says why" || fail "the refusal said: $(probe message Vorlentix)"
      shot editor-weekly-no-day
      probe press-ok Vorlentix >/dev/null
      box_gone Vorlentix || fail "the refusal's box stayed"
    else
      fail "OK with no day showed no reason"
    fi
    [ "$(window_count 'Добавление сайта')" = 1 ] && pass "the editor stays open after the refusal" \
      || fail "the editor closed after the refusal"
    focus 'Добавление сайта'
    xdotool key Escape
    gone 'Добавление сайта' || fail "Esc left the weekly editor open"
    [ "$(probe rows | sed -n 1p)" = 3 ] || fail "the cancelled editor added a row: $(probe rows)"
  else
    fail "Ins opened no editor for the weekly row"
  fi

  # "Применить" by keyboard alone: Tab from the list to the tool bar, which lights its
  # first button, four steps right over the enabled buttons, Enter.
  focus 'Vorlentix 1.1'
  xdotool key Tab
  sleep 0.3
  xdotool key Right Right Right Right
  sleep 0.3
  xdotool key Return
  # The box that says the changes are applied.
  wait_for 10 saved_box && shot applied-box && probe press-ok "$(saved_box)" >/dev/null \
    || fail "no box after \"Применить\""
  if wait_for 10 grep -q "new-site.example" "$etc/hosts"; then
    grep -aq $'new-site.example\r$' "$etc/hosts" && ! grep -aqv $'\r$' "$etc/hosts" \
      && pass "\"Применить\", reached by keyboard, writes the hosts file with CR LF" || fail "hosts lines: $(od -c "$etc/hosts" | head -20)"
    grep -aq "$(printf '# мой файл' | iconv -f UTF-8 -t CP1251)" "$etc/hosts" \
      && pass "the user's own line stays in code page 1251" || fail "the code page 1251 line is gone"
  else
    fail "\"Применить\" wrote nothing"
  fi
  [ -f "$work/Program/SiteList.dat" ] && pass "SiteList.dat written" || fail "no SiteList.dat"
  shot window-applied

  panel=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }')
  [ -n "$panel" ] && xwininfo -tree -id "$panel" | grep -q '"explorer.exe"' \
    && pass "the tray icon sits in the system tray" || fail "no tray icon in the tray"
  # Its menu on a right click, kept as a picture (bold default item, the icons).
  local icon ix iy
  icon=$(xwininfo -tree -id "$panel" 2>/dev/null | awk '/"explorer.exe"/ { print $1; exit }')
  if [ -n "$icon" ]; then
    ix=$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ { print $4 }')
    iy=$(xwininfo -id "$icon" | awk '/Absolute upper-left Y/ { print $4 }')
    xdotool mousemove $((ix + 8)) $((iy + 8)) click 3
    sleep 1
    shot tray-menu
    xdotool key Escape
  fi

  xdotool search --onlyvisible --name '^Vorlentix 1.1$' windowminimize >/dev/null 2>&1
  wait_for 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Vorlentix' | wc -l)\" = 0 ]" \
    && [ "$(probe visible)" = 0 ] && pass "minimise leaves no window on screen" \
    || fail "a window is left after minimise"
  shot window-minimised

  timeout 60 wine "$bin/Vorlentix.exe" >>"$work/program.log" 2>&1
  code=$?
  [ "$code" = 0 ] && pass "a second start ends (code 0)" || fail "the second start ended with $code"
  wait_for 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Vorlentix 1.1\$' | wc -l)\" = 1 ]" \
    && pass "a second start leaves one window, the first one shown again" \
    || fail "windows after the second start: $(window_count 'Vorlentix 1.1')"
  sleep 1
  shot window-second-start
  [ "$(title_band)" = E4F4D6 ] && pass "the title panel keeps its colour after a second start" \
    || fail "title panel after a second start: $(title_band) (screenshot window-second-start)"

  # Hidden again and shown from the tray icon by a double click.
  xdotool search --onlyvisible --name '^Vorlentix 1.1$' windowminimize >/dev/null 2>&1
  wait_for 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Vorlentix' | wc -l)\" = 0 ]"
  if [ -n "$icon" ]; then
    xdotool mousemove $((ix + 8)) $((iy + 8)) click --repeat 2 1
    wait_for 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Vorlentix 1.1\$' | wc -l)\" = 1 ]" \
      && pass "a double click on the tray icon shows the window" || fail "no window after the double click"
    sleep 1
    shot window-restored
    [ "$(title_band)" = E4F4D6 ] && pass "the title panel keeps its colour after a restore from the tray" \
      || fail "title panel after a restore: $(title_band) (screenshot window-restored)"
  fi
  end_program
}

# layout_sound: the tool bar and the list span the width, the status bar lies along the
# bottom and the strip just above it at its own size, the list takes everything between.
layout_sound() {
  probe layout | awk '
    $1 == "client" { w = $2; h = $3 }
    $1 == "toolbar" { tl = $2; tr = $4 }
    $1 == "list" { ll = $2; lt = $3; lr = $4; lb = $5 }
    $1 == "strip" { sl = $2; st = $3; sr = $4; sb = $5 }
    $1 == "status" { bl = $2; bt = $3; br = $4; bb = $5 }
    END {
      ok = tl == 3 && tr == w - 3 && ll == 4 && lr == w - 4 && lt == 77 && lb == st - 2 \
        && sl == 4 && sr - sl == 439 && sb - st == 65 && sb <= bt && bt - sb <= 2 && bl == 0 && br == w && bb == h
      exit !ok
    }'
}
size_is() { [ "$(probe size)" = "$1" ]; }
zoomed_is() { [ "$(probe zoomed)" = "$1" ]; }

scenario_sizes() {
  echo "== sizes"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP/_test/hang
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  size_is 447x392 && layout_sound && pass "the first size, 447x392, laid out" \
    || fail "first size $(probe size): $(probe layout | tr '\n' ' ')"
  local id
  id=$(xdotool search --onlyvisible --name '^Vorlentix 1.1$' | head -1)
  xdotool windowsize "$id" 200 150
  wait_for 10 sh -c "wine '$bin/win32_window_probe.exe' size 2>/dev/null | grep -qv '^447x392'"
  size_is 447x392 && pass "nothing smaller than the first size" || fail "shrunk to $(probe size)"
  xdotool windowsize "$id" 760 560
  wait_for 10 sh -c "[ \"\$(wine '$bin/win32_window_probe.exe' size 2>/dev/null | tr -d '\r' | cut -dx -f1)\" -gt 700 ]" \
    && layout_sound && pass "resized to $(probe size): the list takes the space, the rest keep their places" \
    || fail "resized $(probe size): $(probe layout | tr '\n' ' ')"
  shot window-resized
  probe maximize
  wait_for 10 zoomed_is 1 && layout_sound && pass "maximised ($(probe size)), laid out the same way" \
    || fail "maximised $(probe zoomed) $(probe size): $(probe layout | tr '\n' ' ')"
  shot window-maximised
  probe restore
  wait_for 10 zoomed_is 0 || fail "not restored"
  xdotool windowmove "$id" 120 90
  sleep 0.5
  local frame
  frame=$(probe frame)
  probe exit
  program_gone && pass "\"Выход\" ends the program" || fail "the program stayed after \"Выход\""
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window at the second start"
  [ "$(probe frame)" = "$frame" ] && pass "size and place kept for the next start ($frame)" \
    || fail "kept $frame, started at $(probe frame)"
  probe maximize
  wait_for 10 zoomed_is 1
  probe exit
  program_gone
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown && wait_for 10 zoomed_is 1 && layout_sound \
    && pass "a maximised window starts maximised" || fail "zoomed: $(probe zoomed)"
  probe exit
  program_gone
  # A place on a monitor that is no more: the first size, centred, on this screen.
  wine reg add 'HKCU\Software\Vorlentix\Window' /v Left /t REG_DWORD /d 5000 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Vorlentix\Window' /v Right /t REG_DWORD /d 5600 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Vorlentix\Window' /v Maximized /t REG_DWORD /d 0 /f >/dev/null 2>&1
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window with a place off the screen"
  probe frame | awk '{ exit !($1 >= 0 && $3 <= 1024 && $2 >= 0 && $4 <= 768) }' && size_is 447x392 \
    && pass "a place off every monitor is not taken" || fail "started at $(probe frame), $(probe size)"
  end_program
}

# The window follows the files: a line added by hand shows as a row, and an apply keeps it.
scenario_follow_files() {
  echo "== the files changed by others"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP/_test/hang
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  printf '127.0.0.1 handmade.example\r\n' >>"$etc/hosts"
  wait_for 15 sh -c "wine '$bin/win32_window_probe.exe' rows 2>/dev/null | grep -q '^handmade\.example'" \
    && pass "a line added to the hosts file by hand shows as a row" || fail "rows: $(probe rows | tr '\n' ' ')"
  probe apply
  wait_for 15 saved_box || fail "no box after the apply"
  probe press-ok "$(saved_box)" >/dev/null
  box_gone "$(saved_box)"
  grep -aq $'^127\.0\.0\.1 handmade\.example\r$' "$etc/hosts" && grep -q 'handmade\.example' "$work/Program/SiteList.dat" \
    && pass "and the window's apply keeps it" || fail "hosts after the apply: $(tr -d '\r' <"$etc/hosts" | tr '\n' ' ')"
  end_program
}

# A hosts file past what Chromium's resolver reads: the status bar's last part says so, and
# no more once the file is small again.
scenario_hosts_size() {
  echo "== a hosts file too large for the browsers' resolvers"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP/_test/hang
  { printf '127.0.0.1 example.com\r\n# '; head -c 33554432 /dev/zero | tr '\0' x; printf '\r\n'; } >"$etc/hosts"
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  wait_for 15 sh -c "wine '$bin/win32_window_probe.exe' hosts-size 2>/dev/null | grep -q 'hosts велик для Chromium'" \
    && pass "the status bar says: $(probe hosts-size)" || fail "hosts size panel: '$(probe hosts-size)'"
  shot window-hosts-size
  printf '127.0.0.1 example.com\r\n' >"$etc/hosts"
  wait_for 15 sh -c "[ -z \"\$(wine '$bin/win32_window_probe.exe' hosts-size 2>/dev/null | tr -d '\r')\" ]" \
    && pass "and says nothing once the file is small" || fail "after the file shrank: '$(probe hosts-size)'"
  end_program
}

# Closing hides to the tray (Wine always has one: without a tray manager its own "Wine
# System Tray" window takes the icons); "Выход" with an edit not applied asks first.
scenario_unapplied() {
  echo "== closing with edits not applied"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP/_test/hang
  local before
  before=$(md5sum <"$etc/hosts")
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  focus 'Vorlentix 1.1'
  xdotool key alt+F4
  wait_for 10 sh -c "[ \"\$(wine '$bin/win32_window_probe.exe' visible 2>/dev/null | tr -d '\r')\" = 0 ]" \
    && pass "Alt+F4 hides the window to the tray" || fail "after Alt+F4: visible $(probe visible)"
  probe exit
  program_gone && [ "$(md5sum <"$etc/hosts")" = "$before" ] \
    && pass "\"Выход\" with nothing to apply ends at once, writing nothing" || fail "the program stayed after \"Выход\""

  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  focus_list
  xdotool key Insert
  if focus 'Добавление сайта'; then
    xdotool type --delay 40 "unapplied.example"
    xdotool key Return
    gone 'Добавление сайта'
  fi
  wait_for 10 sh -c "wine '$bin/win32_window_probe.exe' rows 2>/dev/null | grep -q '^unapplied\.example'" \
    || fail "no unapplied row"
  [ -n "$(probe note)" ] && pass "the status bar says so: $(probe note)" || fail "nothing on the status bar"
  shot window-unapplied
  probe exit
  if wait_for 15 probe message Vorlentix; then
    pass "\"Выход\" with an edit not applied asks: $(probe message Vorlentix | head -1)"
    shot ask-unapplied
    probe press-cancel Vorlentix
    box_gone Vorlentix
    [ "$(probe visible)" = 1 ] && pass "«Отмена» keeps the window" || fail "the window went on «Отмена»"
    probe exit
    wait_for 15 probe message Vorlentix && probe press-no Vorlentix
    program_gone && [ "$(md5sum <"$etc/hosts")" = "$before" ] && [ ! -e "$work/Program/SiteList.dat" ] \
      && pass "«Нет» ends it and writes nothing" \
      || fail "after «Нет»: $(probe caption), hosts $(tr -d '\r' <"$etc/hosts" | tr '\n' ' ')"
  else
    fail "\"Выход\" with an edit not applied asked nothing"
  fi
  # The setup's request ends the program with the edit not applied, without asking or writing.
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  focus_list
  xdotool key Insert
  if focus 'Добавление сайта'; then
    xdotool type --delay 40 "unapplied.example"
    xdotool key Return
    gone 'Добавление сайта'
  fi
  probe end
  program_gone && [ "$(md5sum <"$etc/hosts")" = "$before" ] && [ ! -e "$work/Program/SiteList.dat" ] \
    && pass "the setup's request to end ends it at once, writing nothing" || fail "after the end request: $(probe caption)"
  end_program
}

# The program's folder deleted under the running window (as an uninstall by hand would):
# with a temporary block ending, the window's tick writes nothing, and no folder comes back.
scenario_folder_gone() {
  echo "== the program's folder gone"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP/_test/hang
  local end before
  end=$(( ($(date +%s) + 20 + 59) / 60 * 60 ))
  wine "$bin/vorlentix-cli.exe" add gone.example --until "$(date -d "@$end" '+%d.%m.%Y %H:%M')" \
    >>"$work/program.log" 2>&1
  grep -q '^127\.0\.0\.1 gone\.example' "$etc/hosts" || fail "the tool did not block gone.example"
  start "$bin/Vorlentix.exe"
  wait_for 30 window_shown || fail "no window"
  before=$(md5sum <"$etc/hosts")
  rm -rf "$work/Program"
  # The window's minute tick comes within a minute after the block's end.
  while [ "$(date +%s)" -lt $((end + 65)) ]; do
    [ -e "$work/Program" ] || [ "$(md5sum <"$etc/hosts")" != "$before" ] && break
    sleep 1
  done
  [ ! -e "$work/Program" ] && [ "$(md5sum <"$etc/hosts")" = "$before" ] \
    && pass "a window whose folder is gone writes nothing at the block's end" \
    || fail "after the folder went: $(ls -A "$work/Program" 2>&1), hosts $(tr -d '\r' <"$etc/hosts" | tr '\n' ' ')"
  end_program
}

scenario_no_admin() {
  echo "== without administrator rights"
  fresh_folders
  local before
  before=$(md5sum <"$etc/hosts")
  wine "$bin/win32_no_admin.exe" >>"$work/program.log" 2>&1 &
  local runner=$!
  if wait_for 30 probe message; then
    probe message | head -1 | grep -q '^ВНИМАНИЕ!' && pass "the warning box" || fail "box text: $(probe message)"
    shot no-admin
    xdotool search --onlyvisible --name '^Vorlentix$' windowactivate --sync >/dev/null 2>&1
    xdotool key Return
  else
    fail "no warning box"
  fi
  local code=1
  for _ in $(seq 100); do kill -0 "$runner" 2>/dev/null || break; sleep 0.2; done
  wait "$runner"
  code=$?
  [ "$code" = 0 ] && pass "OK ends the program with code 0" || fail "exit code $code"
  [ "$(md5sum <"$etc/hosts")" = "$before" ] && [ -z "$(ls -A "$work/Program")" ] \
    && pass "nothing touched" || fail "files changed without rights"
  [ "$(window_count 'Vorlentix 1.1')" = 0 ] && pass "no main window" || fail "a main window opened"
  end_program
}

# serve BASE-FOLDER PACKAGE-NAME PACKAGE-FILE [sign options...]: a signed manifest for a
# newer build (39) of PACKAGE-NAME, and the package, in the served folder.
serve() {
  local served=$1 name=$2 file=$3
  shift 3
  rm -rf "$served/files"
  mkdir -p "$served/files/updates"
  cp "$file" "$served/files/$name"
  wine "$bin/vorlentix-sign.exe" "$(windows_path "$served/files/$name")" 1.2 39 \
    "$(windows_path "$data/test_update.key")" --out "$(windows_path "$served/files/updates")" "$@" \
    >>"$work/program.log" 2>&1
}

scenario_update_check() {
  echo "== the update check"
  export VORLENTIX_UPDATE_KEY
  VORLENTIX_UPDATE_KEY=$(cat "$data/test_update.key.pub")
  local served=$VORLENTIX_TEST_SERVED
  serve "$served" "Vorlentix-1.2.exe" "$bin/win32_fake_installer.exe" --ads-url "$VORLENTIX_TEST_HTTP/soft_ads.html" --ads-size 600x100
  [ -s "$served/files/updates/vorlentix.dat.sig" ] || fail "the test manifest was not signed"

  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP
  start "$bin/Vorlentix.exe"
  wait_for 30 caption_is_not "Vorlentix 1.1" \
    && pass "a signed newer manifest changes the caption: $(probe caption)" || fail "caption stayed $(probe caption)"
  local size
  size=$(probe size)
  [ "$(probe strip)" = "shown 600x100" ] && [ "${size%x*}" = 608 ] \
    && pass "and the strip's size: 600x100 in a window 608 wide inside its frame" || fail "strip: $(probe strip), window $size"
  shot update-found
  end_program

  # One byte changed after signing: the manifest is no manifest.
  sed -i 's/^1\.2/1.3/' "$served/files/updates/vorlentix.dat"
  fresh_folders
  start "$bin/Vorlentix.exe"
  wait_for 30 caption_is "Vorlentix 1.1"
  sleep 3
  [ "$(probe caption)" = "Vorlentix 1.1" ] && [ "$(probe strip)" = "shown 439x65" ] \
    && pass "a tampered manifest changes nothing" || fail "tampered: $(probe caption), $(probe strip)"
  end_program

  # HTTPS: a server whose certificate nobody trusts is refused; the test CA, once the test
  # has trusted it in its own prefix, is believed.
  serve "$served" "Vorlentix-1.2.exe" "$bin/win32_fake_installer.exe"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTPS_UNTRUSTED
  start "$bin/Vorlentix.exe"
  wait_for 30 caption_is "Vorlentix 1.1"
  sleep 4
  [ "$(probe caption)" = "Vorlentix 1.1" ] && pass "HTTPS with a certificate nobody trusts: no update" \
    || fail "an untrusted server was believed: $(probe caption)"
  end_program
  probe trust "$(windows_path "$data/ca.crt")" && pass "the test trusts its CA in its own prefix" || fail "trust"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTPS
  start "$bin/Vorlentix.exe"
  wait_for 30 caption_is_not "Vorlentix 1.1" && pass "HTTPS with the trusted test CA: update found" \
    || fail "HTTPS check failed: $(probe caption)"
  end_program
}

scenario_whole_update() {
  echo "== the whole update"
  export VORLENTIX_UPDATE_KEY VORLENTIX_TEST_RESTART
  VORLENTIX_UPDATE_KEY=$(cat "$data/test_update.key.pub")
  VORLENTIX_TEST_RESTART=$(windows_path "$bin/Vorlentix.exe")
  local served=$VORLENTIX_TEST_SERVED
  serve "$served" "Vorlentix-1.2.exe" "$bin/win32_fake_installer.exe"
  fresh_folders
  export VORLENTIX_SERVER=$VORLENTIX_TEST_HTTP
  start "$bin/Vorlentix.exe"
  wait_for 30 caption_is_not "Vorlentix 1.1" || fail "no update found"
  # What the shell sends when the user clicks the balloon "Доступно обновление".
  probe balloon-click
  if wait_for 30 probe message; then
    [ "$(probe message)" = "Загрузка обновления завершена, программа будет закрыта." ] \
      && pass "downloaded and verified" || fail "box: $(probe message)"
    shot update-downloaded
    xdotool search --onlyvisible --name '^Vorlentix$' windowactivate --sync >/dev/null 2>&1
    xdotool key Return
  else
    fail "no download box"
  fi
  if wait_for 40 sh -c "wine '$bin/win32_window_probe.exe' message 2>/dev/null | grep -q 'Программа успешно обновлена!'"; then
    pass "the checked package ran, and the restarted program says \"Программа успешно обновлена!\""
    shot updated
  else
    fail "no \"Программа успешно обновлена!\" (program folder: $(ls "$work/Program"))"
  fi
  [ -f "$work/Program/Update.exe.ran" ] && [ ! -e "$work/Program/update.bat" ] \
    && pass "started from the file it was checked in, with no script between" \
    || fail "program folder: $(ls "$work/Program")"
  end_program

  # The server's package is not the one the manifest was signed for.
  serve "$served" "Vorlentix-1.2.exe" "$bin/win32_fake_installer.exe"
  cp "$bin/win32_window_probe.exe" "$served/files/Vorlentix-1.2.exe"
  fresh_folders
  start "$bin/Vorlentix.exe"
  wait_for 30 caption_is_not "Vorlentix 1.1" || fail "no update found"
  probe balloon-click
  sleep 5
  [ ! -e "$work/Program/Update.exe" ] && [ ! -e "$work/Program/Update.exe.ran" ] && [ ! -e "$work/Program/update.bat" ] \
    && pass "a package with a wrong digest is deleted and never started" \
    || fail "wrong package: $(ls "$work/Program")"
  [ "$(probe visible)" = 1 ] && pass "and the program runs on" || fail "the program ended"
  end_program
}

for scenario in "${scenarios[@]}"; do
  "scenario_${scenario//-/_}"
done
echo "screenshots: $artifacts"
exit $((failures > 0))
