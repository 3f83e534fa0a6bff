#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. Each line of
# the table: a folder and the include prefixes its files may use; a file is
# held to every line whose folder holds it (the script engine's run time
# loads byte code without its compiler).
set -u
top=${1:?usage: check_layers.sh SOURCE_DIR}
cd "$top" || exit 2

rules=(
  "base:base/"
  "platform:base/ platform/"
  "src/core:base/ platform/ core/"
  "kez:base/ platform/ kez/"
  "scriptengine:base/ platform/ scriptengine/"
  "scriptengine/utils:base/ platform/ scriptengine/utils/"
  "scriptengine/runtime:base/ platform/ scriptengine/utils/ scriptengine/runtime/"
  "src/game:base/ platform/ core/ kez/ game/"
  "src/client:base/ platform/ core/ kez/ game/ client/"
  "src/scripting:base/ platform/ core/ kez/ game/ client/ scriptengine/ scripting/"
)

status=0
for rule in "${rules[@]}"; do
  dir=${rule%%:*}
  allowed=${rule#*:}
  [ -d "$dir" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
    # Includes relative to the file's own folder stay within the layer.
    [[ "$inc" == */* ]] || continue
    ok=0
    for prefix in $allowed; do
      [[ "$inc" == "$prefix"* ]] && ok=1 && break
    done
    if [ $ok -eq 0 ]; then
      echo "$file includes \"$inc\", above its layer ($dir may use: $allowed)"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$dir" --include='*.h' --include='*.cpp' | sed -E 's/^([^:]+):[0-9]+:/\1:/')
done
[ $status -eq 0 ] && echo "every include runs down the layers"
exit $status
