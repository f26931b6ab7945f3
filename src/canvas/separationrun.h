// Separate Images without holding the window: the picture's parts are found
// and cut on a worker thread while the board goes on drawing and answering,
// with the download pill (after its delay) saying so and offering Cancel.
// When the parts arrive, the board replaces the picture by them as one undo
// step, exactly as a split on the spot would have, provided the picture is
// still on the board as it was (same pixels, same flips), the board is not
// locked and no tool is active; otherwise nothing changes. A cancel drops the
// work and leaves the board as it is.
#pragma once

#include <functional>

class ImageCanvas;
class MovableImageItem;

namespace SeparationRun {

// Starts separating the picture; false when a separation is already
// running on this board (nothing else is started) or the picture cannot be
// separated at all (which the board says).
bool start(ImageCanvas &canvas, MovableImageItem *item);
// Whether a separation is under way on this board.
bool running(const ImageCanvas &canvas);

// Runs each separation's work on the worker thread in place of running it
// directly (tests hold the work to look at the board meanwhile, and learn
// when it has ended); empty by default.
using WorkWrapper = std::function<void(const std::function<void()> &work)>;
void setWorkWrapper(WorkWrapper wrapper);

} // namespace SeparationRun
