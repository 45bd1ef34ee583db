#!/usr/bin/env bash
# Checks that the lines a change touches follow the tree's .clang-format: the C and C++ files
# of the commits after BASE (default: the commit before HEAD, so CI checks the newest commit;
# before handing in a branch, give the commit it started from). Generated files are left out.
# Prints clang-format's wanted changes and fails when there are any.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BASE=${1:-HEAD~1}
if ! git rev-parse --verify -q "$BASE^{commit}" >/dev/null; then
  echo "format: no commit $BASE to compare with; nothing checked"
  exit 0
fi
# Files written by a generator (their generator is checked instead).
GENERATED=(engine/modules/generators/BlepTables.cpp shells/common/X11FontData.h)
mapfile -t files < <(git diff --name-only --diff-filter=AM "$BASE" HEAD -- \
  'engine/*.cpp' 'engine/*.h' 'shells/*.cpp' 'shells/*.h' 'shells/*.mm' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'scripts/*.cpp')
checked=()
for f in "${files[@]}"; do
  skip=0
  for g in "${GENERATED[@]}"; do [ "$f" != "$g" ] || skip=1; done
  [ "$skip" -eq 1 ] || checked+=("$f")
done
if [ ${#checked[@]} -eq 0 ]; then
  echo "format: no C++ file changed since $BASE"
  exit 0
fi
out=$(git clang-format --binary clang-format --diff "$BASE" HEAD -- "${checked[@]}" 2>&1) || true
case "$out" in
  diff*)
    echo "$out"
    echo "format: the lines above do not follow .clang-format (git clang-format $BASE fixes them)" >&2
    exit 1 ;;
esac
echo "format: ${#checked[@]} changed files follow .clang-format"
