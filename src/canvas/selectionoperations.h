// Operations on the board's selection that the keyboard reaches; each records
// at most one undo step.
#pragma once

class ImageCanvas;

namespace SelectionOperations {

// Mirrors every selected board item (groups are skipped) as one step.
void flipSelected(ImageCanvas &canvas, bool horizontal);

// Pauses every selected animation when any of them plays, else plays them
// all. Playback is no edit, so it works while the board is locked.
void toggleSelectedAnimationsPlayback(ImageCanvas &canvas);

} // namespace SelectionOperations
