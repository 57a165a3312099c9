#!/usr/bin/env bash
# The Debian package cpack builds: named velmor-one_<version>_<arch>.deb with
# the version get_app_info reports, holding exactly the install tree under
# /usr with a stripped program, depending on the package of every shared
# library the program loads (dpkg-shlibdeps) and recommending the tools it runs.
#   package_test.sh BUILD_DIR [OUTPUT_DIR]   (OUTPUT_DIR keeps the package)
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${2:-$work/out}
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }

version=$(reported_version "$build" "$work")
arch=$(dpkg --print-architecture)
deb=$out/velmor-one_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; cpack wrote: $(ls "$out")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmor-one ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), the program reports $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"

dpkg-deb -x "$deb" "$work/root"
outside=$(cd "$work/root" && find . -mindepth 1 -not -type d -not -path './usr/*')
[ -z "$outside" ] || fail "the package puts files outside /usr: $outside"
check_install_tree "$work/root/usr" /usr "$version"
program=$work/root/usr/bin/velmor-one
! readelf -S "$program" | grep -qF '.symtab' || fail "the packaged program is not stripped"

# Each library the program names (DT_NEEDED) comes from a package that Depends names.
depends=$(field Depends)
ldd_paths=$(ldd "$program")
while read -r library; do
  path=$(awk -v lib="$library" '$1 == lib && $3 ~ /^\// {print $3}' <<<"$ldd_paths")
  [ -n "$path" ] || fail "$library is not found on this machine"
  real=$(readlink -f "$path")
  owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}")
  owner=${owner%%:*}
  [[ ", $depends," =~ (,|\|)\ "$owner"[\ ,] ]] || fail "$library comes from $owner, which Depends lacks: $depends"
done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ "$(field Recommends)" == *xdg-utils* ]] || fail "xdg-utils is not recommended"
echo "package $(basename "$deb"): ok"
echo "Depends: $depends"
