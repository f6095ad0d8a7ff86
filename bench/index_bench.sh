#!/usr/bin/env bash
# Times build_index on a generated workspace of 400 source files against
# universal-ctags indexing the same files, warm cache, median of several runs.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-9}

if ! command -v ctags >/dev/null || ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends universal-ctags >/dev/null
fi

source bench/common.sh
build_bench qm_index_bench
make_tree qm_index_bench

ctags -R -f - "$tree" >/dev/null  # warm the page cache
ours=$("$build/bench/qm_index_bench" time "$tree" "$runs")
echo "$ours"
ours_time=$(echo "$ours" | awk '{ print $2 }')
ctags_time=$(median ctags -R -f - "$tree")
echo "ctags -R $ctags_time s ($(ctags -R -f - "$tree" | wc -l) tags)"
echo "ratio build_index / ctags: $(awk -v a="$ours_time" -v b="$ctags_time" 'BEGIN { printf "%.2f", a / b }')"
