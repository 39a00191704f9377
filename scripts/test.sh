#!/usr/bin/env bash
# Installs what is missing, checks the tool capabilities the tests need, then
# builds with warnings as errors and runs the whole test suite three times: a
# plain build, a Release build, and a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (halting on the first report). The fuzz corpora
# are replayed as tests in each. Ends with the counts of all three runs, the
# skipped tests among them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# One line for each missing tool capability, and the package behind it.
bash tests/tools/capabilities.sh
jobs=${FB_JOBS:-$(nproc)}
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
