#include "canvas/roundcornersoperations.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "edit/pixeledit.h"
#include "edit/roundcornerscommand.h"
#include "edit/roundcornerscontroller.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>

namespace RoundCornersOperations {

namespace {

void roundCorners(ImageCanvas &canvas, const std::vector<MovableImageItem *> &pictures, int radius)
{
    for (MovableImageItem *item : pictures) {
        if (item->tiers().cold)
            item->rehydrateNow();
    }
    // The pixels of large pictures are made on a worker, the board's input
    // held meanwhile.
    canvas.tools().heldEdit().swapSoon(
        pictures, QCoreApplication::translate("RoundCorners", "Round corners"),
        [radius](size_t, const QImage &pixels) { return RoundCornersController::roundCorners(pixels, radius); },
        [&canvas](std::vector<RoundCornersController::Result> results) {
            if (results.empty())
                return;
            for (const RoundCornersController::Result &result : results)
                PixelEdit::swapPixels(&canvas, result.item, result.after, nullptr);
            // The pixels are already in place: the step skips its first redo.
            canvas.pushUndo(new RoundCornersCommand(&canvas, std::move(results)));
            canvas.renderNow();
        });
}

} // namespace

void roundCornersSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    const std::vector<MovableImageItem *> pictures = RoundCornersController::selectedPictures(canvas.scene());
    const int radius = RoundCornersController::radius();
    if (pictures.empty() || radius <= 0)
        return;
    // Pictures whose pixels were dropped to save memory are rounded once
    // they are back; the board goes on meanwhile.
    const auto later = [&canvas, pictures, radius] {
        if (!canvas.readOnlyBlocked())
            roundCorners(canvas, pictures, radius);
    };
    if (canvas.tools().heldEdit().hold(pictures, QCoreApplication::translate("RoundCorners", "Round corners"), nullptr,
                                       later))
        return;
    roundCorners(canvas, pictures, radius);
}

void openRoundCornersSettings(ImageCanvas &canvas)
{
    if (canvas.interactionMode() != ImageCanvas::None)
        return;
    const bool accepted = RoundCornersController::openSettings(
        canvas.window(), [&canvas](int radius) { canvas.setCornerRadiusPreview(radius); });
    if (accepted)
        roundCornersSelected(canvas);
}

} // namespace RoundCornersOperations
