// Reads what another program holds on the X clipboard, in one format, over an
// X connection of its own, so that it can run on a worker thread: the
// platform's clipboard reads on the GUI thread and holds the window for as
// long as the transfer takes (half a second and more for a picture of tens
// of megabytes, which the owner hands over in small pieces).
//
// Hands back the bytes, owned by the caller; nothing else is shared with the
// thread that asked. A read ends on its own (the owner's answer, or the
// timeout); nobody cancels it.
#pragma once

#include <QByteArray>
#include <QString>

namespace SelectionReader {

// Whether the clipboard can be read this way now: the window runs on an X
// display and another program holds the clipboard. GUI thread.
bool available();

// The clipboard's data as `mimeType`; empty when the display cannot be
// reached, the owner offers no such data or does not answer within
// `timeoutMs` (for each piece), or the data grows beyond `maxBytes`. Any
// thread.
QByteArray read(const QString &mimeType, qint64 maxBytes, int timeoutMs = 5000);

} // namespace SelectionReader
