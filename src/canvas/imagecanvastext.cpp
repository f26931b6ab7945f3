// The canvas's side of text items: the board's text look, registration of
// texts, and the forwards to the text edit tool.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "canvas/renamecontroller.h"
#include "canvas/textformatbinding.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/textedittool.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/textformatbar.h"
#include "text/textpreferences.h"

#include <QGraphicsScene>
#include <QKeyEvent>

void ImageCanvas::setGridDotColor(const QColor &color)
{
    BackgroundGrid grid = d->look.grid;
    grid.dotColor = color;
    setGrid(grid);
}

MovableTextItem *ImageCanvas::editingTextItem() const
{
    return d->toolTable ? d->toolTable->textEdit().editingText() : nullptr;
}

bool ImageCanvas::isEditingTextItem(const MovableImageItem *item) const
{
    return item && item == editingTextItem();
}

bool ImageCanvas::hasUnrecordedTyping() const
{
    return (d->toolTable && (d->toolTable->textEdit().hasTyping() || d->toolTable->tableEdit().hasTyping()))
           || (d->renamer && d->renamer->hasTypedNames());
}

void ImageCanvas::confirmEdits()
{
    // A colour typed or picked for the text goes in before the text's edit
    // is recorded with it.
    if (d->formatBinding)
        d->formatBinding->bar()->settlePicker();
    confirmTextEdit();
    confirmTableEdit();
    if (d->renamer)
        d->renamer->commit();
}

void ImageCanvas::settleEditsInProgress()
{
    if (!d->toolTable)
        return;
    endPointerGesture();
    d->toolTable->commitPendingChanges();
    // A colour typed or picked for the text goes in before the typing is
    // recorded with it.
    if (d->formatBinding)
        d->formatBinding->bar()->settlePicker();
    d->toolTable->textEdit().recordTyping();
    d->toolTable->tableEdit().recordTyping();
    // Names typed in the rename box are applied as their own step; the box
    // stays, as the typing of a text goes on.
    if (d->renamer)
        d->renamer->recordTyping();
}

void ImageCanvas::createTextAtCursor(int compositePasses)
{
    d->toolTable->textEdit().createTextAtCursor(compositePasses);
}

void ImageCanvas::createTextAtCursorAction()
{
    if (d->mode != None)
        return;
    createTextAtCursor(1);
}

void ImageCanvas::startEditingText(MovableTextItem *text, bool isNew, const QPointF &itemPos)
{
    d->toolTable->textEdit().startEditingText(text, isNew, itemPos);
}

void ImageCanvas::confirmTextEdit()
{
    d->toolTable->textEdit().confirmTextEdit();
}

void ImageCanvas::pauseTextFocusTracking()
{
    d->toolTable->textEdit().pauseFocusTracking();
    d->toolTable->tableEdit().holdThroughFocusLoss(true);
}

void ImageCanvas::resumeTextFocusTracking()
{
    d->toolTable->textEdit().resumeFocusTracking();
    d->toolTable->tableEdit().holdThroughFocusLoss(false);
}

void ImageCanvas::onTitleAlignmentChanged(const QString &alignment)
{
    d->toolTable->textEdit().setTitleAlignment(alignment);
}

void ImageCanvas::viewKeyEvent(QKeyEvent *event)
{
    if (event->type() == QEvent::KeyPress)
        QGraphicsView::keyPressEvent(event);
    else
        QGraphicsView::keyReleaseEvent(event);
}
