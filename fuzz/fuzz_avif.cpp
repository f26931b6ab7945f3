// AVIF stills and sequences through libavif.
#include "fuzz/fuzzsupport.h"

#include "imaging/avifreader.h"

// Hands each fuzz input to the AVIF checks, the probe and both readers in turn.
TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    // The answer gates nothing, so the readers below also run on bytes it rejects.
    AvifReader::isAvif(bytes);
    AvifReader::isAnimatedAvif(bytes);
    AvifReader::probe(bytes);
    AvifReader::read(bytes);
    AvifReader::readAnimated(bytes);
    return 0;
}
