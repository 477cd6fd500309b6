#!/usr/bin/env bash
# Proves that a change keeps the filter's outputs byte-identical: makes a
# fixed set of reference documents, writes every output of a given ich6 for
# each of them into a folder, and compares two such folders.
#
# Usage:
#   scripts/compare-outputs.sh docs DIR [--ich6 BIN] [--bench-doc BIN]
#       make the reference documents in DIR: the bundled sample, the real
#       documents in ../shared/samples (when present), a 1 MB bench document,
#       random writer documents of both versions and all block sizes, and
#       documents with many embedded sub-documents among index blocks
#   scripts/compare-outputs.sh record DOCS OUT [--ich6 BIN] [--outputs LIST]
#       write the outputs of BIN for every file in DOCS into OUT (emptied
#       first if this script made it): one file per document and output,
#       DOC.OUTPUT.err beside it when the run wrote to standard error, and
#       statuses.txt with the exit status of every run
#   scripts/compare-outputs.sh diff A B [--ignore LIST]
#       compare two OUT folders; lists the outputs that differ and exits 1
#       when any does (0 when all are identical)
#   scripts/compare-outputs.sh all OLD NEW WORK
#       the three above: documents made by OLD's writer in WORK/docs, the
#       outputs of OLD in WORK/old and of NEW in WORK/new, then the diff
#
# BIN is an ich6 program with its libich6.so beside it (default:
# build/default/bin/ich6); to keep an older build for comparison, copy
# ich6, libich6.so and libich6sys.so of its bin folder somewhere together.
# The documents are made once and then read by both builds, so a change of
# the writer cannot hide or fake a change of the filter's outputs.
#
# Outputs (LIST is comma-separated, default all of them):
#   trace        ich6 trace
#   stops        ich6 trace --stop-at-breaks
#   roundtrip    ich6 trace --roundtrip
#   stops-rt     ich6 trace --stop-at-breaks --roundtrip
#   text         ich6 text
#   html         ich6 html
#   info         ich6 info
#   info-json    ich6 info --json
set -euo pipefail
cd "$(dirname "$0")/.."

all_outputs="trace,stops,roundtrip,stops-rt,text,html,info,info-json"
default_ich6="build/default/bin/ich6"

die() { echo "compare-outputs.sh: $*" >&2; exit 4; }
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; }

# Empties DIR for a new run, or creates it; refuses a folder this script
# did not make (it holds no MARK), so a mistyped path loses nothing.
fresh_dir() {
  local dir="$1" mark="$2"
  if [[ -e "$dir" ]]; then
    [[ -d "$dir" ]] || die "$dir is not a folder"
    if [[ -n "$(ls -A "$dir")" && ! -e "$dir/$mark" ]]; then
      die "$dir holds files this script did not write; choose another folder"
    fi
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  touch "$dir/$mark"
}

# Random documents: seed, text size, version, block size, extra options.
random_docs=(
  "1 64k 3 512 "
  "2 64k 2 512 "
  "3 64k 3 1024 "
  "4 64k 2 1024 "
  "5 64k 3 2048 "
  "6 64k 2 2048 "
  "7 200k 3 512 "
  "8 200k 2 1024 "
  "9 16k 3 2048 --plain"
  "10 16k 2 512 --plain"
  "11 300k 3 1024 "
  "12 300k 2 2048 "
  "13 8k - - "
  "14 128k - - "
)

# Recipe documents with embedded sub-documents among index blocks: count,
# block size, index block spacing, version.
object_docs=(
  "3 512 5 3"
  "8 1024 6 2"
  "20 2048 8 3"
  "25 1024 8 3"
  "20 512 12 2"
)

# A recipe of COUNT embedded documents, each with a text of its own, and a
# secondary text after the object list.
object_recipe() {
  local count="$1" bs="$2" every="$3" version="$4" i
  echo "version $version"
  echo "block-size $bs"
  echo "index every $every"
  echo "text main text before the objects"
  for ((i = 0; i < count; i++)); do
    echo "embed {"
    echo "  text embedded document $i"
    echo "}"
  done
  echo "secondary {"
  echo "  text secondary text after the list"
  echo "}"
}

