// The copied-items fragment another program may put on the clipboard: the
// bytes are decoded, and what they describe is pasted onto a real canvas as
// a paste does it (pictures, animations, groups, titles, texts, strokes,
// shapes, tables). A fragment that decodes is encoded again, and that must
// decode too: a paste this program accepts can be copied on.
#include "fuzz/fuzzsupport.h"

#include "canvas/imagecanvas.h"
#include "transfer/tvxfragment.h"

#include <cstdlib>

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ImageCanvas *canvas = [] {
        auto *made = new ImageCanvas;
        made->resize(800, 600);
        return made;
    }();
    const std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(FuzzSupport::bytes(data, size));
    if (!fragment)
        return 0;
    canvas->commitPaste(TvxFragment::materialize(canvas, fragment->data, QPointF(40, 30) - fragment->center));
    const QByteArray again = TvxFragment::encode(*fragment);
    if (!again.isEmpty() && !TvxFragment::decode(again))
        std::abort();
    canvas->clearCanvas();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
