#!/usr/bin/env bash
# Installs the package into .venv and runs the example program end to end.
# NIVOREL_JOBS limits the build's parallel compile jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=${NIVOREL_JOBS:-$(nproc)}
echo "Building the nivorel module (C++, $jobs parallel jobs) and installing it into .venv:" \
  "about 6 minutes of compiler time the first time, shared among the parallel jobs," \
  "seconds when nothing changed. A line [done/total] appears as each build step finishes."

# pip shows the build's own output only when verbose; of that, only the build
# tool's step lines are shown, as "[12/164] src/core/...cpp", and the whole log
# is kept to show its end should the install fail. The lines are filtered by
# bash's read, which takes one line at a time: awk (mawk) would read the pipe
# in blocks and show the steps in bursts a minute apart.
show_steps() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^\ *(\[[0-9]+/[0-9]+\]\ .*)$ ]] || continue
    line=${BASH_REMATCH[1]}
    if [[ $line == *" Building CXX object "* ]]; then
      line=${line/ Building CXX object / }
      [[ $line =~ ^(.*)CMakeFiles/[^/]*\.dir/(.*)$ ]] && line=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
      line=${line%.o}
    fi
    printf '%s\n' "$line"
  done
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
  .venv/bin/python -m pip install -v --disable-pip-version-check --no-build-isolation . 2>&1 |
  tee "$log" | show_steps || status=$?
if [ "$status" -ne 0 ]; then
  echo "The build or install failed (pip exit status $status); the end of its output:" >&2
  tail -n 60 "$log" >&2
  exit "$status"
fi
echo "Installed."
.venv/bin/python examples/quickstart.py
