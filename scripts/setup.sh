#!/usr/bin/env bash
# Installs what building and testing need: system packages through apt and a
# .venv made with Python 3.13 holding the Python packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/find_python.sh
find_python313

need_apt=()
for pkg in g++ libgtest-dev ccache; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need_apt+=("$pkg")
done
if [ ${#need_apt[@]} -gt 0 ]; then
  if command -v apt-get >/dev/null 2>&1; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_apt[@]}" >/dev/null
  else
    echo "error: missing system packages: ${need_apt[*]} (and no apt-get to install them)" >&2
    exit 1
  fi
fi

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))'; then
  rm -rf .venv
  "$PY313" -m venv .venv
fi
# Python packages: installed when .venv lacks one of them or holds a version
# the list does not accept; otherwise nothing is fetched.
# pandas-stubs and types-networkx give mypy the types of the exports' frames
# and graphs; dask and distributed run the scale-out example of the guide on
# a local cluster; scipy gives the benchmark's where_fns peer its vectorised
# inverse normal (the row shows n/a without it).
requirements=("scikit-build-core>=0.10" "cmake>=3.24" ninja pytest pandas networkx mypy
  pandas-stubs types-networkx dask distributed scipy)
if ! .venv/bin/python - "${requirements[@]}" <<'PY'
import sys
from importlib.metadata import PackageNotFoundError, version
from pip._vendor.packaging.requirements import Requirement

for text in sys.argv[1:]:
    req = Requirement(text)
    try:
        if not req.specifier.contains(version(req.name), prereleases=True):
            sys.exit(1)
    except PackageNotFoundError:
        sys.exit(1)
PY
then
  .venv/bin/python -m pip install -q --disable-pip-version-check --upgrade pip
  .venv/bin/python -m pip install -q --disable-pip-version-check "${requirements[@]}"
fi
