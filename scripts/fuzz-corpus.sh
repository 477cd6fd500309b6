#!/usr/bin/env bash
# Generates the fuzz targets' seed corpora with the document writer: whole
# documents (random ones of every version, block size and grammar, and
# documents with sub-documents, headers, footers and a secondary text) for
# fuzz_document, fuzz_container and fuzz_conversion (which also gets documents
# whose text, font names and header items hold markup characters), and raw
# text-stream bytes for fuzz_interpreter. Nothing of it is committed;
# fuzz/corpus/ is ignored by git.
#
# Usage: scripts/fuzz-corpus.sh [BIN_DIR [CORPUS_DIR]]
#   BIN_DIR     where the fuzz build put its programs (default build/fuzz/bin)
#   CORPUS_DIR  default fuzz/corpus; one subdirectory per target
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/fuzz/bin}
corpus=${2:-fuzz/corpus}
if [[ ! -x "$bin/ich6_fuzz_seeds" ]]; then
  echo "fuzz-corpus: $bin/ich6_fuzz_seeds is missing; build the fuzz preset first" >&2
  exit 2
fi
mkdir -p "$corpus"
"$bin/ich6_fuzz_seeds" "$corpus"
for target in document interpreter container conversion; do
  echo "fuzz-corpus: $corpus/$target: $(ls "$corpus/$target" | wc -l) seeds" >&2
done
