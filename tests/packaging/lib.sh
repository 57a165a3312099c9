# Shared by the packaging checks: what an install of velmor one holds, and the
# checks every install tree passes (sourced, not run).

# reported_version BUILD_DIR WORK_DIR: the version get_app_info replies with.
reported_version() {
  local version
  version=$(HOME=$2/invoke-home "$1/velmor-invoke" get_app_info '{}' | sed -n 's/.*"version":"\([^"]*\)".*/\1/p')
  [ -n "$version" ] || fail "velmor-invoke get_app_info reported no version"
  echo "$version"
}

# Every file an install puts under its prefix; nothing more, nothing less.
expected_files() {
  local size
  printf '%s\n' bin/velmor-one \
    share/applications/ai.velmor.one.desktop \
    share/metainfo/ai.velmor.one.metainfo.xml \
    share/dbus-1/services/ai.velmor.one.service \
    share/icons/hicolor/scalable/apps/ai.velmor.one.svg \
    share/icons/hicolor/symbolic/apps/ai.velmor.one-symbolic.svg
  for size in 16 22 24 32 48 64 128 256 512; do
    echo "share/icons/hicolor/${size}x${size}/apps/ai.velmor.one.png"
  done
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The value of KEY in the [Desktop Entry] group (or the first group of a D-Bus service file).
key_value() {
  sed -n "s/^$1=//p" "$2" | head -n 1
}

# png_size FILE: "WIDTHxHEIGHT" from the PNG header, or nothing when FILE is no PNG.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
  local w h
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$1")
  echo "${w}x${h}"
}

# check_install_tree TOP PREFIX VERSION: the tree in folder TOP, installed for
# PREFIX (where it runs from), is exactly the expected one, valid for the
# desktop, and names the program at PREFIX.
check_install_tree() {
  local top=$1 prefix=$2 version=$3
  local listed
  listed=$(cd "$top" && find . -mindepth 1 -not -type d | sed 's|^\./||' | sort)
  [ "$listed" = "$(expected_files | sort)" ] ||
    fail "the installed files differ from the expected list:"$'\n'"$(diff <(expected_files | sort) <(echo "$listed"))"
  [ -x "$top/bin/velmor-one" ] || fail "bin/velmor-one is not executable"

  local size icon
  for size in 16 22 24 32 48 64 128 256 512; do
    icon=$top/share/icons/hicolor/${size}x${size}/apps/ai.velmor.one.png
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon is not a ${size}x${size} PNG"
  done

  local entry=$top/share/applications/ai.velmor.one.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate rejected $entry"
  local metainfo=$top/share/metainfo/ai.velmor.one.metainfo.xml
  appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejected $metainfo"

  # What the validators cannot know: the entry, the service and the metadata
  # must name this program, its icon and its bus name.
  [ "$(key_value Exec "$entry")" = velmor-one ] || fail "Exec is not velmor-one"
  [ "$(key_value Icon "$entry")" = ai.velmor.one ] || fail "Icon is not ai.velmor.one"
  [ "$(key_value StartupWMClass "$entry")" = ai.velmor.one ] || fail "StartupWMClass is not ai.velmor.one"
  [ "$(key_value DBusActivatable "$entry")" = true ] || fail "the entry is not D-Bus activatable"
  local service=$top/share/dbus-1/services/ai.velmor.one.service
  [ "$(key_value Name "$service")" = ai.velmor.one ] || fail "the D-Bus service is not named ai.velmor.one"
  [ "$(key_value Exec "$service")" = "$prefix/bin/velmor-one" ] ||
    fail "the D-Bus service starts '$(key_value Exec "$service")', not $prefix/bin/velmor-one"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
  grep -q '<launchable type="desktop-id">ai.velmor.one.desktop</launchable>' "$metainfo" ||
    fail "the metadata does not launch ai.velmor.one.desktop"
}
