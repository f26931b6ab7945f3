#!/usr/bin/env bash
# scripts/check_layers.sh sees an include of a higher layer however it is
# written, and lets through what the order allows: includes of the file's own
# folder or of lower ones, system and Qt headers, and commented-out lines.
# Runs on a small made-up source tree.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
check="$repo/scripts/check_layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/src"

fail() { echo "FAIL: $*"; exit 1; }

# The headers the made-up sources include.
mkdir -p "$src/imaging" "$src/items" "$src/items/tools" "$src/canvas/tools" "$src/app" "$src/settings"
for h in imaging/decoder.h items/item.h items/tools/helper.h canvas/imagecanvas.h canvas/tools/croptool.h \
    app/mainwindow.h settings/canvaskeys.h settings/preferencesdialog.h; do
    echo "#pragma once" >"$src/$h"
done

# Sources that keep the order, each line one way of writing an include.
cat >"$src/canvas/tools/croptool.cpp" <<'EOF'
#include "canvas/tools/croptool.h"
#include "croptool.h"
#include "../imagecanvas.h"
#include <canvas/imagecanvas.h>
#include "../../items/item.h"
#include <settings/canvaskeys.h>
#include <QWidget>
#include <memory>
// #include "app/mainwindow.h"
    // #include <app/mainwindow.h>
const char *pattern = "#include \"app/mainwindow.h\"";
EOF
cat >"$src/items/item.cpp" <<'EOF'
#include "items/item.h"
#include "tools/helper.h"
#include "imaging/decoder.h"
#include "missing/generated.h"
#include "../../outside/canvas/imagecanvas.h"
#include <QtGui/private/qrhi_p.h>
EOF

out="$("$check" "$src" 2>&1)" || fail "the order holds, yet the check failed: $out"
[ "$("$check" "$src" --count)" = 0 ] || fail "--count counts includes that keep the order"

# Each case: a file that breaks the order, its one include line, and the
# included header as the check must name it.
cases=(
    'items/angle.h|#include <canvas/imagecanvas.h>|canvas/imagecanvas.h'
    'items/relative.cpp|#include "../canvas/imagecanvas.h"|canvas/imagecanvas.h'
    'items/dotted.cpp|#include "./../canvas/./imagecanvas.h"|canvas/imagecanvas.h'
    'canvas/tools/up.cpp|#include "../../app/mainwindow.h"|app/mainwindow.h'
    'imaging/spaced.cpp|#  include   "app/mainwindow.h"|app/mainwindow.h'
    'imaging/tabbed.cpp|	#	include	<app/mainwindow.h>|app/mainwindow.h'
    'imaging/commented.cpp|/* why */ #include "canvas/imagecanvas.h"|canvas/imagecanvas.h'
    'imaging/next.h|#include_next <items/item.h>|items/item.h'
    'imaging/nospace.cpp|#include<canvas/imagecanvas.h>|canvas/imagecanvas.h'
    'settings/keys.cpp|#include "preferencesdialog.h"|settings/preferencesdialog.h'
    'items/other.cc|#include "canvas/imagecanvas.h"|canvas/imagecanvas.h'
    'items/macro.cpp|#include CANVAS_HEADER|#include CANVAS_HEADER'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r file line header <<<"$entry"
    printf '%s\n' "$line" >"$src/$file"
    if out="$("$check" "$src" 2>&1)"; then
        fail "$file: \"$line\" passed the check"
    fi
    case "$out" in
        *"$file -> $header"*) ;;
        *) fail "$file: \"$line\" reported as: $out" ;;
    esac
    [ "$("$check" "$src" --count)" = 1 ] || fail "$file: --count does not count \"$line\" once"
    rm "$src/$file"
done

# A directive continued on the next line is read whole.
printf '#include \\\n    <app/mainwindow.h>\n' >"$src/items/continued.cpp"
if out="$("$check" "$src" 2>&1)"; then
    fail "an include continued over two lines passed the check"
fi
case "$out" in
    *"items/continued.cpp -> app/mainwindow.h"*) ;;
    *) fail "an include continued over two lines reported as: $out" ;;
esac
rm "$src/items/continued.cpp"

"$check" "$src" >/dev/null 2>&1 || fail "the check did not hold again once the tree was clean"
echo "PASS"
