#!/usr/bin/env bash
# The ich6 Python package as its users get it, in a temporary place and never
# in the machine itself:
#   python_test.sh tree BUILD SOURCE PYTHON SITEDIR  cmake --install into a
#                                                     prefix, then the prefix
#                                                     moved elsewhere
#   python_test.sh deb BUILD SOURCE PYTHON SITEDIR   cpack -G DEB, ich6 and
#                                                     python3-ich6 unpacked
#                                                     with dpkg-deb -x
# SITEDIR is where the package goes below the prefix. Then, from there:
# import ich6, the sample's text as the build's command prints it, through
# the module, python3 -m ich6 and python3 -m ich6.batch.
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd) src=$(cd "$3" && pwd) python=$4 sitedir=$5
tmp=$(mktemp -d /tmp/ich6-python-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
unset ICH6_FILTER LD_LIBRARY_PATH PYTHONPATH PYTHONHOME
fail() { echo "FAIL ($mode): $*" >&2; exit 1; }
"$build/bin/ich6" text "$src/examples/sample.jbw" >"$tmp/expected.txt"

case $mode in
tree)
    cmake --install "$build" --prefix "$tmp/installed" >/dev/null
    mv "$tmp/installed" "$tmp/moved"
    root=$tmp/moved
    ;;
deb)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null 2>"$tmp/cpack.err" ||
        { cat "$tmp/cpack.err" >&2; fail "cpack"; }
    deb=$(ls "$tmp"/package/python3-ich6_*.deb) || fail "no python3-ich6 package: $(ls "$tmp/package")"
    version=$("$build/bin/ich6" --version | cut -d' ' -f2)
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -q "ich6 (= $version)" <<<"$depends" || fail "python3-ich6 does not depend on ich6 $version: $depends"
    grep -q "python3 (>= " <<<"$depends" || fail "python3-ich6 does not depend on python3: $depends"
    for d in "$tmp"/package/ich6_*.deb "$deb"; do dpkg-deb -x "$d" "$tmp/root"; done
    root=$tmp/root/usr
    ;;
*) fail "unknown mode" ;;
esac

site=$root/$sitedir
[[ -f $site/ich6/__init__.py && -f $site/ich6/_ich6.pyi && -f $site/ich6/py.typed ]] || fail "no package in $site"
ext=$(ls "$site"/ich6/_ich6*.so) || fail "no extension in $site/ich6"
while read -r dir; do
    [[ $dir == '$ORIGIN'* ]] || fail "$ext: search path '$dir' is not relative to the extension"
done < <(readelf -d "$ext" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]$/\2/p' | tr ':' '\n')

cd "$src"
export PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1
where=$("$python" -c "import ich6; print(ich6.__file__)")
[[ $where == "$site/ich6/__init__.py" ]] || fail "imported $where, not the installed package"
# The README's line, as it stands.
"$python" -c "import ich6; print(ich6.to_text('examples/sample.jbw'))" >"$tmp/module.txt" || fail "import ich6"
{ cat "$tmp/expected.txt"; echo; } | cmp - "$tmp/module.txt" || fail "ich6.to_text differs from ich6 text"
# Imported in a folder holding files named as the libraries it loads, the
# build tree's and the installed package still load their own: no search
# path of the extension is the current directory.
mkdir "$tmp/planted"
for lib in libc.so.6 libstdc++.so.6 libich6conv.so.0 libich6sys.so libich6.so; do
    echo "not a library" >"$tmp/planted/$lib"
done
for package_dir in "$build/python" "$site"; do
    (cd "$tmp/planted" && PYTHONPATH=$package_dir "$python" -c "import ich6, sys; print(ich6.to_text(sys.argv[1]))" \
        "$src/examples/sample.jbw") >"$tmp/planted.txt" 2>"$tmp/planted.err" ||
        fail "import ich6 from $package_dir beside files named as its libraries: $(head -c 300 "$tmp/planted.err")"
    cmp -s "$tmp/module.txt" "$tmp/planted.txt" || fail "import ich6 from $package_dir beside files named as its libraries: other text"
done
"$python" -m ich6 examples/sample.jbw >"$tmp/m.txt" || fail "python3 -m ich6"
cmp "$tmp/expected.txt" "$tmp/m.txt" || fail "python3 -m ich6 differs from ich6 text"
mkdir -p "$tmp/archive/deep/er"
cp examples/sample.jbw "$tmp/archive/deep/er/letter"
"$python" -m ich6.batch "$tmp/archive" "$tmp/out" --workers 1 2>"$tmp/batch.err" ||
    { cat "$tmp/batch.err" >&2; fail "python3 -m ich6.batch"; }
cmp "$tmp/expected.txt" "$tmp/out/deep/er/letter.txt" || fail "the batch output differs from ich6 text"
grep -q '"path": "deep/er/letter", "output": "deep/er/letter.txt", "status": "ok"' "$tmp/out/ich6-manifest.jsonl" ||
    fail "manifest: $(cat "$tmp/out/ich6-manifest.jsonl")"
echo "ok ($mode)"
