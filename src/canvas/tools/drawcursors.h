// The cursors of the drawing tools: the pencil (mirrored for left-handed
// users), the pencil with a brush-size circle, the eraser ring and the
// eyedropper. Pixmaps are made once per process.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <QPoint>

namespace DrawCursors {

QPixmap pencilPixmap(bool leftHanded);
QCursor pencilCursor(bool leftHanded);
// The brush circle of a width in screen pixels with the pencil at its centre;
// `hotSpot` receives the centre.
QPixmap drawPreviewPixmap(int width, bool leftHanded, QPoint &hotSpot);
// A ring of the brush diameter (clamped to 6 ... 512) in screen pixels.
QCursor eraseRingCursor(int diameter);
QCursor eyedropperCursor();
QCursor eyedropperSampleCursor();

} // namespace DrawCursors
