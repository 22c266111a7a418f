#!/usr/bin/env bash
# Installs what the tests need, then runs every test: the C++ suites (plain,
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the core suite
# under ThreadSanitizer) and the Python suite, once against an extension
# built with AddressSanitizer + UndefinedBehaviorSanitizer and once against
# the installed module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export PATH="$root/.venv/bin:$PATH"
jobs=$(nproc)

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DNIVOREL_BUILD_BENCH=OFF "$@" >/dev/null
}
cxx_tests=(-DNIVOREL_BUILD_TESTS=ON -DNIVOREL_BUILD_PYTHON=OFF)

echo "== C++ tests"
configure build/test "${cxx_tests[@]}" -DCMAKE_BUILD_TYPE=Release
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure

# One sanitized tree builds both the C++ suites and the extension module.
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build/sanitize -DNIVOREL_BUILD_TESTS=ON -DNIVOREL_BUILD_PYTHON=ON -DCMAKE_BUILD_TYPE=Debug \
  -DNIVOREL_SANITIZE=ON -DPython_EXECUTABLE="$root/.venv/bin/python"
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

echo "== Core C++ tests under ThreadSanitizer"
configure build/tsan "${cxx_tests[@]}" -DCMAKE_BUILD_TYPE=Release -DNIVOREL_SANITIZE_THREAD=ON
cmake --build build/tsan -j "$jobs" --target core_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j "$jobs" -L '^core_tests$' --output-on-failure

echo "== Python tests against the extension under AddressSanitizer and UndefinedBehaviorSanitizer"
# The interpreter is not instrumented: the sanitizer runtimes are preloaded,
# Python allocates with malloc so that the checks see its memory, and leak
# detection is off (the interpreter keeps memory until exit by design).
sanitized_module_dir="$root/build/sanitize/src/python"
sanitizer_runtimes="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
with_sanitizers() {
  env LD_PRELOAD="$sanitizer_runtimes" PYTHONMALLOC=malloc \
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    PYTHONPATH="$sanitized_module_dir" "$@"
}
# The sanitized build must be the module the tests import.
with_sanitizers python -c 'import sys, nivorel; sys.exit(not nivorel.__file__.startswith(sys.argv[1]))' \
  "$sanitized_module_dir"
with_sanitizers python -m pytest -q -p no:cacheprovider tests/python

echo "== Python tests"
python -m pip install -q --disable-pip-version-check --no-build-isolation .
python -m pytest -q tests/python
