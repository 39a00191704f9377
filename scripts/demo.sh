#!/usr/bin/env bash
# Builds the library and its converter, then converts the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DFB_BUILD_TESTS=OFF -DFB_BUILD_BENCH=OFF >/dev/null
cmake --build build --target fbconvert
out=build/sample-converted.pix
./build/examples/fbconvert examples/sample.pix "$out"
echo "converted examples/sample.pix -> $out ($(stat -c %s "$out") bytes)"
