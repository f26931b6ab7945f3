// Paste from other programs: what another program put on the clipboard
// becomes board items around a scene point. The Paste command calls this
// when the clipboard holds no items copied by this program.
#pragma once

#include "transfer/selectionreader.h"

#include <QPointF>

class ImageCanvas;
class QMimeData;

namespace ExternalPaste {

// Tries, in this order, and stops at the first that applies: animated
// picture data (GIF, WebP, AVIF), the web address of an animation (fetched
// in the background with the download pill; when no animation arrives, the
// rest of this list is tried then), a picture (a large one decoded in the
// background), picture and text files, the picture an HTML fragment shows
// (read from its file, or downloaded), plain text. Returns true when the clipboard was answered (something
// pasted, or a picture or a table refused with its notice); false when
// nothing applied.
bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos);

// Whether the clipboard data holds anything the list above would paste, read
// without decoding it, so a menu can offer Paste exactly when it would act.
bool offersPaste(const QMimeData *mime);
// The same for the system clipboard, without waiting for another program
// that holds it (what it offers is asked off the GUI thread).
bool offersPaste();

// Tells the user that the clipboard held nothing to paste (and, when it
// named files, that none of them could be found).
void tellNothingPasted(ImageCanvas &canvas, const QMimeData *mime);
// Tells the user why another program's clipboard could not be read.
void tellFailedRead(ImageCanvas &canvas, SelectionReader::Outcome outcome);

} // namespace ExternalPaste
