#!/usr/bin/env bash
# Installs the package into .venv and runs the example program end to end.
# NIVOREL_JOBS limits the build's parallel compile jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=${NIVOREL_JOBS:-$(nproc)}
echo "Building the nivorel module (C++, $jobs parallel jobs) and installing it into .venv:" \
  "about 4-5 minutes of compiler time the first time (2 minutes on 3 cores)," \
  "seconds when nothing changed."
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  .venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
.venv/bin/python examples/quickstart.py
