#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libtiff-dev libjpeg-dev libpng-dev libopenexr-dev libimath-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev clang
  imagemagick graphicsmagick netpbm libtiff-tools libjpeg-turbo-progs ncompress gzip pngcheck openexr
  libvips-tools hyperfine
  python3 python3-pil
)
# Tools that may come from elsewhere than Debian (a newer Node.js carries its
# own npm, which Debian's npm package conflicts with): installed only when the
# command is missing.
commands=(node=nodejs npm=npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for c in "${commands[@]}"; do
  command -v "${c%%=*}" >/dev/null 2>&1 || missing+=("${c#*=}")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
