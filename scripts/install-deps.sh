#!/usr/bin/env bash
# Installs the Debian packages ich6 builds and tests with, when missing.
# Usage: scripts/install-deps.sh [--browser] [--wasm]
#   --browser adds what the HTML rendering test needs: a headless browser, a
#   Japanese font for it, and the PDF tools that read back what it printed.
#   --wasm adds the WebAssembly toolchain the browser page is built with, its
#   optimiser's JavaScript parser, and the JavaScript runtime it runs under.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      libicu-dev icu-devtools binutils gcc pkg-config dpkg-dev file
      python3-dev pybind11-dev python3-pybind11 python3-pytest python3-distributed python3-html5lib)
for arg in "$@"; do
  case "$arg" in
    --browser) pkgs+=(chromium fonts-noto-cjk poppler-utils) ;;
    --wasm) pkgs+=(emscripten node-acorn nodejs) ;;
    *) echo "usage: $0 [--browser] [--wasm]" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
