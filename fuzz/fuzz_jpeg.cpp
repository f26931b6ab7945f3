// JPEG pictures read reduced (1/2, 1/4, 1/8) straight into RGBA rows. The
// first byte picks the reduction as the decoder asks for it, one to three
// halvings (or, when its top bit is set, the next two bytes give the wanted
// size outright); the rest, from the fourth byte, is the file. A picture that
// comes out has the wanted size and the pixels Qt's own reader gives for it.
#include "fuzz/fuzzsupport.h"

#include "imaging/jpegreduced.h"
#include "imaging/mipchain.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdlib>

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    QByteArray bytes = FuzzSupport::bytes(data + 3, size - 3);
    QSize scaled;
    if (data[0] & 0x80) {
        scaled = QSize(data[1] + 1, data[2] + 1);
    } else {
        QBuffer buffer(&bytes);
        QImageReader probe(&buffer, "jpeg");
        const QSize full = probe.size();
        if (full.isEmpty())
            return 0;
        scaled = full;
        for (int i = 0; i <= data[0] % 3; ++i)
            scaled = MipChain::nextLevelSize(scaled);
    }
    // The decoder weighs a picture against the memory budget before it asks
    // for it; a header naming gigapixels is refused there, not here.
    if (qint64(scaled.width()) * scaled.height() > 16 * 1024 * 1024)
        return 0;
    const QImage image = JpegReduced::read(bytes, scaled);
    if (image.isNull())
        return 0;
    if (image.size() != scaled)
        std::abort();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "jpeg");
    reader.setScaledSize(scaled);
    const QImage expected = reader.read().convertToFormat(QImage::Format_RGBA8888);
    if (expected.size() == scaled && expected.convertToFormat(image.format()) != image)
        std::abort();
    return 0;
}
