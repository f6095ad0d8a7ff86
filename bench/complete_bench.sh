#!/usr/bin/env bash
# Times POST /api/complete answered from the code index, end to end on
# loopback, over the index benchmark's generated workspace of 400 source
# files (the index is rebuilt for every request).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-50}
source bench/common.sh
build_bench qm_index_bench
build_bench qm_complete_bench
make_tree qm_index_bench
"$build/bench/qm_complete_bench" "$tree" "$runs"
