// Operations on the board's selection that the keyboard reaches; each records
// at most one undo step.
#pragma once

#include <QString>

#include <utility>
#include <vector>

class ImageCanvas;
class MovableImageItem;

namespace SelectionOperations {

// The end of a drag of the selection: the items that moved, as one step.
void finalizeMove(ImageCanvas &canvas);
// Moves the selection by an offset as one step; nudges with the same non-zero
// burst merge into one step.
void nudgeSelection(ImageCanvas &canvas, double dx, double dy, quint64 burst = 0);

// Mirrors every selected board item (groups are skipped) as one step.
void flipSelected(ImageCanvas &canvas, bool horizontal);

// Greyscale display of the selected pictures, animations, shapes and tables
// (text and drawings keep their colours) switched as one step.
void toggleGreyscaleSelected(ImageCanvas &canvas);

// Hides the selected items, or with nothing selected shows and selects every
// hidden one; one step. Only while unlocked and in no interaction.
void toggleVisibility(ImageCanvas &canvas);

// Selects every group and every board item the selection filter lets
// through, announcing one selection change.
void selectAll(ImageCanvas &canvas);
void deselectAll(ImageCanvas &canvas);

// Starts the inline rename of the selected pictures in the order they were
// selected; with none, a hint says what to select.
void beginRenameSelected(ImageCanvas &canvas);
// Records the names that really change as one step.
void commitImageRename(ImageCanvas &canvas, const std::vector<std::pair<MovableImageItem *, QString>> &names);

// Pauses every selected animation when any of them plays, else plays them
// all. Playback is no edit, so it works while the board is locked.
void toggleSelectedAnimationsPlayback(ImageCanvas &canvas);

} // namespace SelectionOperations
