#!/usr/bin/env bash
# Builds the whole tree with clang into build-sanitize/ (or $YAT_SANITIZE_BUILD_DIR;
# the build of scripts/test-sanitized.sh), instrumented for libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs every fuzz target
# for $YAT_FUZZ_SECONDS (default 12) seconds from the seeds fuzz/seeds.py writes.
# A crash, leak or timeout fails the script; the input that caused it is kept
# in <build>/fuzz/findings/.
#   scripts/fuzz.sh [target...]   (names without "_fuzz"; default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_SANITIZE_BUILD_DIR:-$root/build-sanitize}
seconds=${YAT_FUZZ_SECONDS:-12}
jobs=${YAT_FUZZ_JOBS:-$(nproc)}
source "$root/scripts/ccache-env.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DYAT_FUZZ=ON >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target fuzz_targets
source "$root/scripts/sanitizer-env.sh"

work=$build/fuzz
rm -rf "$work/seeds" "$work/logs"
mkdir -p "$work/corpus" "$work/findings" "$work/logs"
python3 "$root/fuzz/seeds.py" "$work/seeds" >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$work"/*_fuzz; do targets+=("$(basename "$exe" _fuzz)"); done
fi

run_one() {
  local name=$1 work=$2 seconds=$3
  mkdir -p "$work/corpus/$name" "$work/seeds/$name"
  if "$work/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$work/findings/$name-" \
      "$work/corpus/$name" "$work/seeds/$name" > "$work/logs/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/logs/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FINDING (log: $work/logs/$name.log)"
    tail -n 60 "$work/logs/$name.log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$work" "$seconds"
