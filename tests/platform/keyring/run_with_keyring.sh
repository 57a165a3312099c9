#!/bin/sh
# Runs a test program against a real Secret Service: a private session bus
# with gnome-keyring's secrets component, its login keyring unlocked with an
# empty password, all under a throw-away HOME made before the bus starts.
set -eu
program=$1
shift

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmor-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home/.local/share" "$scratch/home/.config" "$scratch/home/.cache" "$scratch/run"
chmod 700 "$scratch/run"

export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SECRET_BACKEND DISPLAY WAYLAND_DISPLAY

# The daemon leaves with the bus when dbus-run-session ends.
dbus-run-session -- sh -c '
    echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' keyring-session "$program" "$@"
