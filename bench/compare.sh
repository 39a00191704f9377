#!/usr/bin/env bash
# Whole-process comparisons with the peers' command-line tools, on one
# generated picture (4096 x 4096 RGB unless SIDE says otherwise):
#
#   bench/compare.sh BUILD_DIR [WORK_DIR]
#
# Reading: ours is bench/fb_read_file (FBopen and FBread, as a frame and row
# by row; the faster counts), the peer converts the same file to its plainest
# output, discarded. Writing: ours is fbconvert from a pix file, the peer
# writes the same format from a binary PPM of the same picture. Loading:
# FBloadImage of a Radiance and an OpenEXR file beside vips reading them raw.
#
# Each command runs RUNS times (default 5) under hyperfine after a warm-up;
# the table gives the medians, the ratio peer / ours (above 1: we are faster)
# and the peak resident memory of one run of each (/usr/bin/time). The
# picture and the files read are made once in WORK_DIR and reused, so that
# two builds can be compared on the very same files (hyperfine's warnings go
# to WORK_DIR/hyperfine.log). With BASELINE set to
# another build directory, that build's commands run in the same sitting and
# the table shows its times and ratios beside ours (a before/after table).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [WORK_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
base=${BASELINE:+$(cd "$BASELINE" && pwd)}
work=${2:-$build/compare}
side=${SIDE:-4096}
runs=${RUNS:-5}
mkdir -p "$work/out"
cd "$work"

for tool in hyperfine python3 /usr/bin/time /usr/bin/convert gm vips bmptopnm djpeg cjpeg sgitopnm \
  tgatoppm giftopnm pamtotga; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done
