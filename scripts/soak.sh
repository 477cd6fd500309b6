#!/usr/bin/env bash
# The full soak of the batch runner: 10,000 writer documents (or the number
# given) in a folder, converted whole, interrupted by SIGINT at a random
# point and resumed with --skip-existing, each output checked against the
# document converted alone (tests/batch_soak_test.cpp; ctest runs it with
# 1,000). Prints the figures of each run. A second argument fixes the seed
# that picks the point of interruption.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target batch_soak_test >&2
ICH6_SOAK_DOCUMENTS="${1:-10000}" ICH6_SOAK_SEED="${2:-}" build/default/bin/batch_soak_test
