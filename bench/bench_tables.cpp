// Prints what a keystroke in a cell of a full 50 × 20 table costs (the key
// itself, the refresh of the table, and the new raster the GPU view draws)
// against a 16 ms frame, and what pasting a 200 × 20 block of tab-separated
// text costs (parsing it into a table and its first raster). Medians.
#include "text/tableitem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

template<typename F>
double medianMs(int runs, F &&work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QString tsvBlock(int rows, int cols)
{
    QString text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (c > 0)
                text += QLatin1Char('\t');
            text += QStringLiteral("r%1c%2 value").arg(r).arg(c);
        }
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Typing: every cell of a 50-row, 20-column table holds text.
    QGraphicsScene scene;
    TableItem *table = TableItem::fromTsv(tsvBlock(50, 20));
    scene.addItem(table);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&scene, &activate);
    table->startEditing(25, 10, nullptr);
    int typed = 0;
    const double keyMs = medianMs(200, [&] {
        const QString letter(QChar(u'a' + (typed++ % 26)));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(&scene, &press);
    });
    const double frameMs = medianMs(50, [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&scene, &press);
        const QImage raster = table->renderToImage(1.0);
        Q_UNUSED(raster);
    });
    std::printf("keystroke in a cell of a full 50 x 20 table: %.2f ms (key and refresh, median of 200)\n", keyMs);
    std::printf("keystroke plus the new raster at zoom 1 (%.0f x %.0f): %.2f ms (median of 50), frame budget 16 ms\n",
                table->boundingRect().width(), table->boundingRect().height(), frameMs);

    // Pasting a 200 × 20 block.
    const QString block = tsvBlock(200, 20);
    const double parseMs = medianMs(7, [&] { delete TableItem::fromTsv(block); });
    TableItem *pasted = TableItem::fromTsv(block);
    const double rasterMs = medianMs(7, [&] {
        const QImage raster = pasted->renderToImage(1.0);
        Q_UNUSED(raster);
    });
    std::printf("paste of a 200 x 20 tab-separated block (%lld characters): parse into a table %.1f ms, first "
                "raster %.1f ms (medians of 7)\n",
                static_cast<long long>(block.size()), parseMs, rasterMs);
    delete pasted;
    return 0;
}