reader=$build/bench/fb_read_file
fbconvert=$build/examples/fbconvert
for program in "$build/bench/make_picture" "$reader" "$fbconvert" ${base:+"$base/bench/fb_read_file"} \
  ${base:+"$base/examples/fbconvert"}; do
  [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done

# ---- The picture and the files read ----------------------------------------
make_once() { # FILE COMMAND...
  local file=$1
  shift
  [ -s "$file" ] || "$@" || { echo "$0: making $file failed" >&2; exit 1; }
}
make_once pic.pix "$build/bench/make_picture" "$side" pic.ppm pic.pix
make_once pic.tif "$fbconvert" pic.pix pic.tif 4
make_once pic.bmp "$fbconvert" pic.pix pic.bmp 13
make_once pic.jpg "$fbconvert" pic.pix pic.jpg 17 90
make_once pic.sgi "$fbconvert" pic.pix pic.sgi 2
make_once pic.png vips copy pic.ppm pic.png
[ -s pic.tga ] || pamtotga -rgb pic.ppm >pic.tga
make_once pic.gif gm convert pic.ppm -colors 256 pic.gif
make_once pic.hdr vips copy pic.ppm pic.hdr
make_once pic.exr /usr/bin/convert pic.ppm -compress ZIP pic.exr

# ---- Timing ------------------------------------------------------------------
# Median seconds of a command line (words, no shell).
median() {
  local json
  json=$(mktemp)
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" -- "$*" >/dev/null 2>>hyperfine.log
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
  rm -f "$json"
}

# Peak resident memory of one run, in MB; "-" when time gave none (the
# figure of an earlier run must not stand in for it).
peak() {
  rm -f rss.txt
  /usr/bin/time -f %M -o rss.txt "$@" >/dev/null 2>&1 || true
  awk '$1 ~ /^[0-9]+$/ {m = $1} END {if (m == "") printf "-"; else printf "%.0f", m / 1024}' rss.txt 2>/dev/null ||
    printf -- -
}

rows=()
add_row() { # LABEL BASE_SECONDS BASE_RSS OURS_SECONDS OURS_RSS PEER_NAME PEER_SECONDS PEER_RSS
  rows+=("$(printf '%s|%s|%s|%s|%s|%s|%s|%s' "$@")")
}

# The faster of a frame and a row read by the reader $1 of file $2: "seconds mode".
best_read() {
  local frame rows_time
  frame=$(median "$1" frame "$2")
  rows_time=$(median "$1" rows "$2")
  python3 -c 'import sys; f, r = map(float, sys.argv[1:3]); print(*((f, "frame") if f <= r else (r, "rows")))' \
    "$frame" "$rows_time"
}

read_case() { # LABEL FILE PEER_NAME PEER_COMMAND...
  local label=$1 file=$2 peer=$3
  shift 3
  local ours mode rss base_time=0 base_mode base_rss=- peer_time peer_rss
  read -r ours mode <<<"$(best_read "$reader" "$file")"
  rss=$(peak "$reader" "$mode" "$file")
  if [ -n "$base" ]; then
    read -r base_time base_mode <<<"$(best_read "$base/bench/fb_read_file" "$file")"
    base_rss=$(peak "$base/bench/fb_read_file" "$base_mode" "$file")
  fi
  peer_time=$(median "$@")
  peer_rss=$(peak "$@")
  add_row "read $label ($mode)" "$base_time" "$base_rss" "$ours" "$rss" "$peer" "$peer_time" "$peer_rss"
}

load_case() { # LABEL FILE
  local ours rss base_time=0 base_rss=- peer_time peer_rss
  ours=$(median "$reader" image "$2")
  rss=$(peak "$reader" image "$2")
  if [ -n "$base" ]; then
    base_time=$(median "$base/bench/fb_read_file" image "$2")
    base_rss=$(peak "$base/bench/fb_read_file" image "$2")
  fi
  peer_time=$(median vips rawsave "$2" /dev/null)
  peer_rss=$(peak vips rawsave "$2" /dev/null)
  add_row "load $1 (image)" "$base_time" "$base_rss" "$ours" "$rss" "vips" "$peer_time" "$peer_rss"
}

write_case() { # LABEL OUT FORMAT PEER_NAME PEER_COMMAND...
  local label=$1 out=$2 format=$3 peer=$4
  shift 4
  local ours rss base_time=0 base_rss=- peer_time peer_rss
  ours=$(median "$fbconvert" pic.pix "out/$out" "$format" 90)
  rss=$(peak "$fbconvert" pic.pix "out/$out" "$format" 90)
  if [ -n "$base" ]; then
    base_time=$(median "$base/examples/fbconvert" pic.pix "out/$out" "$format" 90)
    base_rss=$(peak "$base/examples/fbconvert" pic.pix "out/$out" "$format" 90)
  fi
  peer_time=$(median "$@")
  peer_rss=$(peak "$@")
  add_row "write $label" "$base_time" "$base_rss" "$ours" "$rss" "$peer" "$peer_time" "$peer_rss"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
read_case "pix" pic.pix GraphicsMagick gm convert pic.pix ppm:-
read_case "TIFF LZW" pic.tif vips vips rawsave pic.tif /dev/null
read_case "BMP 24-bit" pic.bmp bmptopnm bmptopnm pic.bmp
read_case "JPEG q90" pic.jpg djpeg djpeg pic.jpg
read_case "PNG" pic.png vips vips rawsave pic.png /dev/null
read_case "SGI RLE" pic.sgi sgitopnm sgitopnm pic.sgi
read_case "TGA RLE" pic.tga tgatoppm tgatoppm pic.tga
read_case "GIF" pic.gif giftopnm giftopnm pic.gif
load_case "HDR" pic.hdr
load_case "OpenEXR ZIP" pic.exr
write_case "SGI RLE" pic.sgi 2 ImageMagick /usr/bin/convert pic.ppm -compress RLE out/im.sgi
write_case "TIFF LZW" pic.tif 4 vips vips tiffsave pic.ppm out/vips.tif --compression lzw
write_case "BMP 24-bit" pic.bmp 13 ImageMagick /usr/bin/convert pic.ppm BMP3:out/im.bmp
write_case "JPEG q90" pic.jpg 17 cjpeg cjpeg -quality 90 -outfile out/cjpeg.jpg pic.ppm
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

printf '%s\n' "${rows[@]}" | python3 -c '
import sys
baseline = sys.argv[1] == "1"
head = "%-24s" % "case"
if baseline:
    head += " %9s %6s %6s  " % ("base ms", "MB", "ratio")
head += " %9s %6s %6s   %-15s %9s %6s" % ("ours ms", "MB", "ratio", "peer", "peer ms", "MB")
print(head)
for line in sys.stdin:
    label, base, base_rss, ours, rss, peer, theirs, peer_rss = line.rstrip("\n").split("|")
    base, ours, theirs = float(base), float(ours), float(theirs)
    row = "%-24s" % label
    if baseline:
        row += " %9.1f %6s %6.2f  " % (base * 1e3, base_rss, theirs / base)
    row += " %9.1f %6s %6.2f   %-15s %9.1f %6s" % (ours * 1e3, rss, theirs / ours, peer, theirs * 1e3, peer_rss)
    print(row)
' "${base:+1}"
