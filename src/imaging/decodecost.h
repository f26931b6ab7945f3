// What decoding a picture costs in memory at its peak, read from its header
// before anything is decoded: the decoder's own result (Qt's readers give 8,
// 16 or 64 bits a pixel, not always the 32 the board keeps), the second
// buffer a conversion to the board's format then needs, and the full frame
// an animation reader keeps besides the one it hands out. Checking only the
// 4 bytes a pixel of the finished picture let a crafted picture whose size is
// just within the budget take twice the budget while it decoded.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace DecodeCost {

// Peak bytes of a full decode of stored picture bytes (format: the suffix
// they came with, a hint); -1 when the header tells no size.
qint64 peakBytes(const QByteArray &bytes, const QString &format = QString());
// The same for a picture file.
qint64 peakBytesOfFile(const QString &path);

// Whether a decode of this peak fits the memory one picture may take. An
// unknown peak (-1) passes: the decoders check what they allocate.
bool withinBudget(qint64 peakBytes);

} // namespace DecodeCost
