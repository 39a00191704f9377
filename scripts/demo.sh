#!/usr/bin/env bash
# Builds the library and its converter, then converts the bundled sample
# picture (a pix file) into TIFF, JPEG and BMP files.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the build needs: the test tools are scripts/test.sh's.
scripts/deps.sh --build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DFB_BUILD_TESTS=OFF -DFB_BUILD_BENCH=OFF >/dev/null
cmake --build build --target fbconvert
for out in build/sample.tiff build/sample.jpg build/sample.bmp; do
  ./build/examples/fbconvert examples/sample.pix "$out"
  echo "converted examples/sample.pix -> $out ($(stat -c %s "$out") bytes)"
done
