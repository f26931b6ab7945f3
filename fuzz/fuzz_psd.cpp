// PSD composites (our own reader).
#include "fuzz/fuzzsupport.h"

#include "imaging/psdreader.h"

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QImage image = PsdReader::readData(FuzzSupport::bytes(data, size));
    // A null image means the input was refused, which passes; any decoded composite must come out
    // as RGBA8888.
    if (!image.isNull() && image.format() != QImage::Format_RGBA8888)
        std::abort();
    return 0;
}
