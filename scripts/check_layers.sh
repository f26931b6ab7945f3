#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest
# first (a folder includes only its own layer and lower ones):
#   1 imaging decoders      2 items                3 imaging cache side, text and annotation items,
#                                                    widgets shared by the dialogs of several floors
#   4 render, board, edit, text and annotation controllers
#   5 canvas, transfer      6 settings dialogs, app (the settings registries are layer 4)
# A lower layer that needs a higher one declares a small interface that the
# higher one implements. Usage: check_layers.sh [src-dir] [--count]
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/../src" && pwd)}"
mode="${2:-}"

# Includes allowed against the order, as "including file -> included header".
# None remain: where a lower layer needs a higher one it declares a small
# interface (the board host, the view source, the title follower, the detail
# restorer) that the higher one implements. Do not add to this list.
allowed=(
)

# Sets $layer (a function call per include, without a subshell: the check
# reads thousands of includes).
layer_of() {
    case "$1" in
        imaging/sourcecache.* | imaging/memorypressure.* | imaging/memoryledger.* | imaging/imagedatabase.* \
            | imaging/imagemetadata.* \
            | imaging/metadataextractor.* | imaging/imageexport.*) layer=3 ;;
        imaging/*) layer=1 ;;
        items/*) layer=2 ;;
        text/movabletextitem.* | text/textdocument.* | text/richtextlimits.* | text/textpreferences.* | annotate/*item.*) layer=3 ;;
        widgets/*) layer=3 ;;
        render/* | board/* | edit/* | text/* | annotate/*) layer=4 ;;
        canvas/* | transfer/*) layer=5 ;;
        settings/*dialog* | app/*) layer=6 ;;
        settings/*) layer=4 ;;
        *) layer=0 ;;
    esac
}

violations=()
# One pass over every file's quoted includes, as "file<TAB>header" lines.
while IFS=$'\t' read -r file header; do
    rel="${file#"$src"/}"
    layer_of "$rel"
    own=$layer
    [ "$own" -eq 0 ] && continue
    layer_of "$header"
    target=$layer
    [ "$target" -le "$own" ] && continue
    pair="$rel -> $header"
    for ok in "${allowed[@]+"${allowed[@]}"}"; do
        [ "$ok" = "$pair" ] && continue 2
    done
    violations+=("$pair (layer $own includes layer $target)")
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z \
    | xargs -0 awk 'match($0, /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"/) {
        line = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", line); sub(/"$/, "", line)
        print FILENAME "\t" line }')

if [ "$mode" = "--count" ]; then
    echo "${#violations[@]}"
    exit 0
fi
if [ ${#violations[@]} -gt 0 ]; then
    printf 'Include against the layer order: %s\n' "${violations[@]}" >&2
    exit 1
fi
echo "Layer order holds."
