#!/usr/bin/env bash
# make install and make uninstall on a build tree, DESTDIR from the environment:
#   scripts/install.sh install BUILD_DIR PREFIX
#   scripts/install.sh uninstall BUILD_DIR
# An install notes the directories it creates (BUILD_DIR/install_dirs.txt),
# so that the uninstall removes those that are empty then, and no other.
set -euo pipefail

action=$1 build=$2
dirs=$build/install_dirs.txt

case $action in
  install)
    prefix=$3
    # The directories the install will write into, from a staged copy.
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR=$stage cmake --install "$build" --prefix "$prefix" > /dev/null
    created=$( (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\.||') | while read -r dir; do
      [[ -d ${DESTDIR:-}$dir ]] || echo "$dir"
    done)
    # An earlier install's directories stay noted; the deepest come first.
    { [[ -f $dirs ]] && cat "$dirs"; [[ -n $created ]] && echo "$created"; } | sort -ru > "$dirs.new"
    mv "$dirs.new" "$dirs"
    cmake --install "$build" --prefix "$prefix"
    ;;
  uninstall)
    [[ -f $build/install_manifest.txt ]] || { echo "nothing installed from $build"; exit 1; }
    sed "s|^|${DESTDIR:-}|" "$build/install_manifest.txt" | xargs -d '\n' rm -f --
    if [[ -f $dirs ]]; then
      while read -r dir; do
        [[ -d ${DESTDIR:-}$dir ]] && rmdir --ignore-fail-on-non-empty -- "${DESTDIR:-}$dir"
      done < "$dirs"
      rm -f "$dirs"
    fi
    ;;
  *) echo "usage: $0 install BUILD_DIR PREFIX | uninstall BUILD_DIR" >&2; exit 2 ;;
esac
