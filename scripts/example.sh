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
  "seconds when nothing changed. [done/total] counts the build steps."

# pip shows the build's own output only when verbose; of that, only the build
# tool's step lines are shown, as "[12/80] src/core/...cpp", and the whole log
# is kept to show its end should the install fail.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  .venv/bin/python -m pip install -v --disable-pip-version-check --no-build-isolation . 2>&1 |
  tee "$log" |
  awk '/^ *\[[0-9]+\/[0-9]+\] / {
         sub(/^ */, "")
         if (sub(/ Building CXX object /, " ")) {
           sub(/CMakeFiles\/[^\/]*\.dir\//, "")
           sub(/\.o$/, "")
         }
         print
         fflush()
       }' || status=$?
if [ "$status" -ne 0 ]; then
  echo "The build or install failed (pip exit status $status); the end of its output:" >&2
  tail -n 60 "$log" >&2
  exit "$status"
fi
echo "Installed."
.venv/bin/python examples/quickstart.py
