#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest
# first (a folder includes only its own layer and lower ones):
#   1 imaging decoders      2 items                3 imaging cache side, text and annotation items,
#                                                    widgets shared by the dialogs of several floors
#   4 render, board, edit, text and annotation controllers
#   5 canvas, transfer      6 settings dialogs, app (the settings registries are layer 4)
# A lower layer that needs a higher one declares a small interface that the
# higher one implements. Usage: check_layers.sh [src-dir] [--count]
#
# Every include the compiler would follow counts, however it is written:
# "folder/x.h" and <folder/x.h> from the source folder, "x.h" and "../folder/x.h"
# next to the including file, with spaces after the '#', #include_next, after
# a comment on the same line. Headers found in neither place (Qt, the system,
# generated files) are not ours. An include whose name is a macro cannot be
# read here, so it is refused.
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/../src" && pwd)}"
mode="${2:-}"
src="$(cd "$src" && pwd)"

# Includes allowed against the order, as "including file -> included header"
# (both as paths from the source folder).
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
        text/movabletextitem.* | text/textdocument.* | text/richtextlimits.* | text/textpreferences.* \
            | text/steppedlayout.* | text/textcontent.* \
            | text/editinput.* | annotate/*item.*) layer=3 ;;
        widgets/*) layer=3 ;;
        render/* | board/* | edit/* | text/* | annotate/*) layer=4 ;;
        canvas/* | transfer/*) layer=5 ;;
        settings/*dialog* | app/*) layer=6 ;;
        settings/*) layer=4 ;;
        *) layer=0 ;;
    esac
}

violations=()
# One pass over every source file's include directives, as
# "file<TAB>header<TAB>written" lines: the header as a path from the source
# folder, or "?" for an include that names no file.
while IFS=$'\t' read -r rel header written; do
    if [ "$header" = "?" ]; then
        violations+=("$rel -> $written (an include the check cannot read)")
        continue
    fi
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
    shown="$pair"
    [ "$written" = "\"$header\"" ] || shown="$pair (written $written)"
    violations+=("$shown (layer $own includes layer $target)")
done < <(cd "$src" && find . -type f -print | sed 's|^\./||' | LC_ALL=C sort | awk -v root="$src" '
    # A path with "." and ".." steps taken; "" when it leaves the source folder.
    function normal(path,    n, parts, out, depth, i) {
        n = split(path, parts, "/")
        depth = 0
        for (i = 1; i <= n; i++) {
            if (parts[i] == "" || parts[i] == ".")
                continue
            if (parts[i] == "..") {
                if (depth == 0)
                    return ""
                depth--
                continue
            }
            out[++depth] = parts[i]
        }
        path = ""
        for (i = 1; i <= depth; i++)
            path = path (i > 1 ? "/" : "") out[i]
        return path
    }
    { files[NR] = $0; have[$0] = 1 }
    END {
        for (f = 1; f <= NR; f++) {
            rel = files[f]
            if (rel !~ /\.(h|hh|hpp|hxx|inl|ipp|c|cc|cpp|cxx)$/)
                continue
            dir = rel
            if (!sub(/\/[^\/]*$/, "", dir))
                dir = ""
            path = root "/" rel
            line = ""
            while ((getline piece < path) > 0) {
                # A directive continued over several lines is one line.
                if (piece ~ /\\$/) {
                    line = line substr(piece, 1, length(piece) - 1)
                    continue
                }
                line = line piece
                text = line
                line = ""
                # Comments before the "#" do not hide the directive.
                while (match(text, /^[ \t]*\/\*([^*]|\*+[^*\/])*\*+\//))
                    text = substr(text, RLENGTH + 1)
                if (!match(text, /^[ \t]*#[ \t]*(include_next|include|import)/))
                    continue
                text = substr(text, RLENGTH + 1)
                # "#includes" or "#import_x" are other words.
                if (text != "" && text !~ /^[ \t"<]/)
                    continue
                sub(/^[ \t]*/, "", text)
                if (match(text, /^"[^"]*"/)) {
                    name = substr(text, 2, RLENGTH - 2)
                    written = "\"" name "\""
                    quoted = 1
                } else if (match(text, /^<[^>]*>/)) {
                    name = substr(text, 2, RLENGTH - 2)
                    written = "<" name ">"
                    quoted = 0
                } else {
                    written = text
                    sub(/[ \t]*(\/\/.*|\/\*.*)?$/, "", written)
                    print rel "\t?\t#include " written
                    continue
                }
                # Quoted names are looked for next to the including file first,
                # then like <...> in the source folder (the include path).
                found = ""
                if (quoted && dir != "") {
                    candidate = normal(dir "/" name)
                    if (candidate != "" && (candidate in have))
                        found = candidate
                }
                if (found == "") {
                    candidate = normal(name)
                    if (candidate != "" && (candidate in have))
                        found = candidate
                }
                if (found != "")
                    print rel "\t" found "\t" written
            }
            close(path)
        }
    }')

if [ "$mode" = "--count" ]; then
    echo "${#violations[@]}"
    exit 0
fi
if [ ${#violations[@]} -gt 0 ]; then
    printf 'Include against the layer order: %s\n' "${violations[@]}" >&2
    exit 1
fi
echo "Layer order holds."
