// The import road with Qt's readers and ours: the first byte picks the file's
// suffix, the rest is the file. Size probing, refusals, animation and reduced
// decoding all run as for File > Import.
#include "fuzz/fuzzsupport.h"

#include "canvas/imagecanvas.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <unistd.h>

namespace {
const char *const kSuffixes[] = {"png", "jpg", "gif", "webp", "tif", "tga", "bmp", "ico",
                                 "svg", "svgz", "avif", "psd", "hdr", "exr", "jfif", "txt"};
} // namespace

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static ImageCanvas *canvas = new ImageCanvas;
    static const QString folder = QDir::temp().filePath(QStringLiteral("tavolix-fuzz-import-%1").arg(getpid()));
    QDir().mkpath(folder);
    const char *suffix = kSuffixes[data[0] % (sizeof kSuffixes / sizeof *kSuffixes)];
    const QString path = folder + QStringLiteral("/input.") + QLatin1String(suffix);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    canvas->importPaths({QUrl::fromLocalFile(path)}, QPointF());
    canvas->clearCanvas();
    return 0;
}
