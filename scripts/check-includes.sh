#!/usr/bin/env bash
# The folders' include rules (docs/architecture.md): each folder's own files
# include only their folder and the layers below it; only the delegate's
# operation files (launcher/ and the delegate/ folders) reach across.
# Prints every include that breaks a rule and fails when there is one.
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../src}" && pwd)

allowed() {  # folder of the including file -> folders it may include
    case "$1" in
        platform) echo "platform" ;;
        log) echo "log platform" ;;
        server) echo "server platform" ;;
        window) echo "window platform" ;;
        *) echo "*" ;;  # launcher/ and */delegate/: the delegate's own files
    esac
}

broken=0
while IFS= read -r file; do
    relative=${file#"$src"/}
    folder=${relative%%/*}
    case "$relative" in */delegate/*) folder=delegate ;; esac
    permitted=$(allowed "$folder")
    [ "$permitted" = "*" ] && continue
    while IFS= read -r line; do
        target=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
        case "$target" in
            */*) target_folder=${target%%/*} ;;
            build_config.h) continue ;;  # generated values of the build
            *) continue ;;
        esac
        if ! grep -qw -- "$target_folder" <<<"$permitted"; then
            echo "$relative includes $target: $folder/ may include only $permitted"
            broken=1
        fi
    done < <(grep -E '^#include "' "$file" || true)
done < <(find "$src" -name '*.h' -o -name '*.cpp' | sort)
exit $broken
