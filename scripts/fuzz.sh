#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each of them,
# side by side, on its seed corpus for the given time. Fails when any target
# reports a crash, a leak, a hang over one second, running out of memory or a
# sanitizer finding.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [max-runs-per-target]
#   Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TARGETS (default all
#   of them), FUZZ_RSS_MB (default 2048), FUZZ_FORK_<target>=N to run that target
#   in N worker processes (libFuzzer's fork mode; the run limit then does not
#   apply, only the time).
#
# New corpus entries, crash inputs and logs go to <build dir>/fuzz-work/<target>/,
# never into the repository. A crash input worth keeping belongs, once it is
# fixed, in tests/fuzz/inputs/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
runs="${2:-}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
rss="${FUZZ_RSS_MB:-2048}"
targets=(${FUZZ_TARGETS:-archive_walk modern_walk name_matches terminal_input bar_menu decode decrypt extract})

scripts/deps.sh clang libclang-rt-14-dev
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (with libFuzzer: libclang-rt-dev)" >&2
  exit 2
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPCR_BUILD_FUZZ=ON -DPCR_BUILD_TESTS=OFF -DPCR_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

work="$build/fuzz-work"
run_one() {
  local t="$1" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/seeds"
  # Seeds: the committed ones, and for the archive walk every archive fixture.
  if [ -d "fuzz/corpus/$t" ]; then cp -f fuzz/corpus/"$t"/* "$dir/seeds/"; fi
  if [ "$t" = archive_walk ] || [ "$t" = modern_walk ]; then
    find tests/fixtures -type f \( -iname '*.arc' -o -iname '*.pak' -o -iname '*.lzh' -o -iname '*.zip' \
      -o -iname '*.zoo' -o -iname '*.arj' -o -iname '*.exe' -o -iname '*.com' \) | while read -r f; do
      cp -f "$f" "$dir/seeds/$(echo "${f#tests/fixtures/}" | tr / _)"
    done
  fi
  if [ "$t" = extract ]; then
    # The small archive fixtures: extraction writes each one out twice per run.
    find tests/fixtures -type f -size -8k \( -iname '*.arc' -o -iname '*.pak' -o -iname '*.lzh' -o -iname '*.zip' \
      -o -iname '*.zoo' -o -iname '*.arj' -o -iname '*.lha' -o -iname '*.jar' -o -iname '*.exe' \) | while read -r f; do
      cp -f "$f" "$dir/seeds/$(echo "${f#tests/fixtures/}" | tr / _)"
    done
  fi
  local dict=()
  case "$t" in
    archive_walk | modern_walk | name_matches | extract) dict=(-dict=fuzz/dict/archive.dict) ;;
    terminal_input) dict=(-dict=fuzz/dict/terminal.dict) ;;
  esac
  # Archives to extract may be larger: their data is what gets written.
  local max_len=4096
  if [ "$t" = extract ]; then max_len=65536; fi
  local limit=()
  [ -n "$runs" ] && limit=(-runs="$runs")
  local fork_var="FUZZ_FORK_$t"
  if [ -n "${!fork_var:-}" ]; then
    # In fork mode libFuzzer would carry on past timeouts and running out of memory.
    limit=(-fork="${!fork_var}" -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0)
  fi
  # The extraction frees and takes much memory per run: the allocator's
  # returning it to the system stalled it past the timeout on a busy machine.
  local asan="${ASAN_OPTIONS:-}"
  if [ "$t" = extract ]; then asan="${asan:+$asan:}allocator_release_to_os_interval_ms=-1"; fi
  ASAN_OPTIONS="$asan" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" "${limit[@]}" -timeout=1 -rss_limit_mb="$rss" \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${dict[@]}" \
    "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  log="$work/$t/log"
  done_line=$(grep -E '^#[0-9]+(:|[[:space:]]+DONE)' "$log" | tail -n1 || true)
  runs_line=$(grep -E '^stat::number_of_executed_units' "$log" | tail -n1 || true)
  echo "$t: $status; ${runs_line:-no stats}; ${done_line:-no final line}"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR|invariant broken|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 || true
    echo "  full log: $log"
  fi
done
exit "$failed"
