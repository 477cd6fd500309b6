#!/usr/bin/env bash
# Fails when an include inside the filter points up a layer or sideways.
# The filter's folders stack up, each including only those below it:
#
#   driver/            the read loop and its stages
#   text/  layout/     the text stream; the settings and style streams
#   container/         blocks, directory, indexes, the text window
#   format/            the format's values: lengths, character sets
#   host/              the host's interface and calls
#
# text/ and layout/ stand side by side and do not include each other. The
# headers at the top of filter/ (the state and the output calls every layer
# shares) include host/ and format/ alone; the entry points there (*.cpp)
# may include any layer.
#
# Usage: scripts/check-filter-layers.sh [FILTER_DIR]   (default: filter)
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-filter}"
[[ -d "$root" ]] || { echo "check-filter-layers.sh: $root is not a folder" >&2; exit 4; }

layer_of() {
  case "$1" in
    host) echo 1 ;;
    format) echo 2 ;;
    container) echo 3 ;;
    text|layout) echo 4 ;;
    driver) echo 5 ;;
    *) echo "" ;;
  esac
}

bad=0
while IFS= read -r -d '' file; do
  rel="${file#"$root"/}"
  if [[ "$rel" == */* ]]; then
    from="${rel%%/*}"
  elif [[ "$rel" == *.h ]]; then
    from="(top header)"
  else
    continue  # an entry point
  fi
  while IFS= read -r inc; do
    target="$inc"
    while [[ "$target" == ../* ]]; do target="${target#../}"; done
    if [[ "$target" != */* ]]; then
      # A bare name is a file of the same folder or a top-level header.
      [[ -e "$(dirname "$file")/$target" ]] && to="$from" || to="(top header)"
    else
      to="${target%%/*}"
    fi
    [[ "$to" == "$from" ]] && continue
    lt="$(layer_of "$to")"
    if [[ "$from" == "(top header)" ]]; then
      [[ "$to" == host || "$to" == format ]] && continue
    elif [[ "$to" == "(top header)" ]]; then
      continue
    elif [[ -z "$lt" ]]; then
      echo "$file: includes \"$inc\": $to/ is no layer of the filter (add it to this script)"
      bad=1
      continue
    else
      lf="$(layer_of "$from")"
      [[ -n "$lf" ]] || { echo "$file: $from/ is no layer of the filter (add it to this script)"; bad=1; continue; }
      (( lt < lf )) && continue
    fi
    echo "$file: includes \"$inc\": $from may include only the layers below it"
    bad=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
exit "$bad"
