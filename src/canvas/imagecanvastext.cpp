// The canvas's side of text items: the board's text look, registration of
// texts, and the forwards to the text edit tool.
#include "canvas/imagecanvas.h"

#include "canvas/canvasboardhost.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/textedittool.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/textpreferences.h"

#include <QGraphicsScene>
#include <QKeyEvent>

void CanvasBoardHost::renderNow()
{
    canvas.renderNow();
}

void CanvasBoardHost::updateGizmo()
{
    canvas.updateGizmo();
}

TextPreferences *CanvasBoardHost::textPreferences() const
{
    return canvas.textPreferences();
}

void CanvasBoardHost::setCanvasColor(const QColor &color)
{
    canvas.setCanvasColor(color);
}

void CanvasBoardHost::setGradientColor1(const QColor &color)
{
    canvas.setGradientColor1(color);
}

void CanvasBoardHost::setGradientColor2(const QColor &color)
{
    canvas.setGradientColor2(color);
}

void CanvasBoardHost::setGroupColor(const QColor &color)
{
    canvas.setGroupColor(color);
}

void CanvasBoardHost::setGridDotColor(const QColor &color)
{
    BackgroundGrid grid = canvas.appearance().grid;
    grid.dotColor = color;
    canvas.setGrid(grid);
}

BoardHost *ImageCanvas::boardHost() const
{
    return host.get();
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
