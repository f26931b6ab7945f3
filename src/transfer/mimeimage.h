// Raw picture data offered by a drop or by the clipboard of another program:
// PNG bytes, the bitmap layer some painting programs put on the clipboard, or
// the picture the platform already decoded. Sizes are read before anything
// is decoded, so a picture over the RAM budget is refused without its pixels
// ever being allocated.
#pragma once

#include "imaging/imagedecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

class QMimeData;

namespace MimeImage {

// Formats tried in order before the platform's own picture.
extern const char *const kPngMime;
extern const char *const kWindowsPngMime;
extern const char *const kDibLayerMime;

// A 32-bit bitmap layer: a header of 40, 108 or 124 bytes, then rows of
// 0xAARRGGBB pixels (bottom-up for a positive height). Null unless the header
// is one we read, the data holds every row, the alpha channel is neither all
// opaque nor all clear, and the picture fits the RAM budget (refusal says
// when it does not). All-premultiplied pixels give a premultiplied picture.
QImage readDibLayer(const QByteArray &bytes, ImageDecoder::Refusal *refusal = nullptr);

// The picture in the data, or null; refusal tells when a picture was found
// but is over the RAM budget.
QImage rasterImageFromMime(const QMimeData *mime, ImageDecoder::Refusal *refusal = nullptr);

// Whether the bytes hold an animation of more than one frame (GIF, WebP or
// AVIF), judged from their headers.
bool isAnimatedImageData(const QByteArray &bytes);
// The frame size and count an animation's headers announce, before anything
// is decoded; an invalid size when no header tells it.
struct AnimationProbe
{
    QSize size;
    int frames = 1;
};
AnimationProbe probeAnimation(const QByteArray &bytes);

} // namespace MimeImage
