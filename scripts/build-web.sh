#!/usr/bin/env bash
# Builds the browser page from Debian's packages: installs the WebAssembly
# toolchain when missing (scripts/install-deps.sh --wasm), then builds the
# wasm preset. The page is build/wasm/page/: open its index.html from disk
# or serve the folder from any static web server.
# Usage: scripts/build-web.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --wasm
# The toolchain's optimiser parses JavaScript with Debian's acorn, which it
# finds through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc)"
echo "build-web: the page is in build/wasm/page/ (index.html)" >&2
