// Paste of many short texts at once, from a copied-items fragment as another
// window of the program offers it, and from this window's own copy. Prints
// how long each paste held the GUI thread until its items were on the board,
// selected, recorded as one step and drawn.
//
//   bench_pastetexts [count]
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "text/movabletextitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMimeData>
#include <QUndoStack>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// The GUI thread's own CPU time: on a loaded machine the wall time also
// counts the waits for a core.
qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Pastes what the call makes and lets the board settle; the wall time taken.
template<typename Paste>
qint64 timePaste(ImageCanvas &canvas, Paste paste)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuStart = threadCpuMs();
    TvxFragment::Pasted pasted = paste();
    const qint64 made = clock.elapsed();
    ClipboardOperations::commitPaste(canvas, std::move(pasted));
    const qint64 committed = clock.elapsed();
    canvas.renderNow();
    QCoreApplication::processEvents();
    std::fprintf(stderr, "  items made %lld ms, step %lld ms, drawn %lld ms; %lld ms of the GUI thread's CPU\n",
                 static_cast<long long>(made), static_cast<long long>(committed - made),
                 static_cast<long long>(clock.elapsed() - committed), static_cast<long long>(threadCpuMs() - cpuStart));
    return clock.elapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("TAVOLIX_RHI_API", qgetenv("TAVOLIX_RHI_API").isEmpty() ? "null" : qgetenv("TAVOLIX_RHI_API"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;

    QElapsedTimer setup;
    setup.start();
    ImageCanvas source;
    std::vector<MovableImageItem *> texts;
    texts.reserve(size_t(count));
    constexpr int kColumns = 100;
    for (int i = 0; i < count; ++i) {
        texts.push_back(source.addTextItem(QStringLiteral("note %1").arg(i),
                                           QPointF((i % kColumns) * 300.0, (i / kColumns) * 80.0)));
    }
    std::fprintf(stderr, "made %d texts in %lld ms\n", count, static_cast<long long>(setup.restart()));
    TvxFragment::Fragment fragment = TvxFragment::capture({}, texts, QPointF(0, 0));
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QLatin1String(TvxFragment::kMimeType), TvxFragment::encode(fragment));

    std::fprintf(stderr, "fragment made in %lld ms\n", static_cast<long long>(setup.restart()));
    ImageCanvas canvas;
    canvas.resize(1600, 1000);
    canvas.show();
    QCoreApplication::processEvents();

    const qint64 fromFragment =
        timePaste(canvas, [&] { return ClipboardService::pasteFragment(&canvas, mime.get(), QPointF(0, 0)); });
    const qsizetype selected = canvas.scene()->selectedItems().size();

    const bool wasBlocked = source.scene()->blockSignals(true);
    for (MovableImageItem *text : texts)
        text->setSelected(true);
    source.scene()->blockSignals(wasBlocked);
    source.copySelected();
    const qint64 fromCopy =
        timePaste(canvas, [&] { return ClipboardService::instance()->pastePrototypes(&canvas, QPointF(0, 0)); });

    // The paste undone and done again, then a delete of all of it undone:
    // each takes or gives back the whole selection at once.
    const auto timeStep = [&canvas](auto step) {
        QElapsedTimer clock;
        clock.start();
        step();
        canvas.renderNow();
        QCoreApplication::processEvents();
        return clock.elapsed();
    };
    QUndoStack *stack = canvas.undoStack();
    const qint64 undone = timeStep([stack] { stack->undo(); });
    const qint64 redone = timeStep([stack] { stack->redo(); });
    const qint64 deleted = timeStep([&canvas] { canvas.deleteSelected(); });
    const qint64 undeleted = timeStep([stack] { stack->undo(); });

    while (ClipboardService::instance()->pendingPublications() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::printf("texts %d\n", count);
    std::printf("paste from the fragment   %6lld ms (%lld selected)\n", static_cast<long long>(fromFragment),
                static_cast<long long>(selected));
    std::printf("paste of this window's copy %4lld ms\n", static_cast<long long>(fromCopy));
    std::printf("undo of the paste %11lld ms\n", static_cast<long long>(undone));
    std::printf("redo of the paste %11lld ms\n", static_cast<long long>(redone));
    std::printf("delete of it all %12lld ms\n", static_cast<long long>(deleted));
    std::printf("undo of the delete %10lld ms (%lld selected)\n", static_cast<long long>(undeleted),
                static_cast<long long>(canvas.scene()->selectedItems().size()));
    return 0;
}
