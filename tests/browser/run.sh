#!/usr/bin/env bash
# Runs one browser test file with node's test runner. Installs the pinned
# Playwright client on first use (or when the lock file changed), so later
# runs need no network; a lock keeps parallel tests from installing at once.
set -euo pipefail
server=$(realpath "$1")
test_file=$2
cd "$(dirname "$0")"

(
  flock 9
  if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    if [[ -f package-lock.json ]]; then
      npm ci --silent --no-audit --no-fund
    else
      npm install --silent --no-audit --no-fund
    fi
  fi
) 9<package.json

QM_SERVE_FOR_BROWSER=$server exec node --test "$test_file"
