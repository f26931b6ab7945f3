/*
 * Turns a drag of the wrap handle into a live wrap width. begin() takes the item, its wrap state
 * and the grab geometry, mouseMove() derives a width from them and applies it to the item at once,
 * and mouseRelease() compares the result with the start state to decide on an undo step. Release
 * and Escape both end in finish(), which drops the item and leaves the drag mode.
 */
#include "canvas/tools/textwraptool.h"

#include "canvas/imagecanvas.h"
#include "edit/adjusttextwrapcommand.h"
#include "text/movabletextitem.h"

#include <QKeyEvent>
#include <QMouseEvent>

TextWrapTool::TextWrapTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

void TextWrapTool::begin(MovableTextItem *text, const QPointF &scenePos)
{
    canvas().setInteractionMode(ImageCanvas::TextWrapDrag);
    wrapItem = text;
    startEnabled = text->isWrapEnabled();
    startWidth = text->wrapWidth();
    const QPointF q = text->mapFromScene(scenePos);
    const QRectF box = text->boundingRect();
    // Keeping the grab distance stops the width from jumping at the press. With a box from 0 to
    // 200 pressed at 203 the offset is 3, so a pointer at 253 gives a width of 253 - 3 - 0 = 250.
    grabOffset = q.x() - box.right();
    left = box.left();
}

bool TextWrapTool::mousePress(QMouseEvent *event)
{
    // Other buttons during the drag change nothing.
    event->accept();
    return true;
}

bool TextWrapTool::mouseMove(QMouseEvent *event)
{
    event->accept();
    // The item is null once forgetItem() has seen it go; the drag mode then lasts until release or
    // Escape.
    if (!wrapItem || !(event->buttons() & Qt::LeftButton))
        return true;
    const QPointF q = wrapItem->mapFromScene(canvas().mapToScene(event->position().toPoint()));
    // The item keeps its own minimum width.
    const double width = q.x() - grabOffset - left;
    if (!wrapItem->isWrapEnabled())
        wrapItem->setWrapEnabled(true);
    wrapItem->setWrapWidth(width);
    canvas().updateGizmo();
    canvas().renderNow();
    return true;
}

bool TextWrapTool::mouseRelease(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The step is built before finish(), which clears wrapItem.
        if (wrapItem
            && AdjustTextWrapCommand::changes(startEnabled, startWidth, wrapItem->isWrapEnabled(),
                                              wrapItem->wrapWidth()))
            canvas().pushUndo(new AdjustTextWrapCommand(&canvas(), wrapItem, startEnabled, startWidth,
                                                        wrapItem->isWrapEnabled(), wrapItem->wrapWidth()));
        finish();
    }
    event->accept();
    return true;
}

bool TextWrapTool::keyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape)
        return false;
    cancel();
    event->accept();
    return true;
}

void TextWrapTool::cancel()
{
    if (wrapItem) {
        // The width first: turning wrapping back on must not pick a width of
        // its own.
        wrapItem->setWrapWidth(startWidth);
        wrapItem->setWrapEnabled(startEnabled);
    }
    finish();
}

void TextWrapTool::finish()
{
    wrapItem = nullptr;
    if (canvas().interactionMode() == ImageCanvas::TextWrapDrag)
        canvas().endTransientMode();
    canvas().updateGizmo();
    canvas().renderNow();
}

void TextWrapTool::forgetItem(const QGraphicsItem *item)
{
    if (item == wrapItem)
        wrapItem = nullptr;
}

void TextWrapTool::reset()
{
    wrapItem = nullptr;
    if (canvas().interactionMode() == ImageCanvas::TextWrapDrag)
        canvas().endTransientMode();
}
