#!/usr/bin/env bash
# What a user of the installed ich6 meets, in a temporary place and never in
# the machine itself:
#   package_test.sh tree BUILD SOURCE  cmake --install into a prefix, then the
#                                      prefix moved elsewhere
#   package_test.sh deb BUILD SOURCE   cpack -G DEB, unpacked with dpkg-deb -x
# and then, from there: ich6 text on the bundled sample, the example program
# built with find_package and with pkg-config, and a C99 host built against
# the filter header and library.
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
tmp=$(mktemp -d /tmp/ich6-package-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# Nothing from the environment may point the installed programs anywhere.
unset ICH6_FILTER LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
fail() { echo "FAIL ($mode): $*" >&2; exit 1; }
sample=$src/examples/sample.jbw
version=$("$build/bin/ich6" --version | cut -d' ' -f2)
major=${version%%.*}
"$build/bin/ich6" text "$sample" >"$tmp/expected.txt"
[[ -s $tmp/expected.txt ]] || fail "the build tree's ich6 printed nothing"

case $mode in
tree)
    cmake --install "$build" --prefix "$tmp/installed" >/dev/null
    mv "$tmp/installed" "$tmp/moved"
    root=$tmp/moved
    ;;
deb)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null 2>"$tmp/cpack.err" ||
        { cat "$tmp/cpack.err" >&2; fail "cpack"; }
    # ich6 itself; python3-ich6 beside it is tests/install/python_test.sh's.
    debs=("$tmp"/package/ich6_*.deb)
    ((${#debs[@]} == 1)) || fail "expected one ich6 .deb, got: $(ls "$tmp/package")"
    control=$(dpkg-deb -f "${debs[0]}")
    grep -qx "Package: ich6" <<<"$control" || fail "package name: $control"
    grep -qx "Version: $version" <<<"$control" || fail "version: $control"
    # Computed from the binaries (the C and C++ run-time libraries) and ICU,
    # which ich6 make loads when it runs;
    # no development package.
    depends=$(dpkg-deb -f "${debs[0]}" Depends)
    grep -q "libicu" <<<"$depends" || fail "no ICU in Depends: $depends"
    if grep -q -- "-dev" <<<"$depends"; then fail "a development package in Depends: $depends"; fi
    dpkg-deb -x "${debs[0]}" "$tmp/root"
    root=$tmp/root/usr
    ;;
*) fail "unknown mode" ;;
esac

libdir=$(dirname "$(find "$root" -name "libich6conv.so.$major" -print -quit)")
[[ -d $libdir ]] || fail "no libich6conv.so.$major under $root"
[[ $(readlink "$libdir/libich6conv.so.$major") == "libich6conv.so.$version" ]] || fail "libich6conv.so.$major link"
[[ $(readlink "$libdir/libich6conv.so") == "libich6conv.so.$major" ]] || fail "libich6conv.so link"
readelf -d "$libdir/libich6conv.so.$version" | grep "SONAME.*\[libich6conv.so.$major\]" >/dev/null || fail "SONAME"
[[ -f $libdir/ich6/libich6.so && -f $libdir/ich6/libich6sys.so ]] || fail "no filter in $libdir/ich6"
[[ -f $root/share/man/man1/ich6.1 && -f $root/share/bash-completion/completions/ich6 &&
   -f $root/share/doc/ich6/README.md && -f $root/share/doc/ich6/trace-format.md ]] || fail "documents missing"
# Every binary finds the others relative to itself only.
for f in "$root/bin/ich6" "$libdir/libich6conv.so.$version" "$libdir"/ich6/*.so; do
    while read -r dir; do
        [[ $dir == '$ORIGIN'* ]] || fail "$f: search path '$dir' is not relative to the binary"
    done < <(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]$/\2/p' | tr ':' '\n')
done

# The bash completion offers the commands, then each command's options.
completion=$root/share/bash-completion/completions/ich6
complete_words() { bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ich6; echo "${COMPREPLY[*]}"' _ "$completion" "$@"; }
[[ $(complete_words ich6 t) == "text trace" ]] || fail "completion of commands: $(complete_words ich6 t)"
[[ $(complete_words ich6 text --b) == "--body-only" ]] || fail "completion of options: $(complete_words ich6 text --b)"

"$root/bin/ich6" text "$sample" >"$tmp/installed.txt" || fail "installed ich6 text"
cmp "$tmp/expected.txt" "$tmp/installed.txt" || fail "installed ich6 text differs from the build tree's"
# Started in a folder holding files named as the libraries they load, the
# build tree's and the installed ich6 still load their own: no search path
# of theirs is the current directory (an empty RUNPATH entry would be).
mkdir "$tmp/planted"
for lib in libc.so.6 libstdc++.so.6 "libich6conv.so.$major" libich6sys.so libich6.so; do
    echo "not a library" >"$tmp/planted/$lib"
done
for prog in "$build/bin/ich6" "$root/bin/ich6"; do
    (cd "$tmp/planted" && "$prog" text "$sample") >"$tmp/planted.txt" 2>"$tmp/planted.err" ||
        fail "$prog, started beside files named as its libraries: $(head -c 300 "$tmp/planted.err")"
    cmp -s "$tmp/expected.txt" "$tmp/planted.txt" || fail "$prog, started beside files named as its libraries: other text"
done
# Into a file, not a pipe: grep -q stops reading at the first match, and the
# trace would then end on a closed pipe and fail the pipeline.
"$root/bin/ich6" trace "$sample" >"$tmp/trace" || fail "installed ich6 trace"
grep -q '^1 Char' "$tmp/trace" || fail "installed ich6 trace: no character in it"
# ICH6_FILTER overrides where the filter is looked for.
status=0
ICH6_FILTER=/nonexistent/libich6.so "$root/bin/ich6" text "$sample" >/dev/null 2>"$tmp/err" || status=$?
((status == 1)) && grep -q "cannot load the filter library" "$tmp/err" || fail "ICH6_FILTER ignored ($status)"

# The example with find_package, exactly as examples/CMakeLists.txt says.
cmake -S "$src/examples" -B "$tmp/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root" >/dev/null ||
    fail "configuring the example"
cmake --build "$tmp/example-cmake" >/dev/null || fail "building the example"
"$tmp/example-cmake/ich6-to-text" "$sample" >"$tmp/example.txt" || fail "running the example"
cmp "$tmp/expected.txt" "$tmp/example.txt" || fail "the example's text differs"

# The example with pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion ich6) == "$version" ]] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror "$src/examples/ich6-to-text.c" $(pkg-config --cflags --libs ich6) \
    -Wl,-rpath,"$(pkg-config --variable=libdir ich6)" -o "$tmp/ich6-to-text" || fail "building the example with pkg-config"
"$tmp/ich6-to-text" "$sample" >"$tmp/example-pc.txt" || fail "running the pkg-config example"
cmp "$tmp/expected.txt" "$tmp/example-pc.txt" || fail "the pkg-config example's text differs"

# A C99 host on the filter header and library, through ich6::filter.
cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root" >/dev/null ||
    fail "configuring the C99 host"
cmake --build "$tmp/consumer" >/dev/null || fail "building the C99 host against the filter header"
"$tmp/consumer/filter_host" "$sample" >"$tmp/host.txt" || fail "the C99 host failed ($?)"
chars=$("$build/bin/ich6" trace "$sample" | grep -c '^1 Char ')
printf 'format: Ichitaro 56.x\ncharacters: %s\n' "$chars" | cmp - "$tmp/host.txt" || fail "the C99 host: $(cat "$tmp/host.txt")"
echo "ok ($mode)"
