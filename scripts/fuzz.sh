#!/usr/bin/env bash
# The fuzz campaign: builds the libFuzzer harnesses with clang in build-fuzz
# and runs every target (or those named) for SECONDS each, JOBS targets at a
# time, each with one job and one worker, under the limits the corpus
# replays keep too. New inputs go to build-fuzz/campaign/<target>/corpus,
# libFuzzer's findings (crash-*, leak-*, timeout-*, oom-*) and logs beside
# them; the committed seed corpora are only read.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [TARGET...]
#
# A target is a harness and format: image_png, image_tiff, ..., psd,
# layered_tiff, layered_psd, fd, sgilib, convert.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
jobs=4
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
# The limits: a run longer than 10 s is a finding, and so is one allocation
# above 256 MB (well under the 2 GB of resident memory allowed), which the
# readers' size checks keep every input far from.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFB_BUILD_FUZZ=ON \
  -DFB_BUILD_TESTS=OFF -DFB_BUILD_BENCH=OFF -DFB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"

# fuzz_image's formats are the corpus folders no other harness claims, as in
# fuzz/CMakeLists.txt: each is named for its row of the driver table.
others=(psd layered_tiff layered_psd fd sgilib convert)
image_formats=()
for dir in fuzz/corpus/*/; do
  name=$(basename "$dir")
  [[ " ${others[*]} " == *" $name "* ]] || image_formats+=("$name")
done
all=()
for f in "${image_formats[@]}"; do all+=("image_$f"); done
all+=("${others[@]}")
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

# harness program and format of a target
run_target() {
  local target=$1 program format
  case $target in
    image_*) program=fuzz_image format=${target#image_} ;;
    psd) program=fuzz_psd format=psd ;;
    layered_*) program=fuzz_layered format=$target ;;
    fd) program=fuzz_fd format=fd ;;
    sgilib) program=fuzz_sgi format=sgilib ;;
    convert) program=fuzz_convert format=convert ;;
    *) echo "unknown target $target" >&2; return 2 ;;
  esac
  local root=$PWD dir=$PWD/build-fuzz/campaign/$target
  mkdir -p "$dir/corpus" "$dir/findings"
  # libFuzzer's job writes fuzz-0.log into the folder it runs in: one each.
  (cd "$dir" && FB_FUZZ_FORMAT=$format ASAN_OPTIONS=detect_leaks=1 "$root/build-fuzz/fuzz/$program" \
    "${limits[@]}" -max_total_time="$seconds" -jobs=1 -workers=1 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" "$root/fuzz/corpus/$format" >"$dir/log" 2>&1) || true
  local runs findings
  runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$dir"/fuzz-*.log 2>/dev/null |
    awk '{s += $NF} END {print s + 0}')
  findings=$(find "$dir/findings" -type f | wc -l)
  echo "$target: $runs runs, $findings findings"
}
export -f run_target
export seconds
export limits_string="${limits[*]}"

# Each target goes to the child as an argument, never into its script: a
# name is data, whatever characters it holds.
# shellcheck disable=SC2016 # the child bash expands them
printf '%s\0' "${targets[@]}" | xargs -0 -P "$jobs" -n 1 bash -c 'read -r -a limits <<<"$limits_string"; run_target "$1"' bash
