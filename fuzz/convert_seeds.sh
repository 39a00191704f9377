#!/usr/bin/env bash
# Makes the seeds of the conversion harness (fuzz/corpus/convert) from the
# seeds of the readers: each file behind two bytes, the first picking the
# writer (0-8, in fuzz_convert.cpp's order) and the path (bit 7: the frame
# path), the second the input's suffix. The writers go round the files of
# each reader, so that every reader meets every writer on both paths.
set -euo pipefail
cd "$(dirname "$0")/corpus"
suffixes=(pix tiff sgi rla bmp jpeg png gif tga hdr exr) # fuzz_convert.cpp's suffix order
writers=(pix sgi tiff tiff16 rla bmp32 bmp24 jpeg logluv)
mkdir -p convert
rm -f convert/*
n=0
for s in "${!suffixes[@]}"; do
  reader=${suffixes[$s]}
  corpora=("$reader")
  [ "$reader" = pix ] && corpora+=(pix32)
  for corpus in "${corpora[@]}"; do
    for f in "$corpus"/*; do
      w=$((n % 9))
      path=$(((n / 9) % 2 * 128))
      name=convert/${corpus}_$(basename "$f")_to_${writers[$w]}
      [ $path -eq 0 ] || name=${name}_frame
      { printf "\\x$(printf %02x $((w + path)))\\x$(printf %02x "$s")"; cat "$f"; } >"$name"
      n=$((n + 1))
    done
  done
done
echo "$n seeds in $(pwd)/convert"
