#!/usr/bin/env bash
# Installs what is missing, builds the release tree into build/ and runs the client.
# `./run.sh --build-only` stops after the build.
set -euo pipefail
cd "$(dirname "$0")"
scripts/build-release.sh
if [[ "${1:-}" == "--build-only" ]]; then
    exit 0
fi
exec build/bin/CorvoPC "$@"
