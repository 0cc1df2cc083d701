#!/usr/bin/env bash
# The installed tree as its users meet it: `cmake --install` into a temporary prefix; the
# README's C examples built against it with find_package and with pkg-config and run; the
# Python package installed into a virtual environment and its tools run from outside the
# checkout (lumetra-live serving its page with the uPlot it carries); the library, interface and
# package versions agree.
#   check_installed.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lmx-installed.XXXXXX")
live=
trap '[ -z "$live" ] || kill "$live" 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/readme_examples.sh"
examples=$work/examples
mkdir -p "$examples"
readme_examples "$source/README.md" "$examples"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
build_with_find_package "$prefix" "$work/cmake"

# pkg-config, with the README's compiler line.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc "$examples/host.c" $(pkg-config --cflags --libs lumetra_dsp) -Wl,-rpath,"$prefix/lib" -o "$work/host-pc"
[[ $("$work/host-pc") == *"spectra from"* ]]

# Versions: the header's interface version is the SONAME's, the library's own answer, and the
# major of the CMake, pkg-config and Python packages, which carry one version.
abi=$(sed -n 's/^#define LMX_ABI_VERSION \([0-9]*\)$/\1/p' "$prefix/include/lumetra_dsp.h")
version=$(pkg-config --modversion lumetra_dsp)
soname=$(readelf -d "$prefix/lib/liblumetra_dsp.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
cmake_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$prefix/lib/cmake/lumetra_dsp/lumetra_dspConfigVersion.cmake")
[ "$soname" = "liblumetra_dsp.so.$abi" ] || { echo "SONAME $soname, interface version $abi" >&2; exit 1; }
[ "${version%%.*}" = "$abi" ] || { echo "version $version, interface version $abi" >&2; exit 1; }
[ "$cmake_version" = "$version" ] || { echo "CMake package $cmake_version, pkg-config $version" >&2; exit 1; }

# Python: installed into a virtual environment, run from outside the checkout, finding the
# library by the system's search (the prefix on LD_LIBRARY_PATH).
venv=$work/venv
/usr/bin/python3 -m venv --system-site-packages "$venv"
PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv/bin/pip" install -q --no-cache-dir --no-build-isolation --no-index \
  "$source/python"
cd "$work"
unset LMX_LIBRARY PYTHONPATH
"$venv/bin/lumetra-analyse" --help > "$work/help"
grep -q -- "--fft-size" "$work/help"
export LD_LIBRARY_PATH=$prefix/lib
found=$("$venv/bin/python" -m lumetra_dsp)
[ "$found" = "$prefix/lib/liblumetra_dsp.so.$abi (found by the system's library search)" ] ||
  { echo "python -m lumetra_dsp: $found" >&2; exit 1; }
"$venv/bin/python" - "$abi" "$version" <<'PY'
import sys
from importlib.metadata import version
import lumetra_dsp
abi, expected = int(sys.argv[1]), sys.argv[2]
assert lumetra_dsp.load_library().lmx_abi_version() == abi, "lmx_abi_version"
assert version("lumetra_dsp") == expected, f"Python package {version('lumetra_dsp')}, library {expected}"
assert "site-packages" in lumetra_dsp.__file__, lumetra_dsp.__file__
PY
"$venv/bin/lumetra-analyse" --seconds 0.3 -q -o "$work/scene.png" > "$work/summary"
grep -q "^peaks " "$work/summary"
[ -s "$work/scene.png" ]

# The live viewer from the package alone: the page, its scripts and uPlot (with its licence) as
# the package carries them, served on the built-in scene.
page_dir=$("$venv/bin/python" -c 'import lumetra_dsp.live.page_files as p; print(p.PAGE_DIR)')
[[ $page_dir == */site-packages/* ]] || { echo "page files at $page_dir" >&2; exit 1; }
cmp "$page_dir/uplot/LICENSE" "$source/node_modules/uplot/LICENSE"
"$venv/bin/lumetra-live" --port 0 > "$work/live.out" 2> "$work/live.err" &
live=$!
for _ in $(seq 240); do
  grep -q "^live: open http" "$work/live.out" && break
  kill -0 "$live" 2>/dev/null || { cat "$work/live.err" >&2; exit 1; }
  sleep 0.5
done
url=$(sed -n 's/^live: open \(http:[^ ]*\)$/\1/p' "$work/live.out")
[ -n "$url" ] || { echo "lumetra-live printed no URL: $(cat "$work/live.out" "$work/live.err")" >&2; exit 1; }
"$venv/bin/python" - "$url" "$source/node_modules/uplot/dist/uPlot.esm.js" <<'PY'
import sys
from pathlib import Path
from urllib.request import urlopen
url, uplot = sys.argv[1], Path(sys.argv[2]).read_bytes()
get = lambda path: urlopen(url + path, timeout=10).read()  # noqa: E731
assert b"<title>Lumetra live</title>" in get(""), "the page"
assert b"new WebSocket" in get("app/main.js"), "the page's script"
assert get("uplot/uPlot.esm.js") == uplot, "the bundled uPlot"
PY
kill -TERM "$live"
wait "$live"
live=
unset LD_LIBRARY_PATH
if ! ldconfig -p | grep -q "liblumetra_dsp.so.$abi"; then  # nothing installed system-wide
  if "$venv/bin/python" -m lumetra_dsp 2>"$work/why"; then echo "found a library where none is" >&2; exit 1; fi
  grep -q "LMX_LIBRARY is not set" "$work/why" && grep -q "the system's library search: " "$work/why"
fi
echo "installed tree, README examples (find_package, pkg-config, shm only), Python package, lumetra-live: all as expected"
