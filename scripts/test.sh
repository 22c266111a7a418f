#!/usr/bin/env bash
# Runs the tests, all of them or one slice:
#
#   bash scripts/test.sh [all|cxx|asan|tsan|py] [--no-setup]
#
#   cxx   the C++ suites (build/test)
#   asan  the C++ suites under AddressSanitizer + UndefinedBehaviorSanitizer,
#         then the Python suite against the extension built the same way
#         (build/sanitize)
#   tsan  the core C++ suite under ThreadSanitizer (build/tsan)
#   py    the Python suite against the module installed into .venv
#   all   every slice above, in that order (the default; CI runs this)
#
# First it installs what the tests need (scripts/setup.sh: apt packages and
# .venv, each only when missing); --no-setup skips that step. NIVOREL_JOBS
# sets how many build and test jobs run at once (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

slice=all
setup=1
for arg in "$@"; do
  case "$arg" in
    all | cxx | asan | tsan | py) slice=$arg ;;
    --no-setup) setup=0 ;;
    *)
      echo "usage: bash scripts/test.sh [all|cxx|asan|tsan|py] [--no-setup]" >&2
      exit 2
      ;;
  esac
done

if [ "$setup" = 1 ]; then
  bash scripts/setup.sh
fi
export PATH="$root/.venv/bin:$PATH"
# ccache keys on paths relative to the checkout, not on the build folder
# that debug information names, so a fresh clone elsewhere reuses what an
# earlier build compiled (a sanitizer report from such an object may name
# the folder of the build that compiled it).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
jobs=${NIVOREL_JOBS:-$(nproc)}  # parallel build and test jobs

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DNIVOREL_BUILD_BENCH=OFF "$@" >/dev/null
}
cxx_tests=(-DNIVOREL_BUILD_TESTS=ON -DNIVOREL_BUILD_PYTHON=OFF)
# Test builds without benchmarks are optimized at -O1: they build much faster
# than at -O3 and still run with the small thread stacks the nesting tests
# check (those stacks are sized for optimized code).
test_opt=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG")

run_cxx() {
  echo "== C++ tests"
  configure build/test "${cxx_tests[@]}" "${test_opt[@]}"
  cmake --build build/test -j "$jobs"
  ctest --test-dir build/test -j "$jobs" --output-on-failure
}

# One sanitized tree builds both the C++ suites and the extension module.
run_asan() {
  echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure build/sanitize -DNIVOREL_BUILD_TESTS=ON -DNIVOREL_BUILD_PYTHON=ON -DCMAKE_BUILD_TYPE=Debug \
    -DNIVOREL_SANITIZE=ON -DPython_EXECUTABLE="$root/.venv/bin/python"
  cmake --build build/sanitize -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

  echo "== Python tests against the extension under AddressSanitizer and UndefinedBehaviorSanitizer"
  # The interpreter is not instrumented: the sanitizer runtimes are preloaded,
  # Python allocates with malloc so that the checks see its memory, and leak
  # detection is off (the interpreter keeps memory until exit by design).
  local module_dir="$root/build/sanitize/src/python"
  local runtimes
  runtimes="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  with_sanitizers() {
    env LD_PRELOAD="$runtimes" PYTHONMALLOC=malloc \
      ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
      PYTHONPATH="$module_dir" "$@"
  }
  # The sanitized build must be the module the tests import.
  with_sanitizers python -c 'import sys, nivorel; sys.exit(not nivorel.__file__.startswith(sys.argv[1]))' \
    "$module_dir"
  with_sanitizers python -m pytest -q -p no:cacheprovider tests/python
}

run_tsan() {
  echo "== Core C++ tests under ThreadSanitizer"
  configure build/tsan "${cxx_tests[@]}" "${test_opt[@]}" -DNIVOREL_SANITIZE_THREAD=ON
  cmake --build build/tsan -j "$jobs" --target core_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan -j "$jobs" -L '^core_tests$' --output-on-failure
}

run_py() {
  echo "== Python tests"
  # pip -q prints nothing while it builds: say what the silence is.
  echo "Building and installing the module into .venv (no output until it is done; the first" \
    "build takes about 6 minutes of compiler time, as scripts/example.sh's does)"
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" python -m pip install -q --disable-pip-version-check \
    --no-build-isolation .
  python -m pytest -q tests/python
}

case "$slice" in
  cxx) run_cxx ;;
  asan) run_asan ;;
  tsan) run_tsan ;;
  py) run_py ;;
  all)
    run_cxx
    run_asan
    run_tsan
    run_py
    ;;
esac
