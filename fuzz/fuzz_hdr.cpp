// Radiance pictures: our header and run-length walk, then the stb loader.
#include "fuzz/fuzzsupport.h"

#include "imaging/hdrreader.h"

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    const QSize probed = HdrReader::probeData(bytes, false);
    const QImage image = HdrReader::readData(bytes, false);
    // A picture never comes out of a header we could not read.
    if (!image.isNull() && image.size() != probed)
        std::abort();
    return 0;
}
