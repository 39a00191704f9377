#!/usr/bin/env bash
# Installs the Debian packages that are missing:
#   scripts/deps.sh          what building everything and running the tests need
#   scripts/deps.sh --build  only what building the library and fbconvert needs
# The independent tools the tests cross-check against, with the coder
# packages behind each format they are asked to read or write, are the table
# in scripts/capabilities.sh: whatever of it is missing is installed here.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  build-essential cmake ninja-build pkg-config
  libtiff-dev libjpeg-dev libpng-dev libopenexr-dev libimath-dev zlib1g-dev
)
# The test and benchmark frameworks, clang and its libFuzzer runtime for the
# fuzz harnesses (clang only recommends the runtime, and recommendations are
# not installed here), hyperfine and /usr/bin/time for the whole-process
# comparisons of bench/, and clang-format and clang-tidy for the source
# checks of scripts/test.sh.
test_packages=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev hyperfine time clang-format
  clang-tidy)

case ${1:-} in
  --build) wanted=("${build_packages[@]}") ;;
  "") wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [--build]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ -z "${1:-}" ]; then
  # By capability, not by package name: a tool that came from elsewhere than
  # Debian (a newer Node.js carries its own npm, which Debian's npm package
  # conflicts with) is not installed again.
  read -r -a tools <<<"$(bash scripts/capabilities.sh --missing-packages)"
  for p in "${tools[@]}"; do
    [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
  done
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  # Other installs on the same machine may hold the dpkg lock for a while.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  [ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
