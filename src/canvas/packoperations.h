// Packing the selection: closing the gaps of a loose arrangement row by row
// without changing its order.
#pragma once

#include "edit/movecommand.h"

#include <vector>

class ImageCanvas;
class QGraphicsScene;

namespace PackOperations {

// Groups the selected board items into rows by their vertical centres, pushes
// each row together left to right, left-aligns the rows, stacks them
// `spacing` apart and puts the block back around the selection's mean centre.
// Sets the positions of the items that move by 0.5 or more and returns them
// in selection order; titles move with their images.
std::vector<MoveCommand::Entry> packSelection(QGraphicsScene *scene, int spacing);

// The canvas step "Compact rows": only while unlocked and in no interaction.
void packSelected(ImageCanvas &canvas);
// The canvas step "Pack densely" in the stored mode; same conditions.
void packDenseSelected(ImageCanvas &canvas);
// The mode dialog (only in no interaction); accepting it packs at once.
void openDensePackSettings(ImageCanvas &canvas);
// One column or row of the selection, `layout/spacing` apart; same conditions.
void distributeSelected(ImageCanvas &canvas);

} // namespace PackOperations
