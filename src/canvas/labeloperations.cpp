/*
 * Gives each selected item that is neither text nor a drawing a numbered title sitting just above
 * it. The selection is filtered first, then the titles are made, attached and placed one by one,
 * and finally handed to the undo stack as one command. The number series comes from the values the
 * labeler dialog has persisted, so the two entry points share no state here.
 */
#include "canvas/labeloperations.h"

#include "canvas/imagecanvas.h"
#include "canvas/selectionqueries.h"
#include "edit/importitemscommand.h"
#include "items/movableimageitem.h"
#include "text/labelerdialog.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QSettings>

#include <vector>

namespace LabelOperations {

namespace {

// The title's automatic place in the parent's coordinates: its box just
// above the parent, flush left, flush right or centred.
QPointF placeAbove(const MovableTextItem *title, const QGraphicsItem *parent, const QString &alignment)
{
    const QRectF parentRect = parent->boundingRect();
    // A zero parent scale counts as 1 to keep the division below defined.
    const double parentScale = parent->scale() == 0.0 ? 1.0 : parent->scale();
    // Turns title lengths into parent units: title scale 0.5 on a parent of scale 2 gives 0.25, so
    // a box 80 wide takes 20.
    const double k = title->scale() / parentScale;
    const QRectF box = title->boundingRect();
    double x = parentRect.left() + parentRect.width() / 2.0 - (box.left() + box.width() / 2.0) * k;
    if (alignment == QLatin1String("left"))
        x = parentRect.left() - box.left() * k;
    else if (alignment == QLatin1String("right"))
        x = parentRect.right() - (box.left() + box.width()) * k;
    return {x, parentRect.top() - box.height() * k};
}

} // namespace

void labelSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    std::vector<MovableImageItem *> targets;
    for (QGraphicsItem *item : SelectionQueries::selectedInOrder(canvas.scene(), canvas.selectionOrder())) {
        auto *board = qgraphicsitem_cast<MovableImageItem *>(item);
        // Skipped items use up no number, because the series counts targets and not the selection.
        if (board && !board->isTextItem() && !board->isDrawItem())
            targets.push_back(board);
    }
    if (targets.empty())
        return;
    const double step = LabelerDialog::persistedCountBy();
    const double first = LabelerDialog::persistedStartAt();
    const double textScale = canvas.textScreenScale();
    const QString alignment = QSettings().value(QStringLiteral("title/alignment"), QStringLiteral("center")).toString();

    std::vector<MovableImageItem *> labels;
    for (size_t i = 0; i < targets.size(); ++i) {
        MovableImageItem *target = targets[i];
        // Computed from the index, so rounding does not add up: start 1 and step 0.5 give 1, 1.5,
        // 2.
        auto *label = new MovableTextItem(LabelerDialog::formatValue(first + double(i) * step));
        label->setZValue(canvas.nextTopZValue());
        label->setScale(textScale);
        label->setRotation(target->rotation());
        canvas.addItemToScene(label);
        label->setTitleParent(target);
        label->setTitleOffset(placeAbove(label, target, alignment));
        label->updateFromParent();
        labels.push_back(label);
    }
    canvas.pushUndo(new ImportItemsCommand(&canvas, std::move(labels)));
}

void openLabelerSettings(ImageCanvas &canvas)
{
    if (canvas.interactionMode() != ImageCanvas::None)
        return;
    LabelerDialog dialog(canvas.window());
    dialog.exec();
}

} // namespace LabelOperations
