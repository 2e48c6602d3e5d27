#!/usr/bin/env bash
# Builds the Debian packages from the build tree, checks their runtime dependencies, unpacks them
# into a scratch root and compares what they install with the staged layout.
#   packages_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/packages" >/dev/null)
expect_depends() {  # package, dependency that must be listed
  local deb=("$scratch"/packages/"$1"_*.deb)
  [ -f "${deb[0]}" ] || fail "no $1 package"
  dpkg-deb -f "${deb[0]}" Depends | tr ',' '\n' | grep -q "^ *$2\b" || fail "$1 does not depend on $2"
  dpkg-deb -x "${deb[0]}" "$scratch/root"
}
expect_depends panehost libqt6webenginecore6-bin
expect_depends panehost libboost-log1.74.0
expect_depends panehost-dev panehost
expect_depends ftppush libcurl4
expect_depends ftppush libqt6widgets6

# Every entry with its type and, for links, its target: the packages hold the staged layout plus
# the SDK's include and lib folders.
layout() { (cd "$1" && find . -mindepth 1 \( -path ./include -o -path ./lib \) -prune -o -printf '%P %y %l\n' | sort); }
root=$scratch/root/opt/brimlow
diff <(layout "$build/stage") <(layout "$root") || fail "the packages' layout differs from the stage"
for f in include/brimlow/PaneHost.h lib/libpanehost-client.so lib/pkgconfig/panehost.pc; do
  [ -e "$root/$f" ] || fail "panehost-dev lacks $f"
done

# The installed (stripped) server runs: it registers itself, naming its installed path.
export BRIMLOW_REGISTRY_DIR=$scratch/registry HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config \
  XDG_STATE_HOME=$scratch/state
mkdir -p "$BRIMLOW_REGISTRY_DIR" "$HOME"
"$root/bin/panehost" /RegServerPerUser || fail "the installed panehost cannot register itself"
grep -q "$root/bin/panehost" "$BRIMLOW_REGISTRY_DIR/user.reg" || fail "registration does not name the installed program"

# The commands on PATH through links in /usr/bin, the SDK's pkg-config file where pkg-config looks,
# and the job helper beside ftppush.
for command in panehost regtool ftppush ftppush_job.py demohost; do
  [ "$(readlink "$scratch/root/usr/bin/$command")" = "../../opt/brimlow/bin/$command" ] ||
    fail "no link /usr/bin/$command to /opt/brimlow/bin/$command"
  [ -x "$scratch/root/usr/bin/$command" ] || fail "/usr/bin/$command leads nowhere"
done
grep -qx 'prefix=/opt/brimlow' "$scratch/root/usr/lib/pkgconfig/panehost.pc" ||
  fail "no panehost.pc naming /opt/brimlow in /usr/lib/pkgconfig"
[ "$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$scratch/root/usr/lib/pkgconfig pkg-config --variable=libdir panehost)" = /opt/brimlow/lib ] ||
  fail "pkg-config does not read the installed panehost.pc"
printed=$(PATH=$scratch/root/usr/bin:$PATH ftppush_job.py --print test --host 127.0.0.1)
case "$printed" in "$root/bin/ftppush 3 0 "*) ;; *) fail "ftppush_job.py does not run the ftppush beside it: $printed" ;; esac

# The README's commands marked for the packages, with the packages' commands on PATH and pkg-config
# reading the scratch root as if it were /.
PATH=$scratch/root/usr/bin:$PATH PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$scratch/root/usr/lib/pkgconfig \
  PKG_CONFIG_SYSROOT_DIR=$scratch/root \
  python3 "$(dirname "$0")/readme_test.py" "$(dirname "$0")/../../README.md" packages ||
  fail "the README's commands do not run from the packages"

# A package removed under a registration: a host learns the server is missing.
PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=$root/lib/pkgconfig \
  c++ "$(dirname "$0")/../../panehost/sdk/example_host.cpp" $(PKG_CONFIG_LIBDIR=$root/lib/pkgconfig pkg-config --cflags --libs panehost) \
  -o "$scratch/example_host"
mv "$root/bin/panehost" "$scratch/panehost.removed"
set +e
missing=$("$scratch/example_host" 2>&1)
set -e
[ "$missing" = "panehost failed: 0x80070002" ] || fail "a host with its server gone says: $missing"
