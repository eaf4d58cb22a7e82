#!/usr/bin/env bash
# Installs what is missing, builds the system into build/, registers every component library
# of build/bin in the build tree's own registry store (build/registry.db) and starts the
# fitting program build/bin/Corvane_FS with the arguments given to this script.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

# Paths relative to the checkout, so a fresh clone in another folder reuses the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

# The same tree and build type as test.sh, so the two share one build.
echo "== build (build) =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

bin="$PWD/build/bin"
export CORVANE_REGISTRY="$PWD/build/registry.db"

# A component library is one that exports DllRegisterServer; the flat and platform libraries
# beside them are not registered. Registering again only rewrites the same keys, and the
# store's other contents (the program's own settings) stay.
echo "== register components in $CORVANE_REGISTRY =="
registered=0
for lib in "$bin"/*.so; do
  [ -e "$lib" ] || continue
  # The stand-ins of outside drivers (libsim_*) register under the real drivers' class ids;
  # registered here they would silently take the place of the real path.
  case "$(basename "$lib")" in libsim_*) continue ;; esac
  # grep reads all of nm's output (no -q): under pipefail an early exit could kill nm with
  # SIGPIPE and make a component library look like a plain one.
  if nm -D --defined-only "$lib" 2>/dev/null | grep -w DllRegisterServer >/dev/null; then
    if ! out=$("$bin/regsvr" /r "$CORVANE_REGISTRY" "$lib" 2>&1); then
      echo "$out" >&2
      echo "run.sh: registering $(basename "$lib") failed" >&2
      exit 1
    fi
    registered=$((registered + 1))
  fi
done
echo "run.sh: $registered component libraries registered"

program="$bin/Corvane_FS"
if [ ! -x "$program" ]; then
  echo "run.sh: $program does not exist: the fitting program is not part of this checkout yet." >&2
  echo "run.sh: everything else is built and registered; nothing was started." >&2
  exit 1
fi

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty); start it from a desktop" >&2
  echo "run.sh: session, or set QT_QPA_PLATFORM (QT_QPA_PLATFORM=offscreen shows nothing)." >&2
  exit 1
fi

echo "== start $program =="
exec "$program" "$@"
