# Shared by the benchmark scripts (sourced from the repository root): a
# Release build of one benchmark program, a generated tree removed on exit,
# and the median wall time of a command.

build=build/bench

# Builds the benchmark program named $1.
build_bench() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$1" -j "${JOBS:-2}" >/dev/null
}

# Has the benchmark program $1 make its tree in a new temporary folder, $tree.
make_tree() {
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  "$build/bench/$1" make "$tree"
  echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1)"
}

# Median wall time of a command over $runs runs, in seconds.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null || true
    end=$(date +%s%N)
    times+=("$(( end - start ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p" | awk '{ printf "%.4f", $1 / 1e9 }'
}
