#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from the style of .clang-format.
# Mend with: clang-format -i <file>
set -euo pipefail
cd "$(dirname "$0")/.."
find src tests tools fuzz bench -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run --Werror
