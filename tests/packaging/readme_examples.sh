# Sourced by the packaging checks: the README's C examples, written out as programs.
#   readme_examples README DIR   writes DIR/host.c (the engine host, unchanged) and DIR/ui.c
#                                (the mapping reader, with a main that calls it)

# The first C block after the heading $2 of the README $1.
readme_c_block() {
  awk -v heading="$2" '$0 == heading { found = 1; next }
                       found && /^```c$/ { inside = 1; next }
                       inside && /^```$/ { exit }
                       inside { print }' "$1"
}

readme_examples() {
  readme_c_block "$1" "## Driving the engine from C" > "$2/host.c"
  { readme_c_block "$1" "## Reading the shared mapping from a UI process"
    printf 'int main(void) { return show_newest_trace() >= -1 ? 0 : 1; }\n'; } > "$2/ui.c"
  grep -q "lmx_engine_create" "$2/host.c" && grep -q "lmx_shm_open_view" "$2/ui.c"
}

# Builds both programs with CMake against the tree at prefix $1 in $2, runs them, and checks
# that the UI program needs no library of ours.
build_with_find_package() {
  local prefix=$1 dir=$2
  cmake -S "$(dirname "${BASH_SOURCE[0]}")/consumer" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DHOST_SOURCE="$examples/host.c" -DUI_SOURCE="$examples/ui.c" >/dev/null
  cmake --build "$dir" >/dev/null
  [[ $("$dir/host") == *"spectra from"* ]]
  "$dir/ui"
  if readelf -d "$dir/ui" | grep -q "lumetra_dsp"; then echo "the UI program links the library" >&2; return 1; fi
}
