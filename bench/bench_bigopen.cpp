// Opens hostile boards the way File > Open does and prints how long the window
// went without answering during the open (the longest gap between two turns of
// its event loop, which a 5 ms timer samples, until half a second after the
// whole board was drawn), the time from Open until the load had ended and a
// frame of the whole board was on screen (tables drawn in full), and the peak
// resident memory of the process, beside the aim: no gap above 300 ms. On a
// busy machine a gap's wall time also counts waits for a core, so the GUI
// thread's own CPU time in the longest gap and in each gap over the aim is
// printed too.
//
//   groups  a chain of groups nested 100,000 deep, each group the only member
//           of the one above it; the innermost holds a picture, a text and a
//           shape, and one more text lies outside the chain;
//   table   one table at the cell cap (1,000 rows of 100 columns), every cell
//           holding a short text as this program stores a cell.
//
//   bench_bigopen [groups|table] [--depth=N] [--rows=N] [--cols=N]
//                 [--answer=escape|cancel|close] [--after=MS | --at=MS]
//
// With --answer, a user answers the open with real input (xdotool) once the
// loading pill has shown for MS ms (1000): Escape, a click on the pill's
// Cancel, or Alt+F4 (closing the window needs a window manager, e.g.
// openbox, on the display). Printed: when the input reached the window and
// when it was answered (the pill had gone; for a close, the window too) after
// it was sent. With --at, Escape or Alt+F4 goes MS ms after File > Open,
// whether the pill shows yet or not (while the board's layout is read), and
// is answered when the open has returned or the window has gone.
//
// Without a board name each board is opened in a process of its own, so the
// peak memory is that board's. Boards are written to the temporary folder once
// and kept. Run under Xvfb with QT_QPA_PLATFORM=xcb for a real GPU view.
#include "app/mainwindow.h"
#include "board/tvxschema.h"
#include "canvas/imagecanvas.h"
#include "canvas/loadprogressdisplay.h"
#include "canvas/viewchrome.h"
#include "render/rhiviewport.h"
#include "text/tableitem.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr qint64 kAimGapMs = 300;

// The GUI thread's own CPU time: on a busy machine a gap's wall time also
// counts the waits for a core.
qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QString uuidOf(const char *kind, int i)
{
    // Uuids distinct per kind and number.
    static const QStringList kinds{"image", "text", "shape", "table", "group"};
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(kinds.indexOf(QLatin1String(kind)) + 1, 8, 10, QLatin1Char('0'))
        .arg(i, 12, 10, QLatin1Char('0'));
}

QJsonObject placed(QJsonObject record, const QString &uuid, double x, double y, double z)
{
    record.insert(QLatin1String("uuid"), uuid);
    record.insert(QLatin1String("x"), x);
    record.insert(QLatin1String("y"), y);
    record.insert(QLatin1String("z_index"), z);
    return record;
}

QJsonObject textRecord(const QString &uuid, const QString &text, double x, double y)
{
    QJsonObject record{{"text", text}, {"html", QString()}};
    return placed(record, uuid, x, y, 1000000);
}

bool writeBoard(const QString &path, const TvxSchema::ManifestParts &parts, const QByteArray &png)
{
    const QString temporary = path + QStringLiteral(".part");
    QFile::remove(temporary);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_write"));
        db.setDatabaseName(temporary);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : TvxSchema::creation())
            ok = ok && query.exec(statement);
        if (ok && !png.isEmpty()) {
            ok = query.prepare(TvxSchema::insertImage());
            query.addBindValue(1);
            query.addBindValue(png);
            query.addBindValue(QStringLiteral("png"));
            ok = ok && query.exec();
        }
        if (ok) {
            ok = query.prepare(TvxSchema::insertManifest());
            query.addBindValue(QJsonDocument(TvxSchema::manifest(parts)).toJson(QJsonDocument::Compact));
            ok = ok && query.exec();
        }
        ok = ok && query.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_write"));
    return ok && QFile::rename(temporary, path);
}

