// File > Open on a real canvas: the progressive load builds the layout with
// every record kind (pictures, animations, groups, titles, texts, strokes,
// shapes, tables), then decodes the stored pictures on the pool and installs
// them in batches until the load has finished. What was loaded is then read
// back as a save would read it. The input is a board recipe (boardrecipe.h).
#include "fuzz/boardrecipe.h"
#include "fuzz/fuzzsupport.h"

#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "board/tvxsavedata.h"
#include "canvas/imagecanvas.h"

#include <QDeadlineTimer>
#include <QDir>

#include <unistd.h>

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::temp().filePath(QStringLiteral("tavolix-fuzz-open-%1.tvx").arg(getpid()));
    if (!BoardRecipe::write(FuzzSupport::bytes(data, size), path))
        return 0;
    static ImageCanvas *canvas = [] {
        auto *made = new ImageCanvas;
        made->resize(800, 600);
        return made;
    }();
    if (TvxFormat::loadProgressive(path, canvas)) {
        // A load that never finishes is a hang, which libFuzzer's own time
        // limit reports; the plain replay gives up after a minute.
        const QDeadlineTimer deadline(60000);
        while (canvas->activeLoadSession() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (canvas->activeLoadSession())
            std::abort();
        TvxFormat::captureSaveData(canvas);
    }
    canvas->clearCanvas();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
