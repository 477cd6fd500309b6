#!/usr/bin/env bash
# The fuzz smoke run: builds the fuzz preset (clang, libFuzzer, ASan + UBSan),
# generates the seed corpora from the document writer and runs every fuzz
# target for a short, bounded time. Fails on the first finding; the input
# that caused it is left in fuzz/findings/.
#
# Usage: scripts/fuzz-smoke.sh [SECONDS_PER_TARGET]
#   SECONDS_PER_TARGET defaults to 25 (or $ICH6_FUZZ_SECONDS); ICH6_JOBS limits
#   the build's parallel jobs (default: every core).
# For a long local run call a target directly, for example
#   build/fuzz/bin/fuzz_document -jobs=8 -workers=8 -max_len=65536 -timeout=10 \
#       -artifact_prefix=fuzz/findings/document- fuzz/corpus/document
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${ICH6_FUZZ_SECONDS:-25}}
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${ICH6_JOBS:-$(nproc)}" \
  --target fuzz_document fuzz_interpreter fuzz_container fuzz_conversion ich6_fuzz_seeds
bin=build/fuzz/bin
scripts/fuzz-corpus.sh "$bin" fuzz/corpus
mkdir -p fuzz/findings
status=0
for target in document interpreter container conversion; do
  # An interpreter input is one text buffer; the others are whole files.
  max_len=65536
  [[ $target == interpreter ]] && max_len=16384
  echo "== fuzz_$target: ${seconds}s ==" >&2
  # New inputs go to a scratch directory, so the generated seeds stay as the
  # script made them.
  scratch=$(mktemp -d)
  if ! "$bin/fuzz_$target" -max_total_time="$seconds" -max_len=$max_len -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="fuzz/findings/$target-" "$scratch" "fuzz/corpus/$target" \
        2>"$scratch.log"; then
    tail -n 60 "$scratch.log" >&2
    echo "fuzz_$target: finding, see fuzz/findings/" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$scratch.log" >&2 || true
  fi
  rm -rf "$scratch" "$scratch.log"
done
exit $status
