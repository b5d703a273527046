#!/usr/bin/env bash
# Builds the Debian packages with the package preset and checks them: the exact file list of each, the
# control fields that tie them together, the packaged library itself, the log reader, and that a host
# builds against the unpacked -dev package through find_package and through pkg-config.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
cd "$source_dir"
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH

rm -f build/package/*.deb
cmake --workflow --preset package --fresh

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)"
major="${version%%.*}"
deb_version="$version-1"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
runtime="libzorv-skiv-plugin-manager$major"
dev="libzorv-skiv-plugin-manager-dev"
gst="gstreamer1.0-zorv-skiv-plugin-manager"
runtime_deb="build/package/${runtime}_${deb_version}_${arch}.deb"
gst_deb="build/package/${gst}_${deb_version}_${arch}.deb"
dev_deb="build/package/${dev}_${deb_version}_${arch}.deb"
libdir="./usr/lib/$multiarch"
library="libzorv_skiv_plugin_manager.so"

failed=0
fail() {
  echo "package check: $*" >&2
  failed=1
}

# Files and links of a package, one a line, directories left out: "path" or "path -> target".
contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 ($7 == "->" ? " -> " $8 : "") }' | sort
}

# Compares a package's file list with the expected one; anything missing or extra fails.
check_contents() {
  local deb="$1" expected="$2" actual
  echo "== $deb"
  dpkg-deb -c "$deb"
  actual="$(contents "$deb")"
  if [[ "$actual" != "$expected" ]]; then
    fail "$deb holds other files than expected:"
    diff <(echo "$expected") <(echo "$actual") | sed -n 's/^</  missing:/p; s/^>/  unexpected:/p' >&2
  fi
  if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
    fail "$deb has files not owned by root"
  fi
}

# The GStreamer plugin's package is built wherever GStreamer's development files are.
debs=("$runtime_deb" "$dev_deb")
if pkg-config --exists gstreamer-1.0 gstreamer-base-1.0 gstreamer-video-1.0; then
  debs+=("$gst_deb")
fi
for deb in "${debs[@]}"; do
  [[ -f "$deb" ]] || { echo "package check: $deb was not built" >&2; ls build/package >&2; exit 1; }
done

check_contents "$runtime_deb" "$(sort <<LIST
$libdir/$library.$major -> $library.$version
$libdir/$library.$version
LIST
)"

# Every public header of the tree, and nothing of src/ or tests/.
headers="$(cd include && find zorv_skiv -name '*.h' | sed 's|^|./usr/include/|')"
cmake_dir="$libdir/cmake/zorv_skiv_plugin_manager"
check_contents "$dev_deb" "$(sort <<LIST
$headers
./usr/bin/zorv-skiv-inspect
$libdir/$library -> $library.$major
$cmake_dir/zorv_skiv_plugin_manager-config.cmake
$cmake_dir/zorv_skiv_plugin_manager-config-version.cmake
$cmake_dir/zorv_skiv_plugin_manager-targets.cmake
$cmake_dir/zorv_skiv_plugin_manager-targets-release.cmake
$libdir/pkgconfig/zorv_skiv_plugin_manager.pc
./usr/bin/zorv-skiv-log
$libdir/zorv_skiv/checked/$library.$major -> $library.$version
$libdir/zorv_skiv/checked/$library.$version
LIST
)"

[[ "$(dpkg-deb -f "$dev_deb" Depends)" == "$runtime (= $deb_version)" ]] ||
  fail "$dev_deb depends on '$(dpkg-deb -f "$dev_deb" Depends)', not on $runtime (= $deb_version)"
dpkg-deb -I "$runtime_deb" shlibs | grep -qx "libzorv_skiv_plugin_manager $major $runtime (= $deb_version)" ||
  fail "$runtime_deb has no shlibs entry for its SONAME"

root="$(mktemp -d /tmp/zorv_skiv_package.XXXXXX)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$runtime_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"

# The GStreamer plugin: in GStreamer's plugin directory, tied to the runtime package, and found there
# by gst-inspect-1.0 with the packaged library.
if [[ -f "$gst_deb" ]]; then
  check_contents "$gst_deb" "$libdir/gstreamer-1.0/libgstzorvskiv.so"
  [[ "$(dpkg-deb -f "$gst_deb" Depends)" == "$runtime (= $deb_version),"* ]] ||
    fail "$gst_deb depends on '$(dpkg-deb -f "$gst_deb" Depends)', not first on $runtime (= $deb_version)"
  dpkg-deb -x "$gst_deb" "$root"
  GST_REGISTRY="$root/registry.bin" GST_PLUGIN_PATH="$root/usr/lib/$multiarch/gstreamer-1.0" \
    LD_LIBRARY_PATH="$root/usr/lib/$multiarch" gst-inspect-1.0 zorvskivfilter | grep -q 'plugins *:' ||
    fail "gst-inspect-1.0 does not list the packaged zorvskivfilter and its properties"
fi

# The packaged library: its SONAME, its four names, and the default log directory compiled in. The
# names are those of the build's export list.
exports="$(sed -n 's/^ZORV_SKIV_EXPORTS:INTERNAL=//p' build/package/CMakeCache.txt | tr ';' ',')"
packaged="$root/usr/lib/$multiarch/$library.$version"
readelf -d "$packaged" | grep -q "SONAME.*\[$library\.$major\]" ||
  fail "$packaged lacks SONAME $library.$major"
cmake -DNM=nm -DLIBRARY="$packaged" -DEXPORTS="$exports" -P tests/check_exports.cmake || fail "$packaged exports other names"
log_dir="$(sed -n 's/^ZORV_SKIV_LOG_DIR:STRING=//p' build/package/CMakeCache.txt)"
[[ "$log_dir" == /tmp/rtc_log/pluginlog/ ]] || fail "the packages were built for log directory '$log_dir'"
grep -qx 'prefix=/usr' "$root/usr/lib/$multiarch/pkgconfig/zorv_skiv_plugin_manager.pc" ||
  fail "the packaged pkg-config file is not for /usr"

# The checked library of the -dev package: the same SONAME and the same four names.
checked="$root/usr/lib/$multiarch/zorv_skiv/checked/$library.$version"
readelf -d "$checked" | grep -q "SONAME.*\[$library\.$major\]" || fail "$checked lacks SONAME $library.$major"
cmake -DNM=nm -DLIBRARY="$checked" -DEXPORTS="$exports" -P tests/check_exports.cmake || fail "$checked exports other names"

# The log reader of the -dev package runs and knows this build's call sites.
"$root/usr/bin/zorv-skiv-log" sites | grep -q 'onCaptureVideoFrame' ||
  fail "the packaged zorv-skiv-log does not list the library's call sites"

# A host builds and links against the unpacked packages. It is not run: the packaged library logs to
# the default directory, which may exist on this machine.
cmake -S tests/consumer -B "$root/consumer-find_package" -DZORV_SKIV_FIND=find_package \
  -DCMAKE_PREFIX_PATH="$root/usr" && cmake --build "$root/consumer-find_package" ||
  fail "a host does not build against the packages through find_package"
PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" \
  cmake -S tests/consumer -B "$root/consumer-pkg-config" -DZORV_SKIV_FIND=pkg-config &&
  cmake --build "$root/consumer-pkg-config" ||
  fail "a host does not build against the packages through pkg-config"

((failed == 0)) || exit 1
echo "package check passed"
