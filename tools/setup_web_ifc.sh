#!/usr/bin/env bash
# Installs the npm package web-ifc (an independent IFC parser that the
# storey-split tests use as a cross-check) into build/web-ifc, which git
# ignores. Without node or npm, or offline, it does nothing and the check is
# skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v npm >/dev/null || exit 0
[ -d build/web-ifc/node_modules/web-ifc ] && exit 0
npm install --prefix build/web-ifc --no-audit --no-fund --silent web-ifc@0.0.78 >/dev/null 2>&1 || true