QByteArray smallPng()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeGroupChain(const QString &path, int depth)
{
    TvxSchema::ManifestParts parts;
    parts.viewState = TvxSchema::viewState(QPointF(0, 0), 1.0);
    parts.images.append(placed(QJsonObject{{"image_id", 1}, {"w", 64}, {"h", 48}, {"source_format", "png"}},
                               uuidOf("image", 0), 0, 0, 1));
    parts.texts.append(textRecord(uuidOf("text", 0), QStringLiteral("inside"), 0, 80));
    parts.texts.append(textRecord(uuidOf("text", 1), QStringLiteral("outside"), 400, 0));
    parts.shapes.append(
        placed(QJsonObject{{"type", 0}, {"rect", QJsonArray{0, 0, 80, 40}}}, uuidOf("shape", 0), 120, 0, 2));
    for (int i = 0; i < depth; ++i) {
        QJsonArray members;
        if (i + 1 < depth)
            members.append(uuidOf("group", i + 1));
        else
            members = QJsonArray{uuidOf("image", 0), uuidOf("text", 0), uuidOf("shape", 0)};
        parts.groups.append(QJsonObject{{"uuid", uuidOf("group", i)},
                                        {"bg_color", "#40808080"},
                                        {"corner_radius", 30},
                                        {"pos_x", 0},
                                        {"pos_y", 0},
                                        {"member_uuids", members}});
    }
    return writeBoard(path, parts, smallPng());
}

bool writeBigTable(const QString &path, int rows, int cols)
{
    // A cell as this program stores it: the HTML of its own document.
    QString cellTemplate;
    {
        TableItem sample(1, 1);
        sample.setCellPlainText(0, 0, QStringLiteral("@@"));
        sample.contentModified();
        cellTemplate = sample.cellHtml(0, 0);
    }
    QJsonArray cells;
    for (int r = 0; r < rows; ++r) {
        QJsonArray row;
        for (int c = 0; c < cols; ++c)
            row.append(QString(cellTemplate).replace(QLatin1String("@@"), QStringLiteral("r%1 c%2").arg(r).arg(c)));
        cells.append(row);
    }
    QJsonArray widths;
    for (int c = 0; c < cols; ++c)
        widths.append(TableItem::kDefaultColWidth + 20);
    QJsonArray floors;
    for (int r = 0; r < rows; ++r)
        floors.append(0);
    TvxSchema::ManifestParts parts;
    parts.viewState = TvxSchema::viewState(QPointF(3000, 2000), 0.25);
    parts.tables.append(placed(
        QJsonObject{
            {"rows", rows}, {"cols", cols}, {"column_widths", widths}, {"manual_row_floors", floors}, {"cells", cells}},
        uuidOf("table", 0), 0, 0, 1));
    parts.texts.append(textRecord(uuidOf("text", 0), QStringLiteral("beside the table"), -300, 0));
    return writeBoard(path, parts, QByteArray());
}

// A user's answer to the open, sent with real input once the loading pill
// has shown for a while, and when the window saw it and answered it.
class Answer final : public QObject
{
public:
    Answer(QString how, int afterMs, int atMs, MainWindow *window)
        : how(std::move(how))
        , afterMs(afterMs)
        , atMs(atMs)
        , window(window)
    {}

    // Called at every turn of the events, with the open's clock.
    void turn(qint64 now)
    {
        QWidget *pill = window->imageCanvas()->chrome().loadingPill()->displayWidget();
        // The pill goes as the open is cancelled, before any notice of it.
        if (atMs < 0 && sentMs >= 0 && seenMs >= 0 && !pill->isVisible())
            answered(now);
        if (how.isEmpty() || sentMs >= 0)
            return;
        if (atMs >= 0) {
            if (now < atMs)
                return;
        } else {
            if (!pill->isVisible()) {
                pillMs = -1;
                return;
            }
            if (pillMs < 0)
                pillMs = now;
            if (now - pillMs < afterMs)
                return;
        }
        QStringList steps;
        if (how == QLatin1String("escape")) {
            steps = {QStringLiteral("key"), QStringLiteral("Escape")};
        } else if (how == QLatin1String("close")) {
            steps = {QStringLiteral("key"), QStringLiteral("alt+F4")};
        } else {
            auto *button = pill->findChild<QToolButton *>();
            const QPoint on = button->mapToGlobal(button->rect().center());
            steps = {QStringLiteral("mousemove"), QString::number(on.x()), QString::number(on.y()),
                     QStringLiteral("click"), QStringLiteral("1")};
        }
        qApp->installEventFilter(this);
        tool.start(QStringLiteral("xdotool"), steps);
        sentMs = now;
    }
    // The open has ended, or the window has gone.
    void answered(qint64 now)
    {
        if (sentMs >= 0 && answeredMs < 0)
            answeredMs = now;
    }
    bool sent() const { return sentMs >= 0; }
    void print() const
    {
        if (how.isEmpty())
            return;
        if (sentMs < 0) {
            if (atMs >= 0)
                std::printf("  %s: never sent (the open had ended by %d ms)\n", qPrintable(how), atMs);
            else
                std::printf("  %s: never sent (the pill did not show for %d ms)\n", qPrintable(how), afterMs);
            return;
        }
        std::printf("  %s sent at %lld ms: reached the window after %lld ms, answered after %lld ms\n", qPrintable(how),
                    static_cast<long long>(sentMs), static_cast<long long>(seenMs < 0 ? -1 : seenMs - sentMs),
                    static_cast<long long>(answeredMs < 0 ? -1 : answeredMs - sentMs));
    }
    QElapsedTimer *clock = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        const bool input = type == QEvent::KeyPress || type == QEvent::MouseButtonPress
                           || (type == QEvent::Close && watched == window);
        if (input && seenMs < 0 && clock)
            seenMs = clock->elapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    QString how;
    int afterMs = 1000;
    int atMs = -1;
    MainWindow *window = nullptr;
    QProcess tool;
    qint64 pillMs = -1;
    qint64 sentMs = -1;
    qint64 seenMs = -1;
    qint64 answeredMs = -1;
};

