// Copy, cut, paste, duplicate and delete: the canvas's slots forward to the
// clipboard operations.
#include "canvas/imagecanvas.h"

#include "canvas/clipboardoperations.h"
#include "transfer/clipboardservice.h"

void ImageCanvas::copySelected()
{
    ClipboardOperations::copySelected(*this);
}

void ImageCanvas::cutSelected()
{
    ClipboardOperations::cutSelected(*this);
}

void ImageCanvas::pasteAtCursor()
{
    ClipboardOperations::pasteAtCursor(*this);
}

void ImageCanvas::duplicateSelected()
{
    ClipboardOperations::duplicateSelected(*this);
}

void ImageCanvas::deleteSelected()
{
    ClipboardOperations::deleteSelected(*this);
}

bool ImageCanvas::hasClipboardContent() const
{
    return ClipboardService::instance()->hasContent();
}
