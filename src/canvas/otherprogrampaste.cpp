// Paste of what other programs put on the clipboard besides a plain picture.
#include "canvas/clipboardoperations.h"

#include "transfer/externalpaste.h"

namespace ClipboardOperations {

bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos)
{
    return ExternalPaste::pasteFromOtherPrograms(canvas, mime, scenePos);
}

} // namespace ClipboardOperations
