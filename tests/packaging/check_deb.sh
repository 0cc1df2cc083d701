#!/usr/bin/env bash
# The Debian packages: `cpack -G DEB` makes a runtime and a development package whose names,
# dependencies, shlibs and file lists are checked with dpkg-deb; the README's C examples are
# then built with find_package against the two packages' files alone, unpacked together.
#   check_deb.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lmx-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/readme_examples.sh"

abi=$(sed -n 's/^#define LMX_ABI_VERSION \([0-9]*\)$/\1/p' "$source/include/lumetra_dsp.h")
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
runtime=$(echo "$work"/out/liblumetra-dsp"$abi"_*_amd64.deb)
dev=$(echo "$work"/out/liblumetra-dsp-dev_*_amd64.deb)
version=$(dpkg-deb -f "$runtime" Version)

fail() { echo "$*" >&2; exit 1; }
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort | tr '\n' ' '; }
expect_files() {  # package, expected paths in sorted order
  local package=$1; shift
  local got; got=$(files "$package")
  [ "$got" = "$* " ] || fail "$(basename "$package") holds: $got; expected: $*"
}

expect_files "$runtime" "./usr/lib/liblumetra_dsp.so.$abi" "./usr/lib/liblumetra_dsp.so.$version"
expect_files "$dev" ./usr/include/lumetra_dsp.h ./usr/include/lumetra_shm.h \
  ./usr/lib/cmake/lumetra_dsp/lumetra_dsp-targets-relwithdebinfo.cmake \
  ./usr/lib/cmake/lumetra_dsp/lumetra_dsp-targets.cmake ./usr/lib/cmake/lumetra_dsp/lumetra_dspConfig.cmake \
  ./usr/lib/cmake/lumetra_dsp/lumetra_dspConfigVersion.cmake ./usr/lib/liblumetra_dsp.so \
  ./usr/lib/pkgconfig/lumetra_dsp.pc

depends=$(dpkg-deb -f "$runtime" Depends)
for needed in libc6 libstdc++6 libgcc-s1; do
  [[ ", $depends" == *", $needed "* ]] || fail "runtime Depends '$depends' lacks $needed"
done
[ "$(dpkg-deb -f "$dev" Depends)" = "liblumetra-dsp$abi (= $version)" ] ||
  fail "development Depends: $(dpkg-deb -f "$dev" Depends)"
[ "$(dpkg-deb -I "$runtime" shlibs)" = "liblumetra_dsp $abi liblumetra-dsp$abi (>= $version)" ] ||
  fail "runtime shlibs: $(dpkg-deb -I "$runtime" shlibs)"
dpkg-deb -I "$runtime" postinst | grep -qx "[[:space:]]*ldconfig" || fail "runtime package runs no ldconfig"

root=$work/root
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
examples=$work/examples
mkdir -p "$examples"
readme_examples "$source/README.md" "$examples"
build_with_find_package "$root/usr" "$work/cmake"
echo "$(basename "$runtime") and $(basename "$dev"): names, dependencies, shlibs and files as expected"