make_docs() {
  local dir="$1" ich6="$2" bench="$3"
  [[ -x "$ich6" ]] || die "no ich6 program at $ich6"
  fresh_dir "$dir" .reference-documents
  cp examples/sample.jbw "$dir/sample.jbw"
  local f
  for f in ../shared/samples/*.ja? ../shared/samples/*.jb? ../shared/samples/*.jt? ../shared/samples/*.ju?; do
    [[ -f "$f" ]] && cp "$f" "$dir/real-$(basename "$f")"
  done
  if [[ -x "$bench" ]]; then
    "$bench" $((1 << 20)) "$dir/bench-1m.jbw" /dev/null >/dev/null
  else
    echo "compare-outputs.sh: no bench document writer at $bench; left out" >&2
  fi
  local row seed size version bs extra args
  for row in "${random_docs[@]}"; do
    read -r seed size version bs extra <<<"$row"
    args=(--random "$seed" --size "$size")
    [[ "$version" != - ]] && args+=(--version "$version")
    [[ "$bs" != - ]] && args+=(--block-size "$bs")
    local -a extra_args=()
    read -r -a extra_args <<<"$extra"
    args+=("${extra_args[@]}")
    "$ich6" make "${args[@]}" -o "$dir/random-$seed-$size-v${version/-/any}-b${bs/-/any}${extra:+-plain}.jbw"
  done
  local count every
  for row in "${object_docs[@]}"; do
    read -r count bs every version <<<"$row"
    object_recipe "$count" "$bs" "$every" "$version" |
      "$ich6" make - -o "$dir/objects-$count-b$bs-every$every-v$version.jbw"
  done
  echo "$(find "$dir" -type f ! -name .reference-documents | wc -l) documents in $dir" >&2
}

# One output of one document: its bytes to OUT/DOC.KIND, its exit status to
# a line of the statuses file.
run_one() {
  local ich6="$1" doc="$2" out="$3" kind="$4"
  local name dest rc=0
  name="$(basename "$doc")"
  dest="$out/$name.$kind"
  case "$kind" in
    trace) "$ich6" trace "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    stops) "$ich6" trace --stop-at-breaks "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    roundtrip) "$ich6" trace --roundtrip "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    stops-rt) "$ich6" trace --stop-at-breaks --roundtrip "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    text) "$ich6" text "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    html) "$ich6" html "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    info) "$ich6" info "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    info-json) "$ich6" info --json "$doc" >"$dest" 2>"$dest.err" || rc=$? ;;
    *) die "unknown output $kind" ;;
  esac
  [[ -s "$dest.err" ]] || rm -f "$dest.err"
  echo "$name.$kind $rc" >"$dest.status"
}

record() {
  local docs="$1" out="$2" ich6="$3" outputs="$4"
  [[ -d "$docs" ]] || die "no document folder $docs"
  [[ -x "$ich6" ]] || die "no ich6 program at $ich6"
  fresh_dir "$out" .outputs
  local kinds kind doc
  IFS=, read -r -a kinds <<<"$outputs"
  for kind in "${kinds[@]}"; do
    [[ ",$all_outputs," == *",$kind,"* ]] || die "unknown output $kind (known: $all_outputs)"
  done
  export -f run_one die
  # The words after the script are run_one's arguments, expanded by that bash.
  # shellcheck disable=SC2016
  for doc in "$docs"/*; do
    [[ -f "$doc" ]] || continue
    for kind in "${kinds[@]}"; do printf '%s\0%s\0' "$doc" "$kind"; done
  done | xargs -0 -n 2 -P "${ICH6_COMPARE_JOBS:-6}" bash -c 'run_one "$1" "$3" "$2" "$4"' _ "$ich6" "$out"
  cat "$out"/*.status | sort >"$out/statuses.txt"
  rm -f "$out"/*.status
  echo "$(wc -l <"$out/statuses.txt") outputs of $ich6 in $out" >&2
}

compare() {
  local a="$1" b="$2" ignore="$3"
  [[ -d "$a" && -d "$b" ]] || die "diff needs two output folders"
  local differ=0 compared=0 ignored=0 f name kind
  local -a ign=()
  [[ -n "$ignore" ]] && IFS=, read -r -a ign <<<"$ignore"
  while IFS= read -r f; do
    name="${f#./}"
    kind="${name##*.}"
    [[ "$name" == *.err ]] && kind="$(basename "${name%.err}")" && kind="${kind##*.}"
    local skip=0 i
    for i in "${ign[@]}"; do [[ "$kind" == "$i" ]] && skip=1; done
    if ((skip)); then ((++ignored)); continue; fi
    ((++compared))
    if [[ ! -f "$a/$name" ]]; then
      echo "only in $b: $name"; differ=1
    elif [[ ! -f "$b/$name" ]]; then
      echo "only in $a: $name"; differ=1
    elif ! cmp -s "$a/$name" "$b/$name"; then
      echo "differs: $name"; differ=1
    fi
  done < <({ (cd "$a" && find . -type f ! -name .outputs); (cd "$b" && find . -type f ! -name .outputs); } | sort -u)
  if ((differ)); then
    echo "compare-outputs.sh: outputs differ ($a vs $b)" >&2
    return 1
  fi
  echo "all $compared files identical ($a vs $b)${ignore:+; $ignored ignored ($ignore)}" >&2
}

(($#)) || { usage >&2; exit 4; }
cmd="$1"; shift
case "$cmd" in
  -h|--help) usage; exit 0 ;;
  docs)
    (($# >= 1)) || die "docs needs a folder"
    dir="$1"; shift
    ich6="$default_ich6"; bench=""
    while (($#)); do
      case "$1" in
        --ich6) ich6="$2"; shift 2 ;;
        --bench-doc) bench="$2"; shift 2 ;;
        *) die "unknown argument $1" ;;
      esac
    done
    [[ -n "$bench" ]] || bench="$(dirname "$ich6")/ich6_bench_document"
    make_docs "$dir" "$ich6" "$bench"
    ;;
  record)
    (($# >= 2)) || die "record needs a document folder and an output folder"
    docs="$1" out="$2"; shift 2
    ich6="$default_ich6"; outputs="$all_outputs"
    while (($#)); do
      case "$1" in
        --ich6) ich6="$2"; shift 2 ;;
        --outputs) outputs="$2"; shift 2 ;;
        *) die "unknown argument $1" ;;
      esac
    done
    record "$docs" "$out" "$ich6" "$outputs"
    ;;
  diff)
    (($# >= 2)) || die "diff needs two output folders"
    a="$1" b="$2"; shift 2
    ignore=""
    while (($#)); do
      case "$1" in
        --ignore) ignore="$2"; shift 2 ;;
        *) die "unknown argument $1" ;;
      esac
    done
    compare "$a" "$b" "$ignore"
    ;;
  all)
    (($# == 3)) || die "all needs OLD NEW WORK"
    old="$1" new="$2" work="$3"
    make_docs "$work/docs" "$old" "$(dirname "$old")/ich6_bench_document"
    record "$work/docs" "$work/old" "$old" "$all_outputs"
    record "$work/docs" "$work/new" "$new" "$all_outputs"
    compare "$work/old" "$work/new" ""
    ;;
  *) die "unknown command $cmd (docs, record, diff, all)" ;;
esac
