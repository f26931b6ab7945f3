// OpenEXR pictures: our header, table and chunk checks, then the EXR library
// (an instrumented copy of it in this build).
#include "fuzz/fuzzsupport.h"

#include "imaging/exrheader.h"
#include "imaging/hdrreader.h"

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    const QSize probed = HdrReader::probeData(bytes, true);
    const QImage image = HdrReader::readData(bytes, true);
    if (!image.isNull() && image.size() != probed)
        std::abort();
    return 0;
}
