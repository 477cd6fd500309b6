#!/usr/bin/env bash
# Fails when a C or C++ source the repository tracks is not formatted as
# .clang-format says; lists the places. To format: the same files through
# clang-format -i.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
