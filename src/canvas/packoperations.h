// Packing the selection: closing the gaps of a loose arrangement row by row
// without changing its order.
#pragma once

class ImageCanvas;

namespace PackOperations {

// The canvas step "Compact rows" (PackController::packSelection): only while
// unlocked and in no interaction.
void packSelected(ImageCanvas &canvas);
// The canvas step "Pack densely" in the stored mode; same conditions.
void packDenseSelected(ImageCanvas &canvas);
// The mode dialog (only in no interaction); accepting it packs at once.
void openDensePackSettings(ImageCanvas &canvas);
// One column or row of the selection, `layout/spacing` apart; same conditions.
void distributeSelected(ImageCanvas &canvas);

} // namespace PackOperations
