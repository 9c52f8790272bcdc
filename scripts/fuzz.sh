#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (fuzz/, every reader of the program) and runs
# each for SECONDS (as many at once as there are cores), starting from the seeds in
# fuzz/seeds and the corpus of earlier runs.
# Prints the executions and the coverage each reached; a finding stops with its input
# saved in the build folder.
#   scripts/fuzz.sh [SECONDS] [build-folder]      (default: 30 s each, build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=$(realpath -m "${2:-$root/build-fuzz}")
harnesses=(hosts_reader site_list date_time site_name round_trip manifest policy_json machine_policy)

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORLENTIX_FUZZ=ON -DVORLENTIX_GUI=OFF -DVORLENTIX_TESTS=OFF -DVORLENTIX_BENCH=OFF >/dev/null
fi
targets=()
for name in "${harnesses[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" --parallel 2 --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 || {
  tail -40 "$build/fuzz-build.log"
  exit 1
}

# One harness; its lines go to fuzz-NAME.result, printed in order once all have run.
run_one() {
  local name=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 log=$build/fuzz-$1.log result=$build/fuzz-$1.result
  mkdir -p "$corpus" "$findings"
  if (cd "$findings" && "$build/fuzz/fuzz_$name" "$corpus" "$root/fuzz/seeds/$name" -max_total_time="$seconds" \
        -max_len=8192 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 >"$log" 2>&1); then
    local runs cov
    runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$name: ${seconds} s, ${runs:-?} executions, ${cov:-cov: ?}, nothing found" >"$result"
  else
    { echo "fuzz_$name: FOUND A FAULT (input in $findings):"
      grep -E 'property broken|ERROR: |SUMMARY|Test unit written' "$log" | head -10; } >"$result"
  fi
}

# As many harnesses at once as there are cores, each for its full time.
for name in "${harnesses[@]}"; do
  rm -f "$build/fuzz-$name.result"
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run_one "$name" &
done
wait
status=0
for name in "${harnesses[@]}"; do
  if [ -f "$build/fuzz-$name.result" ]; then cat "$build/fuzz-$name.result"; else echo "fuzz_$name: no result"; status=1; fi
  grep -q 'FOUND A FAULT' "$build/fuzz-$name.result" 2>/dev/null && status=1
done
exit $status
