# Helpers of bench/run (sourced from the repository root): the Release
# build, generated trees, timings and medians, and the real server started
# on 127.0.0.1:8787 with a home folder of its own.

build=build/bench
port=8787

# Builds the named targets (Release, benchmarks on).
build_targets() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$@" -j "${JOBS:-2}" >/dev/null
}

# Has the benchmark program $1 make its tree in the new folder $2.
make_tree() {
  mkdir -p "$2"
  "$build/bench/$1" make "$2"
  echo "$2: $(find "$2" -type f | wc -l) files, $(du -sh "$2" | cut -f1)" >&2
}

# Wall time of one run of a command, in seconds.
seconds_of() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}

# Median of the numbers given as arguments.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%g", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The value of a "name value" line in the text $2.
field() {
  awk -v name="$1" '$1 == name { print $2 }' <<<"$2"
}

# a / b with the given number of decimals.
ratio() {
  awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, a / b }'
}

# Waits (at most a minute) until nothing listens on the server's port: other
# programs on this machine (a smoke test) may hold it for a while.
wait_for_free_port() {
  for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || return 0
    sleep 0.1
  done
  echo "port $port stays busy" >&2
  return 1
}

server_pid=
server_home=

# Starts the server with a new home folder inside $work and waits for its
# banner; $banner_ms is the time from the start to the banner.
start_server() {
  wait_for_free_port
  server_home=$(mktemp -d "$work/home.XXXXXX")
  local banner_pipe="$server_home/banner" line=
  mkfifo "$banner_pipe"
  local start=$EPOCHREALTIME
  HOME=$server_home SPDLOG_LEVEL=warn "$build/quillmere" >"$banner_pipe" 2>>"$work/server.log" &
  server_pid=$!
  exec 7<"$banner_pipe"
  read -r -t 10 line <&7 || true
  banner_ms=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  if [[ $line != "Quillmere app  http://127.0.0.1:$port" ]]; then
    echo "the server did not start (see $work/server.log)" >&2
    return 1
  fi
}

stop_server() {
  [[ -n $server_pid ]] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  exec 7<&-
  server_pid=
  rm -rf "$server_home"
}

# An API request to the server; $3 is the JSON body.
api() {
  curl -sS -f -X "$1" "http://127.0.0.1:$port$2" ${3:+-H 'Content-Type: application/json' --data-binary "$3"}
}

# The server's resident memory in MB: "VmRSS" now or "VmHWM" at its peak.
memory_mb() {
  awk -v name="$1:" '$1 == name { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"
}

# wrk for $duration seconds with $1 threads and $2 connections against the
# URL $3: "requests-per-second p99-milliseconds".
wrk_figures() {
  wrk -t "$1" -c "$2" -d "${duration}s" --latency "$3" | awk '
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2
      if (v ~ /us$/) p = v / 1000; else if (v ~ /ms$/) p = v + 0; else if (v ~ /s$/) p = v * 1000; else p = v
    }
    END { printf "%.0f %.2f\n", rps, p }'
}
