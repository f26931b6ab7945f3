// The canvas's side of text items: the board's text look, registration of
// texts, and the forwards to the text edit tool.
#include "canvas/imagecanvas.h"

#include "canvas/tools/canvastools.h"
#include "canvas/tools/textedittool.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/textpreferences.h"

#include <QGraphicsScene>
#include <QKeyEvent>

void ImageCanvas::setGridDotColor(const QColor &color)
{
    BackgroundGrid grid = look.grid;
    grid.dotColor = color;
    setGrid(grid);
}

TextEditTool &ImageCanvas::textEdit() const
{
    return toolTable->textEdit();
}

MovableTextItem *ImageCanvas::editingTextItem() const
{
    return toolTable ? toolTable->textEdit().editingText() : nullptr;
}

bool ImageCanvas::isEditingTextItem(const MovableImageItem *item) const
{
    return item && item == editingTextItem();
}

void ImageCanvas::createTextAtCursor(int compositePasses)
{
    toolTable->textEdit().createTextAtCursor(compositePasses);
}

void ImageCanvas::createTextAtCursorAction()
{
    if (mode != None)
        return;
    createTextAtCursor(1);
}

void ImageCanvas::startEditingText(MovableTextItem *text, bool isNew, const QPointF &itemPos)
{
    toolTable->textEdit().startEditingText(text, isNew, itemPos);
}

void ImageCanvas::confirmTextEdit()
{
    toolTable->textEdit().confirmTextEdit();
}

void ImageCanvas::pauseTextFocusTracking()
{
    toolTable->textEdit().pauseFocusTracking();
}

void ImageCanvas::resumeTextFocusTracking()
{
    toolTable->textEdit().resumeFocusTracking();
}

void ImageCanvas::onTitleAlignmentChanged(const QString &alignment)
{
    toolTable->textEdit().setTitleAlignment(alignment);
}

std::vector<MovableTextItem *> ImageCanvas::selectedTextItems() const
{
    return toolTable->textEdit().selectedTextItems();
}

void ImageCanvas::viewKeyEvent(QKeyEvent *event)
{
    if (event->type() == QEvent::KeyPress)
        QGraphicsView::keyPressEvent(event);
    else
        QGraphicsView::keyReleaseEvent(event);
}
