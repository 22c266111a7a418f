#!/usr/bin/env bash
# Installs what the tests need, then runs every test: the C++ suites (plain
# and under AddressSanitizer + UndefinedBehaviorSanitizer) and the Python
# suite against the installed module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export PATH="$root/.venv/bin:$PATH"
jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DNIVOREL_BUILD_TESTS=ON -DNIVOREL_BUILD_PYTHON=OFF \
    -DNIVOREL_BUILD_BENCH=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "== C++ tests"
build_and_test build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DNIVOREL_SANITIZE=ON

echo "== Python tests"
python -m pip install -q --disable-pip-version-check --no-build-isolation .
python -m pytest -q tests/python
