# Sourced by the other scripts: sets PY313 to a CPython 3.13 interpreter,
# looking on PATH first, then in pyenv's and the usual install folders.
find_python313() {
  local c
  for c in python3.13 "$HOME"/.pyenv/versions/3.13*/bin/python3.13 \
           /root/.pyenv/versions/3.13*/bin/python3.13 \
           /usr/local/bin/python3.13 /usr/bin/python3.13; do
    if command -v "$c" >/dev/null 2>&1 &&
       "$c" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1; then
      PY313=$(command -v "$c")
      return 0
    fi
  done
  echo "error: no CPython 3.13 interpreter found (looked on PATH and in ~/.pyenv/versions)." >&2
  echo "Install Python 3.13 (for example 'pyenv install 3.13') and run this again." >&2
  return 1
}