int runOne(QApplication &app, const QString &kind, const QString &path, const QString &answerHow, int answerAfterMs,
           int answerAtMs)
{
    MainWindow window;
    window.resize(1600, 1000);
    Answer answer(answerHow, answerAfterMs, answerAtMs, &window);
    ImageCanvas *canvas = window.imageCanvas();
    RhiViewport *view = canvas->rhiViewport();
    window.show();
    {
        // An idle window that has drawn its empty board, as before File > Open.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }

    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 longestGap = 0;
    qint64 longestGapAt = 0;
    qint64 lastTurnCpu = 0;
    qint64 longestGapCpu = 0;
    qint64 longestBusy = 0;
    struct Gap
    {
        qint64 endMs, length, cpu;
    };
    std::vector<Gap> overAim;
    QStringList notices;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    // Counts the stretch since the last turn of the events, ending now, with
    // the GUI thread's CPU in it, towards the longest gap and busy stretch.
    const auto countStretch = [&](qint64 now, qint64 cpu) {
        if (now - lastTurn > longestGap) {
            longestGap = now - lastTurn;
            longestGapAt = now;
            longestGapCpu = cpu - lastTurnCpu;
        }
        longestBusy = std::max(longestBusy, cpu - lastTurnCpu);
    };
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        const qint64 cpu = threadCpuMs();
        countStretch(now, cpu);
        if (now - lastTurn > kAimGapMs)
            overAim.push_back({now, now - lastTurn, cpu - lastTurnCpu});
        lastTurn = now;
        lastTurnCpu = cpu;
        answer.turn(now);
        // A notice the open shows is read and closed, as a user would.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            notices << box->windowTitle() + QStringLiteral(": ") + box->text().simplified().left(300);
            box->done(QMessageBox::Ok);
        }
    });

    // A frame recorded once the load had ended, with nothing left for later,
    // shows the whole board.
    bool ended = false;
    qint64 endedMs = -1;
    qint64 drawnMs = -1;
    bool recordedWhole = false;
    // Tables whose raster is still being drawn in steps are not whole yet.
    std::vector<TableItem *> tablesOnBoard;
    QObject::connect(view, &RhiViewport::frameRendered, &app, [&](bool deferred) {
        recordedWhole = ended && !deferred && !view->hasPendingAtlasWork()
                        && std::none_of(tablesOnBoard.begin(), tablesOnBoard.end(),
                                        [](const TableItem *table) { return table->isRasterPending(); });
    });
    QObject::connect(view, &RhiWidget::frameSubmitted, &app, [&] {
        if (recordedWhole && drawnMs < 0)
            drawnMs = clock.elapsed();
        recordedWhole = false;
    });

    clock.start();
    answer.clock = &clock;
    lastTurnCpu = threadCpuMs();
    tick.start();
    window.openFilePath(path);
    const qint64 openReturnedMs = clock.elapsed();
    if (!answerHow.isEmpty() && answerHow != QLatin1String("close"))
        answer.answered(openReturnedMs);
    // The program's own event loop runs on, as after File > Open; a check
    // every 10 ms notes when the load has ended and stops half a second
    // after the whole board was drawn (work left for later frames counts).
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!ended && !canvas->activeLoadSession()) {
            ended = true;
            endedMs = clock.elapsed();
            for (QGraphicsItem *item : canvas->scene()->items()) {
                if (item->type() == ItemType::Table)
                    tablesOnBoard.push_back(static_cast<TableItem *>(item));
            }
            view->update();
        }
        if (answer.sent() && !window.isVisible()) {
            answer.answered(clock.elapsed());
            loop.quit();
        }
        if ((drawnMs >= 0 && clock.elapsed() > drawnMs + 500) || clock.elapsed() > 600000)
            loop.quit();
    });
    check.start(10);
    loop.exec();
    // Closing the last window may end the loop before the check saw it go.
    if (answer.sent() && !window.isVisible())
        answer.answered(clock.elapsed());
    check.stop();
    tick.stop();
    countStretch(clock.elapsed(), threadCpuMs());

    int groups = 0, tables = 0, others = 0, deepest = 0;
    for (QGraphicsItem *item : canvas->scene()->items()) {
        if (item->type() == ItemType::Group) {
            ++groups;
            int depth = 0;
            for (QGraphicsItem *p = item; p; p = p->parentItem())
                depth += p->type() == ItemType::Group ? 1 : 0;
            deepest = std::max(deepest, depth);
        } else if (item->type() == ItemType::Table) {
            ++tables;
        } else {
            ++others;
        }
    }
    std::printf("%s board: open returned %lld ms, load ended %lld ms, whole board drawn %lld ms; longest gap %lld ms "
                "(ending at %lld ms) - aim <= %lld ms: %s; peak RSS %.0f MB\n",
                qPrintable(kind), static_cast<long long>(openReturnedMs), static_cast<long long>(endedMs),
                static_cast<long long>(drawnMs), static_cast<long long>(longestGap),
                static_cast<long long>(longestGapAt), static_cast<long long>(kAimGapMs),
                longestGap <= kAimGapMs ? "met" : "NOT met", double(peakResidentKb()) / 1024.0);
    std::printf("  the longest gap held %lld ms of the GUI thread's CPU; its longest stretch of CPU between two "
                "turns of the event loop %lld ms\n",
                static_cast<long long>(longestGapCpu), static_cast<long long>(longestBusy));
    std::printf("  on the board: %d group(s) (deepest nesting %d), %d table(s), %d other item(s)\n", groups, deepest,
                tables, others);
    std::sort(overAim.begin(), overAim.end(), [](const Gap &a, const Gap &b) { return a.length > b.length; });
    for (size_t i = 0; i < overAim.size() && i < 5; ++i)
        std::printf("  gap over the aim: %lld ms ending at %lld ms (%lld ms of GUI-thread CPU)\n",
                    static_cast<long long>(overAim[i].length), static_cast<long long>(overAim[i].endMs),
                    static_cast<long long>(overAim[i].cpu));
    for (const QString &notice : notices)
        std::printf("  notice: %s\n", qPrintable(notice));
    answer.print();
    std::fflush(stdout);
    return drawnMs < 0 && !answer.sent() ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(QStringLiteral("Tavolix"));
    QApplication::setOrganizationName(QStringLiteral("Velmorra"));
    QStringList args = QCoreApplication::arguments();
    int depth = 100000, rows = 1000, cols = 100, after = 1000, at = -1;
    QString answerHow;
    QStringList options;
    for (qsizetype i = args.size() - 1; i > 0; --i) {
        const QString arg = args.at(i);
        if (!arg.startsWith(QLatin1String("--")))
            continue;
        options.prepend(args.takeAt(i));
        const int value = arg.section(QLatin1Char('='), 1).toInt();
        if (arg.startsWith(QLatin1String("--depth=")) && value > 0)
            depth = value;
        else if (arg.startsWith(QLatin1String("--rows=")) && value > 0)
            rows = value;
        else if (arg.startsWith(QLatin1String("--cols=")) && value > 0)
            cols = value;
        else if (arg.startsWith(QLatin1String("--after=")) && value >= 0)
            after = value;
        else if (arg.startsWith(QLatin1String("--at=")) && value >= 0)
            at = value;
        else if (arg.startsWith(QLatin1String("--answer=")))
            answerHow = arg.section(QLatin1Char('='), 1);
    }
    if (args.size() < 2) {
        // Each board in a process of its own.
        int failed = 0;
        for (const char *kind : {"groups", "table"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(kind)} + options);
            child.waitForFinished(-1);
            failed += child.exitCode() != 0 ? 1 : 0;
        }
        return failed;
    }
    const QString kind = args.at(1);
    QString path;
    if (kind == QLatin1String("groups")) {
        path = QDir::temp().filePath(QStringLiteral("tavolix-bench-groups-%1.tvx").arg(depth));
        if (!QFileInfo::exists(path) && !writeGroupChain(path, depth))
            return 1;
    } else if (kind == QLatin1String("table")) {
        path = QDir::temp().filePath(QStringLiteral("tavolix-bench-table-%1x%2.tvx").arg(rows).arg(cols));
        if (!QFileInfo::exists(path) && !writeBigTable(path, rows, cols))
            return 1;
    } else {
        std::printf("usage: bench_bigopen [groups|table] [--depth=N] [--rows=N] [--cols=N] "
                    "[--answer=escape|cancel|close] [--after=MS | --at=MS]\n");
        return 2;
    }
    return runOne(app, kind, path, answerHow, after, at);
}
