// Numbered labels: every selected item (pictures, animations, tables and
// shapes) gets a companion title with the next number of the series the
// labeler dialog sets.
#pragma once

class ImageCanvas;

namespace LabelOperations {

// One import step of new titles numbered in selection order; only while
// unlocked and in no interaction.
void labelSelected(ImageCanvas &canvas);
// The modal labeler dialog (only in no interaction); it stores the series itself.
void openLabelerSettings(ImageCanvas &canvas);

} // namespace LabelOperations
