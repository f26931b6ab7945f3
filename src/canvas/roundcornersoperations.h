// Rounding the corners of the selected pictures, from the menus: with the
// stored radius at once, or through the radius dialog, which previews the
// radius on the selection while it is open.
#pragma once

class ImageCanvas;

namespace RoundCornersOperations {

// One undo step for the selected still pictures; nothing while the board is
// locked, a mode runs or no picture is selected.
void roundCornersSelected(ImageCanvas &canvas);
// The radius dialog over the window; OK stores the radius and rounds.
void openRoundCornersSettings(ImageCanvas &canvas);

} // namespace RoundCornersOperations
