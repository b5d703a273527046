#!/usr/bin/env bash
# Installs the package preset's build (the one .ci/package.sh packs) into a temporary prefix, then configures, builds and runs a small host against
# that prefix from outside the tree: once through find_package, once through pkg-config. Then builds the
# plugin template against the same prefix, checks its module with the installed zorv-skiv-inspect, installs
# it and loads the installed module in zorv-skiv-inspect and in a build tree's demo host.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d /tmp/zorv_skiv_consumer.XXXXXX)"
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

# The package preset's build: after .ci/package.sh this configure and build change nothing.
cd "$source_dir"
cmake --preset package >/dev/null
cmake --build --preset package
build_dir="$source_dir/build/package"
# Installed elsewhere than configured (/usr): the package files must follow the prefix.
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix"

# The library logs into its compiled-in directory (the default one). Where that is absent, as on a fresh
# machine, the host checks that the library opens and creates nothing; where it exists, that its log opens.
# The host looks before each open, since another process (a demo, say) may create it at any time.
log_dir="$(sed -n 's/^ZORV_SKIV_LOG_DIR:STRING=//p' "$build_dir/CMakeCache.txt")"
echo "== the library's log directory is $log_dir"

pc_file="$(find "$prefix" -name zorv_skiv_plugin_manager.pc)"
[[ -n "$pc_file" ]] || { echo "no zorv_skiv_plugin_manager.pc under $prefix" >&2; exit 1; }
pc_dir="$(dirname "$pc_file")"

for way in find_package pkg-config; do
  echo "== consumer through $way"
  build="$work/consumer-$way"
  if [[ "$way" == find_package ]]; then
    cmake -S "$source_dir/tests/consumer" -B "$build" -DZORV_SKIV_FIND="$way" -DCMAKE_PREFIX_PATH="$prefix"
  else
    PKG_CONFIG_PATH="$pc_dir" cmake -S "$source_dir/tests/consumer" -B "$build" -DZORV_SKIV_FIND="$way"
  fi
  cmake --build "$build"
  host="$build/zorv_skiv_consumer"

  # The host must ask for the SONAME and find it in the prefix, not in some build tree.
  readelf -d "$host" | grep -q 'NEEDED.*\[libzorv_skiv_plugin_manager\.so\.1\]' ||
    { echo "$host does not need libzorv_skiv_plugin_manager.so.1" >&2; exit 1; }
  resolved="$(ldd "$host" | awk '$1 == "libzorv_skiv_plugin_manager.so.1" { print $3 }')"
  [[ "$resolved" == "$prefix"/* ]] ||
    { echo "$host resolves the library to '$resolved', not into $prefix" >&2; exit 1; }

  "$host" "$log_dir"
done

# The same host against the installed checked library, taken in through LD_LIBRARY_PATH without a
# rebuild: it resolves there, and a correct host hears of no breach.
echo "== consumer against the checked library"
checked_dir="$(dirname "$(find "$prefix" -path '*/zorv_skiv/checked/libzorv_skiv_plugin_manager.so.1')")"
[[ -d "$checked_dir" ]] || { echo "no checked library under $prefix" >&2; exit 1; }
host="$work/consumer-find_package/zorv_skiv_consumer"
resolved="$(LD_LIBRARY_PATH="$checked_dir" ldd "$host" | awk '$1 == "libzorv_skiv_plugin_manager.so.1" { print $3 }')"
[[ "$resolved" == "$checked_dir"/* ]] ||
  { echo "with LD_LIBRARY_PATH, $host resolves the library to '$resolved', not the checked one" >&2; exit 1; }
LD_LIBRARY_PATH="$checked_dir" "$host" "$log_dir" 2>"$work/checked.err"
if grep -q 'zorv_skiv checked:' "$work/checked.err"; then
  echo "the checked library names a breach of a correct host:" >&2
  cat "$work/checked.err" >&2
  exit 1
fi

# The plugin template, built as its author builds it against the installed copy, then checked by the
# installed zorv-skiv-inspect: one sound module that exports nothing but its entry.
echo "== plugin template"
template="$work/plugin-template"
cmake -S "$source_dir/examples/plugin-template" -B "$template" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$template"
module="$template/libframe_stats.so"
exports="$(nm -D --defined-only "$module" | awk '{ print $3 }')"
[[ "$exports" == getZorvRtcPluginModule ]] ||
  { echo "$module exports other names than getZorvRtcPluginModule:" $exports >&2; exit 1; }
report="$("$prefix/bin/zorv-skiv-inspect" "$module")"
echo "$report"
[[ "$report" == *$'name: frame stats\nlibrary: '"$prefix/"*$'\ncapture handler: yes\nrender handler: yes' ]] ||
  { echo "zorv-skiv-inspect does not report the template's plugin as sound" >&2; exit 1; }
# Installed into a prefix of its own, the module keeps its runtime path to the library's prefix and
# loads with no LD_LIBRARY_PATH (unset above).
echo "== installed plugin template"
plugins="$work/plugins"
cmake --install "$template" --prefix "$plugins"
installed="$(find "$plugins" -name libframe_stats.so)"
[[ -n "$installed" ]] || { echo "no libframe_stats.so under $plugins" >&2; exit 1; }
readelf -d "$installed" | grep -q "R.*PATH.*$prefix/" ||
  { echo "$installed has no runtime path into $prefix" >&2; exit 1; }
"$prefix/bin/zorv-skiv-inspect" "$installed" | grep -qx 'name: frame stats' ||
  { echo "the installed template module does not load in zorv-skiv-inspect" >&2; exit 1; }

# The installed module in a host of a build tree, which loads its own copy of the library by path: the
# module must bind that copy, so that what it logs reaches the host's log (or be refused in one line).
echo "== installed module in the build tree's demo host"
demo_logs="$work/demo-logs/pluginlog/"
cmake -S "$source_dir" --preset demo -B "$work/demo" -DZORV_SKIV_LOG_DIR="$demo_logs"
cmake --build "$work/demo" --target zorv_skiv_demo_host
summary="$("$work/demo/examples/zorv_skiv_demo_host" --plugins none --rate 100 --duration 0.3 \
  --plugin-module "$installed")"
echo "$summary"
[[ "$summary" == *'record of frame stats: captured '[1-9]* ]] ||
  { echo "the records of the installed module did not reach the demo host's log" >&2; exit 1; }

# The log reader installs beside the library and reads a log of this build.
"$prefix/bin/zorv-skiv-log" sites | grep -q 'createZorvRtcAvPluginManager' ||
  { echo "the installed zorv-skiv-log does not list the library's call sites" >&2; exit 1; }

echo "consumer test passed"
