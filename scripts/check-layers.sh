#!/usr/bin/env bash
# Fails on any include that points up the order of layers in scripts/layers.txt: a source may include
# files of its own layer and of lower ones only. The files are read as the compiler reads them (joined
# lines, comments, literals, both forms of the directive, names found through the include folders,
# every file an include reaches whatever its ending): scripts/check-layers.py says how. Prints one
# offender a line; exits 1 when there is any.
# Usage: scripts/check-layers.sh
set -euo pipefail
exec python3 "$(dirname "$0")/check-layers.py"
