#!/usr/bin/env bash
# Streams 100,000 small deltas from a loopback fake gateway through
# gateway_stream to a run's event channel: deltas per second, and the
# latency the relay adds to each delta over a bare read of the same stream.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF >/dev/null
cmake --build "$build" --target qm_relay_bench -j "${JOBS:-2}" >/dev/null
"$build/bench/qm_relay_bench"
