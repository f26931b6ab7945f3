// The canvas's forwards for tables: table mode and the cell menu.
#include "canvas/imagecanvas.h"

#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/tabletool.h"

void ImageCanvas::createTableMode()
{
    tools().table().toggle();
}

bool ImageCanvas::tryShowTableEditContextMenu(const QPoint &globalPos, const QPointF &scenePos)
{
    return tools().tableEdit().tryShowContextMenu(globalPos, scenePos);
}
