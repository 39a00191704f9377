#!/usr/bin/env bash
# Installs what is missing, checks the tool capabilities the tests need and
# that the sources match .clang-format and pass .clang-tidy, then builds with
# warnings as errors and runs the whole test suite three times: a plain
# build, a Release build, and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (halting on the first report). The fuzz corpora
# are replayed as tests in each. Ends with the counts of all three runs, the
# skipped tests among them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# One line for each missing tool capability, and the package behind it.
bash scripts/capabilities.sh
jobs=${FB_JOBS:-$(nproc)}
root=$(pwd -P) # as the compilation database names the files

# Our C and C++ sources and headers (not the fuzz corpora, not the test
# data), and the directories of the library's own code among them.
source_dirs=(libfb sgiimage psd layered common platform include tests bench fuzz examples)
library_dirs="libfb|sgiimage|psd|layered|common|platform|include"
# Every file that clang-format would change, by name.
check_format() {
  local files
  command -v clang-format >/dev/null || { echo "formatting: clang-format is missing"; return 1; }
  files=$(find "${source_dirs[@]}" -type d \( -path fuzz/corpus -o -path tests/data -o -name 'build*' \) -prune -o \
    -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0 |
    xargs -0 -n 1 -P "$jobs" sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' sh | sort)
  [ -z "$files" ] && return 0
  echo "formatting: $(wc -l <<<"$files") files differ from .clang-format: $(tr '\n' ' ' <<<"$files")"
  echo "  (clang-format -i FILE... mends them)"
  return 1
}
# The library's translation units through .clang-tidy, compiled as the build
# in $1 compiles them; every finding is an error.
check_tidy() {
  local log=$1/clang-tidy.log findings
  if run-clang-tidy -p "$1" -j "$jobs" -quiet -header-filter="$root/($library_dirs)/" \
    "^$root/($library_dirs)/" >"$log" 2>&1; then
    return 0
  fi
  findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)
  echo "$findings"
  [ -n "$findings" ] || { tail -20 "$log"; echo "clang-tidy: failed (see $log)"; return 1; }
  echo "clang-tidy: $(wc -l <<<"$findings") findings (all of them in $log)"
  return 1
}
checks_ok=true
SECONDS=0
check_format || checks_ok=false
echo "formatting checked in ${SECONDS}s"
# The compilation database of the first suite's build (configuring makes it).
cmake -S . -B build-test -G Ninja -DFB_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
SECONDS=0
check_tidy build-test || checks_ok=false
echo "clang-tidy checked in ${SECONDS}s"
$checks_ok

passed=0 skipped=0
run_suite() {
  local dir=$1 log total skips
  shift
  log=$dir/ctest.log
  cmake -S . -B "$dir" -G Ninja -DFB_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 --output-junit ctest.xml | tee "$log"
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -1)
  skips=$(grep -c '\*\*\*Skipped' "$log" || true)
  if ((skips)); then
    echo "skipped in $dir, and why:"
    awk '/<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name) }
         /: Skipped$/ { if ((getline why) > 0) print "  " name ": " why }' "$dir/ctest.xml" |
      sed -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
  fi
  passed=$((passed + total - skips)) skipped=$((skipped + skips))
  echo "$dir: $((total - skips)) passed, 0 failed, $skips skipped"
}
run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFB_SANITIZE=ON -DFB_BUILD_BENCH=OFF
echo "all tests passed in all three builds"
echo "test.sh: $passed passed, 0 failed, $skipped skipped"
