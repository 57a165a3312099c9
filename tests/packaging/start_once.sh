#!/usr/bin/env bash
# Starts an installed velmor one once, as a desktop would, and quits it from
# its tray menu. Run under `xvfb-run -a dbus-run-session --` with a fresh HOME,
# and with the install's share folder in XDG_DATA_DIRS before the bus starts.
#   start_once.sh dbus            launch by D-Bus activation (DBusActivatable=true)
#   start_once.sh direct PROGRAM  launch PROGRAM; its exit status must be 0
# Checks: "velmor one starting" in its log; a shown window titled "velmor one"
# whose class is the desktop entry's StartupWMClass and whose icon comes from
# the icon theme; the tray icon by the theme name; Quit ends the process.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mode=$1
app_id=ai.velmor.one
log_dir="${XDG_STATE_HOME:-$HOME/.local/state}/$app_id/logs"

# wait_for WHAT COMMAND…: retries for up to 60 s (a loaded machine starts WebKit slowly).
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 600; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

bus_call() {
  gdbus call --session --timeout 60 "$@"
}

started() { grep -qsF 'velmor one starting' "$log_dir"/velmor.log.*; }
# The window titled "velmor one"; without a tray host the tray falls back to a
# status icon of the same title and its own class.
main_window() { xwininfo -root -tree | grep -F '"velmor one": (' | grep -vF '"velmor-tray"' | awk '{print $1}' | head -n 1; }
main_window_shown() {
  local window
  window=$(main_window)
  [ -n "$window" ] && xwininfo -id "$window" | grep -q 'Map State: IsViewable'
}
is_running() { [ "$(bus_call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$app_id")" = "(true,)" ]; }

pid=
case $mode in
  dbus) bus_call --dest "$app_id" --object-path /ai/velmor/one --method org.freedesktop.Application.Activate '{}' >/dev/null ;;
  direct) "$2" & pid=$! ;;
  *) fail "unknown mode $mode" ;;
esac

wait_for "the log line 'velmor one starting'" started
wait_for "the window 'velmor one' to show" main_window_shown
window=$(main_window)
wm_class=$(xprop -id "$window" WM_CLASS)
[ "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"Ai.velmor.one\"" ] || fail "the window's class is $wm_class, not $app_id"
# The embedded fallback is one 32 px image; the theme's icon comes in several sizes.
xprop -id "$window" _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x' | grep -vqF 'Icon (32 x' ||
  fail "the window's icon is not the theme's $app_id"

wait_for "the bus name $app_id" is_running
tray=/org/ayatana/NotificationItem/velmor_tray
tray_property() {
  bus_call --dest "$app_id" --object-path "$tray" --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
wait_for "the tray item on the bus" tray_property Id
icon_name=$(tray_property IconName)
[ "$icon_name" = "(<'$app_id'>,)" ] || fail "the tray shows $icon_name, not the theme icon $app_id"

# Quit from the tray menu, as a panel would click it.
menu=$(tray_property Menu | sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
layout=$(bus_call --dest "$app_id" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []')
quit_id=$(grep -oE "<\(([0-9]+), \{[^}]*'label': <'Quit velmor one'>" <<<"$layout" | sed -E 's/^<\(([0-9]+),.*/\1/')
[ -n "$quit_id" ] || fail "no 'Quit velmor one' in the tray menu: $layout"
program_pid=$(bus_call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID "$app_id" | sed -E 's/^\(uint32 ([0-9]+),\)$/\1/')
[[ $program_pid =~ ^[0-9]+$ ]] && [ -e "/proc/$program_pid" ] || fail "no process owns $app_id: $program_pid"
bus_call --dest "$app_id" --object-path "$menu" --method com.canonical.dbusmenu.Event "$quit_id" clicked '<"">' 'uint32 0' >/dev/null

gone() { [ ! -e "/proc/$program_pid" ]; }
if [ -n "$pid" ]; then
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status after Quit"
else
  wait_for "the program to end after Quit" gone
fi
echo "started, shown and quit: pid $program_pid"
