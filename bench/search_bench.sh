#!/usr/bin/env bash
# Times the workspace search on a generated tree of 20,000 files against
# grep -rIiF (and ripgrep when installed) on the same tree, warm cache,
# median of several runs.
set -euo pipefail
cd "$(dirname "$0")/.."

query=${QUERY:-quillneedle}
runs=${RUNS:-7}
source bench/common.sh
build_bench qm_search_bench
make_tree qm_search_bench

grep -rIiF -- "$query" "$tree" >/dev/null || true  # warm the page cache
ours=$("$build/bench/qm_search_bench" time "$tree" "$query" "$runs")
echo "$ours"
ours_search=$(echo "$ours" | awk '/^search_files/ { print $2 }')

grep_time=$(median grep -rIiF -- "$query" "$tree")
echo "grep -rIiF $grep_time s ($(grep -rIiF -- "$query" "$tree" | wc -l) hits)"
echo "ratio search_files / grep: $(awk -v a="$ours_search" -v b="$grep_time" 'BEGIN { printf "%.2f", a / b }')"

if command -v rg >/dev/null; then
  rg_time=$(median rg -iF -- "$query" "$tree")
  echo "rg -iF $rg_time s"
  echo "ratio search_files / rg: $(awk -v a="$ours_search" -v b="$rg_time" 'BEGIN { printf "%.2f", a / b }')"
else
  echo "rg not installed"
fi
