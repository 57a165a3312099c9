#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: exactly the files a desktop
# application installs, accepted by desktop-file-validate and appstreamcli,
# carrying the version get_app_info reports; then the installed program is
# started by D-Bus activation under Xvfb and quit from its tray.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

version=$(reported_version "$build" "$work")
check_install_tree "$prefix" "$prefix" "$version"
# Every screenshot the metadata lists is one of the images kept for publishing.
while read -r image; do
  [ -f "$source_dir/packaging/screenshots/$image" ] || fail "the metadata lists $image, which packaging/screenshots lacks"
done < <(grep -oE '<image[^>]*>[^<]+</image>' "$prefix/share/metainfo/ai.velmor.one.metainfo.xml" | sed -E 's|.*/([^/<]+)</image>|\1|')

# The session bus and GTK find the service file and the icons in the prefix,
# as they find those of a package in /usr.
home=$work/home
mkdir -p "$home/run"
chmod 0700 "$home/run"
HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share" \
  WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- "$here/start_once.sh" dbus
echo "install tree of velmor one $version: ok"
