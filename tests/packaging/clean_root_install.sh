#!/usr/bin/env bash
# The Debian package on a clean Debian 12: debootstrap makes a minimal base
# system in a temporary folder (none of the build dependencies), where
# `apt-get install ./velmor-one_<version>_<arch>.deb` installs it with what it
# depends on. An ordinary user then starts it under Xvfb (start_once.sh: its
# log says "velmor one starting", its window shows, Quit ends it with status
# 0, no process of the user is left); `apt-get purge` and `autoremove --purge`
# must leave nothing of it outside that user's home.
#   clean_root_install.sh PACKAGE.deb
# Runs as root and downloads the base system and the dependencies (some
# minutes), so ctest leaves it out; scripts/test-package runs it.
# VELMOR_DEBIAN_MIRROR and VELMOR_DEBIAN_SECURITY_MIRROR choose the archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

mirror=${VELMOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${VELMOR_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
user=tester
inside=/tmp/velmor-package-test

# in_root COMMAND…: runs in the clean root with a plain environment.
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

step() { echo "clean root: $* ($(date -u +%H:%M:%S))"; }

# The part in a mount and PID namespace of its own: the root's /proc, /dev and
# /sys go away with it, and only the root's processes are seen there.
inside_namespace() {
  root=$1
  local package=$inside/$2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"

  step "apt-get install ./$2"
  in_root apt-get update -qq
  in_root apt-get install -y -qq "$package" >/dev/null
  [ "$(in_root dpkg-query -W -f='${Status}' velmor-one)" = "install ok installed" ] || fail "velmor-one is not installed"
  # The test's own tools, after the package, so that none of them stands in
  # for a dependency the package lacks.
  in_root apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils dbus-daemon libglib2.0-bin >/dev/null

  step "start and quit as $user"
  in_root useradd --create-home --shell /bin/bash "$user"
  local uid
  uid=$(in_root id -u "$user")
  install -d -m 0700 -o "$uid" -g "$uid" "$root/tmp/run-$user"
  in_root setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH=/usr/bin:/bin HOME="/home/$user" USER="$user" LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="/tmp/run-$user" \
    WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- bash "$inside/start_once.sh" direct /usr/bin/velmor-one
  # The web view's helper processes and the session's services end once the
  # program and the bus are gone, a moment after the session returns.
  local left i
  for ((i = 0; i < 300; i++)); do
    left=$(find "$root/proc" -mindepth 1 -maxdepth 1 -regex '.*/[0-9]+' -uid "$uid" -printf '%f ')
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ -z "$left" ] || fail "processes of $user are left 30 s after Quit: $(for pid in $left; do
    tr '\0' ' ' <"$root/proc/$pid/cmdline"; echo; done)"

  step "apt-get purge velmor-one"
  in_root apt-get purge -y -qq velmor-one >/dev/null
  in_root apt-get autoremove --purge -y -qq >/dev/null
  check_nothing_left "$root/$inside/$2" "$uid"
}

# Nothing of the package outside the user's home: not its files, no file
# named after it, no mention of it in a system cache or setting. The package
# tools' own records (apt, dpkg, their logs) are theirs, not the program's.
check_nothing_left() {
  local package=$1
  if in_root dpkg-query -W -f='${Status}' velmor-one >/dev/null 2>&1; then
    fail "dpkg still knows velmor-one: $(in_root dpkg-query -W -f='${Status}' velmor-one)"
  fi
  local path
  while read -r path; do
    [ ! -e "$root/$path" ] || fail "$path is left after the purge"
  done < <(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$')
  local named
  named=$(find "$root" -mindepth 1 -xdev \( -path "$root/home/$user" -o -path "$root/tmp" \) -prune -o -iname '*velmor*' -print)
  [ -z "$named" ] || fail "left after the purge: $named"
  local mentioned
  mentioned=$(grep -rlsF -e ai.velmor.one -e velmor-one "$root/usr" "$root/etc" "$root/var" "$root/opt" "$root/root" \
    --exclude-dir=apt --exclude-dir=dpkg --exclude-dir=log || true)
  [ -z "$mentioned" ] || fail "files still name velmor one after the purge: $mentioned"
}

if [ "${1:-}" = --inside-namespace ]; then
  inside_namespace "$2" "$3"
  exit 0
fi

[ $# -eq 1 ] && [ -f "$1" ] || fail "usage: $0 PACKAGE.deb"
[ "$(id -u)" -eq 0 ] || fail "debootstrap and chroot need root"
package=$(readlink -f "$1")
root=$(mktemp -d /var/tmp/velmor-clean-root.XXXXXX)
chmod 0755 "$root"  # a system's root: apt's own user must reach its lists
# The mounts live only in the namespace, which has ended by the time this runs.
trap 'rm -rf --one-file-system "$root"' EXIT

step "debootstrap bookworm from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || { cat "$root.log" >&2; fail "debootstrap failed"; }
rm -f "$root.log"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root$inside"
cp "$package" "$here/lib.sh" "$here/start_once.sh" "$root$inside/"
chmod -R a+rX "$root$inside"

unshare --mount --pid --fork --propagation private -- "$here/clean_root_install.sh" --inside-namespace "$root" "$(basename "$package")"
step "installed, started, quit and purged without a trace: ok"
