// Bytes of an animation record: the "TVXF" frames container, and any other
// bytes an animated item is built from (GIF, WebP, AVIF, or whatever Qt reads).
#include "fuzz/fuzzsupport.h"

#include "items/animatedimageitem.h"

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    QList<QImage> frames;
    QList<int> delays;
    AnimatedImageItem::decodeFrames(bytes, frames, delays);
    if (frames.size() != delays.size())
        std::abort();
    AnimatedImageItem item(bytes);
    if (item.frameImages().size() != item.frameDelays().size() || item.rawGifData() != bytes)
        std::abort();
    return 0;
}
