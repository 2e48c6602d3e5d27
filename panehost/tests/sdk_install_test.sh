#!/usr/bin/env bash
# Installs the host SDK into a scratch prefix, builds the example host with nothing but the SDK's
# pkg-config flags, and runs it against this tree's server registered in a scratch registry.
#   sdk_install_test.sh BUILD_DIR EXAMPLE_HOST_SOURCE PANEHOST
set -euo pipefail
build=$1 example=$2 panehost=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component sdk --prefix "$scratch/root" >/dev/null
export PKG_CONFIG_PATH=$scratch/root/lib/pkgconfig
flags=$(pkg-config --cflags --libs panehost)
case "$flags" in *boost*) fail "the SDK's flags name Boost: $flags" ;; esac
for internal in channel.h apartment.h registry.h; do
  [ -z "$(find "$scratch/root/include" -name "$internal")" ] || fail "internal header $internal installed"
done

# shellcheck disable=SC2086  # the flags are separate words
c++ "$example" $flags -o "$scratch/example_host"
size=$(stat -c %s "$scratch/example_host")
[ "$size" -lt 2000000 ] || fail "the example host weighs $size bytes"
exported=$(nm -D --defined-only "$scratch/root/lib/libpanehost-client.so" | c++filt | grep -c "boost::\| __cxa_throw$" || true)
[ "$exported" -eq 0 ] || fail "the runtime exports $exported symbols of Boost or the C++ runtime"

export BRIMLOW_REGISTRY_DIR=$scratch/registry HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config \
  XDG_STATE_HOME=$scratch/state XDG_CACHE_HOME=$scratch/cache XDG_DATA_HOME=$scratch/data
mkdir -p "$BRIMLOW_REGISTRY_DIR" "$HOME"
"$panehost" /RegServerPerUser
output=$("$scratch/example_host")
case "$output" in "server "[1-9]*) echo "$output" ;; *) fail "unexpected output: $output" ;; esac
