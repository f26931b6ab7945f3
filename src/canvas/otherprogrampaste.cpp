// Paste of what other programs put on the clipboard besides a plain picture.
#include "canvas/clipboardoperations.h"

namespace ClipboardOperations {

bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos)
{
    Q_UNUSED(canvas);
    Q_UNUSED(mime);
    Q_UNUSED(scenePos);
    return false;
}

} // namespace ClipboardOperations
