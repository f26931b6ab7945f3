#include "canvas/selectionoperations.h"

#include "canvas/imagecanvas.h"
#include "edit/flipcommand.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>

#include <vector>

namespace SelectionOperations {

void flipSelected(ImageCanvas &canvas, bool horizontal)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    std::vector<MovableImageItem *> flipped;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *board = dynamic_cast<MovableImageItem *>(item);
        if (!board)
            continue;
        if (horizontal)
            board->flippedH = !board->flippedH;
        else
            board->flippedV = !board->flippedV;
        board->update();
        flipped.push_back(board);
    }
    if (flipped.empty())
        return;
    canvas.pushUndo(new FlipCommand(&canvas, std::move(flipped), horizontal));
    canvas.updateGizmo();
    canvas.renderNow();
}

void toggleSelectedAnimationsPlayback(ImageCanvas &canvas)
{
    std::vector<AnimatedImageItem *> animations;
    bool anyPlaying = false;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        auto *animation = dynamic_cast<AnimatedImageItem *>(item);
        if (!animation || !animation->isAnimated())
            continue;
        animations.push_back(animation);
        anyPlaying = anyPlaying || animation->isPlaying();
    }
    for (AnimatedImageItem *animation : animations) {
        if (anyPlaying)
            animation->pause();
        else
            animation->play();
    }
}

} // namespace SelectionOperations
