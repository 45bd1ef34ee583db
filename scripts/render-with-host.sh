#!/usr/bin/env bash
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
HOST="$BUILD/tools/mervane-host/mervane-host"
if [ ! -x "$HOST" ]; then
  echo "render-with-host: $HOST is not built yet; run scripts/build.sh release" >&2
  exit 1
fi
exec "$HOST" "$@"
