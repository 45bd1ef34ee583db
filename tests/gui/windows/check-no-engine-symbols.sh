#!/bin/sh
# Fails when the plug-in $1 holds an undefined symbol that one of the engine libraries after it
# defines, or when it lacks the editor code this check is about.
# Usage: check-no-engine-symbols.sh PLUGIN ENGINE_LIB...
set -eu
plugin=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm -D --undefined-only "$plugin" >"$work/nm" || { echo "nm failed on $plugin" >&2; exit 1; }
awk '$1 == "U" { sub(/@.*/, "", $2); print $2 }' "$work/nm" | sort -u >"$work/undefined"
for lib in "$@"; do
  nm --defined-only --format=posix "$lib" 2>/dev/null | awk '$2 ~ /^[TtDdBbRrWwVu]$/ { print $1 }'
done | sort -u >"$work/defined"
comm -12 "$work/undefined" "$work/defined" >"$work/bad"
if [ -s "$work/bad" ]; then
  echo "the plug-in needs engine symbols:" >&2
  cat "$work/bad" >&2
  exit 1
fi
if ! nm -C "$plugin" | grep -q "PluginEditor::Paint"; then
  echo "the plug-in holds no PluginEditor: nothing was checked" >&2
  exit 1
fi
echo "$(wc -l <"$work/undefined") undefined symbols, none of the engine's"
