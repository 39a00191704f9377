#!/usr/bin/env bash
# The capabilities of independent tools that the tests rely on (a program, or
# a program reading and writing one format), each with the Debian package
# that provides it. A missing one is one line naming what is missing and the
# package to install:
#   scripts/capabilities.sh                         checks all; exits 1 when any is missing
#   scripts/capabilities.sh NAME...                 checks only these (tests skip on them)
#   scripts/capabilities.sh --missing-packages      prints the packages behind the missing
#                                                   ones (scripts/deps.sh installs them)
# A test that asks a tool for something new adds a line to the table.
set -u

# name                  Debian package               check (a probe below, with its arguments)
table='
imagemagick             imagemagick                  programs /usr/bin/convert /usr/bin/identify
imagemagick-pnm         libmagickcore-6.q16-6        imagemagick_formats PPM PAM
imagemagick-tiff        libmagickcore-6.q16-6        imagemagick_formats TIFF
imagemagick-sgi         libmagickcore-6.q16-6        imagemagick_formats SGI
imagemagick-bmp         libmagickcore-6.q16-6        imagemagick_formats BMP BMP3
imagemagick-jpeg        libmagickcore-6.q16-6        imagemagick_formats JPEG
imagemagick-png         libmagickcore-6.q16-6        imagemagick_formats PNG
imagemagick-gif         libmagickcore-6.q16-6        imagemagick_formats GIF
imagemagick-tga         libmagickcore-6.q16-6        imagemagick_formats TGA
imagemagick-hdr         libmagickcore-6.q16-6        imagemagick_formats HDR
imagemagick-exr         libmagickcore-6.q16-6-extra  imagemagick_formats EXR
imagemagick-psd         libmagickcore-6.q16-6        imagemagick_formats PSD
imagemagick-cineon      libmagickcore-6.q16-6        imagemagick_formats CIN
graphicsmagick          graphicsmagick               programs gm
graphicsmagick-tga      libgraphicsmagick-q16-3      graphicsmagick_formats TGA PPM PAM
vips                    libvips-tools                programs vips
vips-formats            libvips42                    vips_operations ppmload vipssave vipsload rawsave radload radsave openexrload
netpbm                  netpbm                       programs sgitopnm pnmtosgi giftopnm pamtogif tgatoppm pamtotga pngtopam bmptopnm pnmtopng
libtiff-tools           libtiff-tools                programs tiff2rgba tiffcp tiffset
libjpeg-turbo-progs     libjpeg-turbo-progs          programs cjpeg djpeg jpegtran
openexr-tools           openexr                      programs exrheader
compress                ncompress                    programs compress
zcat                    gzip                         programs zcat
pillow                  python3-pil                  python_module /usr/bin/python3 PIL
node                    nodejs                       programs node
npm                     npm                          programs npm
'

# Made here, not in a probe: probes run in subshells, which would leave theirs.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fbcap.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT

# Each probe answers 0 when the capability is there, and otherwise prints
# what is missing.
programs() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || { echo "$p is not installed"; return 1; }
  done
}

# The coder writes a small picture in each format and reads it back.
coders() {
  local tool=$1 name=$2 f
  shift 2
  for f in "$@"; do
    rm -f "$scratch/p" "$scratch/p.ppm"
    if ! $tool -size 5x3 gradient:red-blue "$f:$scratch/p" >/dev/null 2>&1 ||
       ! $tool "$f:$scratch/p" "$scratch/p.ppm" >/dev/null 2>&1 || [ ! -s "$scratch/p.ppm" ]; then
      echo "$name cannot write and read $f files"
      return 1
    fi
  done
}
imagemagick_formats() { programs /usr/bin/convert && coders /usr/bin/convert "ImageMagick (/usr/bin/convert)" "$@"; }
graphicsmagick_formats() { programs gm && coders "gm convert" "GraphicsMagick (gm convert)" "$@"; }

vips_operations() {
  local list op
  list=$(vips -l foreign 2>/dev/null) || { echo "vips is not installed"; return 1; }
  for op in "$@"; do
    grep -q "($op)" <<<"$list" || { echo "vips has no $op operation"; return 1; }
  done
}

python_module() {
  local interpreter=$1 module=$2
  "$interpreter" -c "import $module" >/dev/null 2>&1 || { echo "$interpreter cannot import $module"; return 1; }
}

# Runs the check of one table line; prints the line of a missing capability.
check() {
  local name=$1 package=$2 probe=$3 why
  shift 3
  why=$("$probe" "$@") && return 0
  echo "missing tool capability $name: ${why:-its check failed}; install the Debian package $package"
  return 1
}

mode=check
wanted=()
for arg in "$@"; do
  case $arg in
    --missing-packages) mode=packages ;;
    -*) echo "usage: capabilities.sh [--missing-packages] [NAME...]" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
  esac
done

missing=0
found=()
packages=()
while read -r name package probe args; do
  [ -n "$name" ] || continue
  if ((${#wanted[@]})); then
    [[ " ${wanted[*]} " == *" $name "* ]] || continue
  fi
  found+=("$name")
  # shellcheck disable=SC2086 # the probe's arguments are words
  if ! line=$(check "$name" "$package" "$probe" $args </dev/null); then
    missing=$((missing + 1))
    if [ "$mode" = packages ]; then
      [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
    else
      echo "$line"
    fi
  fi
done <<<"$table"

for name in "${wanted[@]}"; do
  [[ " ${found[*]} " == *" $name "* ]] || { echo "capabilities.sh: no capability named $name" >&2; exit 2; }
done
if [ "$mode" = packages ]; then
  ((${#packages[@]} == 0)) || echo "${packages[*]}"
  exit 0
fi
if ((${#wanted[@]} == 0)); then
  if ((missing)); then
    echo "missing: $missing of the ${#found[@]} tool capabilities the tests need (scripts/deps.sh installs them)"
  else
    echo "all ${#found[@]} tool capabilities the tests need are present"
  fi
fi
((missing == 0))
