#!/usr/bin/env bash
# The layer check itself: it passes a tree whose includes only go down,
# and fails on each kind of include that goes up or sideways, however the
# path is written.
set -euo pipefail
check="$1/scripts/check-filter-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A tree with one file per folder, every include pointing down.
make_tree() {
  local t="$1"
  rm -rf "$t"
  mkdir -p "$t"/{host,format,container,text,layout,driver}
  echo '#include "host/host_abi.h"' >"$t/state.h"
  echo '#include "state.h"' >"$t/host/host_abi.h"
  printf '#include "host/host_abi.h"\n' >"$t/format/lengths.h"
  printf '#include "format/lengths.h"\n#include "../state.h"\n' >"$t/container/container.h"
  printf '#include "container/container.h"\n#include "text.h"\n' >"$t/text/text.h"
  printf '#include "container/container.h"\n#include "format/lengths.h"\n' >"$t/layout/layout.h"
  printf '#include "text/text.h"\n#include "layout/layout.h"\n' >"$t/driver/driver.h"
  printf '#include "driver/driver.h"\n' >"$t/entry.cpp"
}

make_tree "$work/clean"
if ! "$check" "$work/clean"; then
  echo "FAIL: a tree whose includes all go down was refused" >&2
  exit 1
fi

status=0
expect_refused() {
  local name="$1" file="$2" include="$3"
  make_tree "$work/bad"
  echo "#include \"$include\"" >>"$work/bad/$file"
  if out="$("$check" "$work/bad")"; then
    echo "FAIL: $name ($file including $include) was not refused" >&2
    status=1
  elif [[ "$out" != *"$file"* ]]; then
    echo "FAIL: $name: the message does not name $file: $out" >&2
    status=1
  fi
}
expect_refused "text sideways to layout" text/text.h layout/layout.h
expect_refused "layout sideways to text, relative" layout/layout.h ../text/text.h
expect_refused "container up to driver" container/container.h driver/driver.h
expect_refused "format up to container" format/lengths.h container/container.h
expect_refused "host up to format" host/host_abi.h format/lengths.h
expect_refused "a top header up to text" state.h text/text.h
expect_refused "an unknown folder" driver/driver.h extra/extra.h
exit "$status"
