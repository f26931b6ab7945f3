#include "canvas/roundcornersoperations.h"

#include "canvas/imagecanvas.h"
#include "edit/pixeledit.h"
#include "edit/roundcornerscommand.h"
#include "edit/roundcornerscontroller.h"

namespace RoundCornersOperations {

void roundCornersSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || canvas.interactionMode() != ImageCanvas::None)
        return;
    std::vector<RoundCornersController::Result> results =
        RoundCornersController::applyToSelection(canvas.scene(), RoundCornersController::radius());
    if (results.empty())
        return;
    for (const RoundCornersController::Result &result : results)
        PixelEdit::swapPixels(&canvas, result.item, result.after, nullptr);
    // The pixels are already in place: the step skips its first redo.
    canvas.pushUndo(new RoundCornersCommand(&canvas, std::move(results)));
    canvas.renderNow();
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
