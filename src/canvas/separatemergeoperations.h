// Making new pictures from pictures on the board: separating one picture into
// its parts (by hand, or automatically after pasting a picture with
// transparency) and merging several items into one new picture above them.
// Each records at most one undo step through the canvas's undo gate.
#pragma once

class ImageCanvas;
class MovableImageItem;
class QImage;

namespace SeparateMergeOperations {

// Pictures of more pixels than this are labelled on the GPU when it can.
inline constexpr long long kGpuPixelThreshold = 4194304;
// A pasted picture that falls into more parts than this stays whole.
inline constexpr int kSmartSplitMaxParts = 32;

// Replaces the picture by its parts; false when it stays as it was. Smart
// mode (after a paste) ignores faint pixels and small specks, keeps
// overlapping parts together as whole rectangles and gives up on more than
// 32 parts; plain mode falls back to clearing a plain background colour.
bool splitImageItem(ImageCanvas &canvas, MovableImageItem *item, bool smart);

// Separates the one selected still picture; nothing for other selections.
void separateSelectedImages(ImageCanvas &canvas);

// Renders the selected board items into one new picture placed above the
// topmost of them; they stay on the board.
void mergeSelectedItems(ImageCanvas &canvas);

} // namespace SeparateMergeOperations
