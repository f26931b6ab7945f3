// TGA pictures (our own reader): every kind the header may name, run-length
// encoded or not, with and without the footer.
#include "fuzz/fuzzsupport.h"

#include "imaging/tgareader.h"

#include <cstdlib>

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    const QSize probed = TgaReader::probeData(bytes);
    const QImage image = TgaReader::readData(bytes);
    // A picture never comes out of a header the probe refuses, nor at
    // another size than the header names.
    if (!image.isNull() && image.size() != probed)
        std::abort();
    return 0;
}
