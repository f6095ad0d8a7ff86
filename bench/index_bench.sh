#!/usr/bin/env bash
# Times build_index on a generated workspace of 400 source files against
# universal-ctags indexing the same files, warm cache, median of several runs.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-9}
build=build/bench

if ! command -v ctags >/dev/null || ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends universal-ctags >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF >/dev/null
cmake --build "$build" --target qm_index_bench -j "${JOBS:-2}" >/dev/null

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
"$build/bench/qm_index_bench" make "$tree"
echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1)"

# Median wall time of a command, in seconds.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=("$(( end - start ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p" | awk '{ printf "%.4f", $1 / 1e9 }'
}

ctags -R -f - "$tree" >/dev/null  # warm the page cache
ours=$("$build/bench/qm_index_bench" time "$tree" "$runs")
echo "$ours"
ours_time=$(echo "$ours" | awk '{ print $2 }')
ctags_time=$(median ctags -R -f - "$tree")
echo "ctags -R $ctags_time s ($(ctags -R -f - "$tree" | wc -l) tags)"
echo "ratio build_index / ctags: $(awk -v a="$ours_time" -v b="$ctags_time" 'BEGIN { printf "%.2f", a / b }')"
