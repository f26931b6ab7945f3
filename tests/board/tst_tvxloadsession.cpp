// Opening a board progressively: the layout at once with placeholders, the
// pictures filled in afterwards, the pill's counts and Cancel, and what a
// later save makes of pictures that never got their pixels.
#include "app/loadingpill.h"
#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "board/tvxloadparts.h"
#include "board/tvxloadsession.h"
#include "board/tvxschema.h"
#include "canvas/groupoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "common/deadline.h"
#include "common/poolblock.h"
#include "common/testmain.h"
#include "common/threadends.h"
#include "imaging/imagedatabase.h"
#include "imaging/imagedecoder.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUndoStack>
#include <functional>

#include <cstdio>

namespace {

QByteArray jpeg(QColor color, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// A board of `count` pictures in a row, each with its own colour (turned by
// `hue` degrees); the picture at `damaged` (if any) holds bytes that decode
// to nothing.
QHash<QString, QByteArray> writeBoardFile(const QString &path, int count, int damaged = -1, int hue = 0,
                                          QSize size = QSize(48, 32))
{
    QGraphicsScene scene;
    QHash<QString, QByteArray> bytesByUuid;
    for (int i = 0; i < count; ++i) {
        const QColor color = QColor::fromHsv((i * 37 + hue) % 360, 200, 220);
        QImage image(size, QImage::Format_RGBA8888);
        image.fill(color);
        auto *item = new MovableImageItem(image);
        QByteArray bytes = jpeg(color, size.width(), size.height());
        if (i == damaged)
            bytes = QByteArray("\xff\xd8\xff not really a picture");
        item->setCachedImageData(bytes, QStringLiteral("jpg"));
        item->setPos(i * 60, (i % 3) * 40);
        scene.addItem(item);
        bytesByUuid.insert(item->uuid.toString(QUuid::WithoutBraces), bytes);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    if (!TvxFormat::writeBoard(path, source, {}, nullptr))
        return {};
    return bytesByUuid;
}

std::vector<MovableImageItem *> pictures(ImageCanvas &canvas)
{
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *picture = dynamic_cast<MovableImageItem *>(item))
            items.push_back(picture);
    }
    return items;
}

bool hasPixels(const MovableImageItem *item)
{
    return !item->tiers().displayImage.isNull() || item->tiers().cold;
}

// The window hands its canvas the loading pill; here the test does.
LoadingPill *handPill(ImageCanvas &canvas)
{
    auto *pill = new LoadingPill(&canvas);
    canvas.chrome().setLoadingPill(pill);
    return pill;
}

QString uuidOf(const MovableImageItem *item)
{
    return item->uuid.toString(QUuid::WithoutBraces);
}

// The stored records of the given kind in the board file at `path`.
QJsonArray storedRecords(const QString &path, const char *kind)
{
    QJsonArray records;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec("SELECT data FROM manifest WHERE id = 1") && query.next())
                records = QJsonDocument::fromJson(query.value(0).toString().toUtf8())
                              .object()
                              .value(QLatin1String(kind))
                              .toArray();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
    return records;
}

// Writes a board file of the given records as another program might, with
// the picture bytes under their image ids.
bool writeRawBoard(const QString &path, const TvxSchema::ManifestParts &parts, const QHash<int, QByteArray> &images)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : TvxSchema::creation())
            ok = ok && query.exec(statement);
        for (auto it = images.constBegin(); ok && it != images.constEnd(); ++it) {
            ok = query.prepare(TvxSchema::insertImage());
            query.addBindValue(it.key());
            query.addBindValue(it.value());
            query.addBindValue(QStringLiteral("jpg"));
            ok = ok && query.exec();
        }
        ok = ok && query.prepare(TvxSchema::insertManifest());
        query.addBindValue(QJsonDocument(TvxSchema::manifest(parts)).toJson(QJsonDocument::Compact));
        ok = ok && query.exec() && query.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

QJsonObject placed(QJsonObject record, const QString &uuid, QPointF pos)
{
    record.insert(QLatin1String("uuid"), uuid);
    record.insert(QLatin1String("x"), pos.x());
    record.insert(QLatin1String("y"), pos.y());
    return record;
}

// A table record of rows × cols cells, each holding a little text.
QJsonObject tableRecord(const QString &uuid, int rows, int cols, QPointF pos)
{
    QJsonArray cells;
    for (int r = 0; r < rows; ++r) {
        QJsonArray row;
        for (int c = 0; c < cols; ++c)
            row.append(QStringLiteral("<b>%1</b> %2").arg(r).arg(c));
        cells.append(row);
    }
    return placed(QJsonObject{{"rows", rows}, {"cols", cols}, {"cells", cells}}, uuid, pos);
}

template<typename T>
std::vector<T *> itemsOf(ImageCanvas &canvas)
{
    std::vector<T *> found;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *wanted = dynamic_cast<T *>(item))
            found.push_back(wanted);
    }
    return found;
}

// Opens the board with every thread of `pool` held. At each turn of the
// events while the open runs, `atTurn` says whether the moment it waits for
// has come (and does then what it must); the pool is let go at the first
// yes. Returns what the open returns.
bool loadWhilePoolHeld(const QString &path, ImageCanvas &canvas, QThreadPool *pool, TvxFormat::LoadReport &report,
                       const std::function<bool()> &atTurn)
{
    TestSupport::PoolBlock busy(pool);
    bool opening = true;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        if (!opening || !atTurn())
            return;
        busy.release();
        turns.stop();
    });
    turns.start(0);
    const bool loaded = TvxFormat::loadProgressive(path, &canvas, &report);
    opening = false;
    turns.stop();
    return loaded;
}

// The work on a table record done off the window's thread, told by the pool
// it runs on: its cells' text counted against the cap, and its cells read.
void addTableWorkRows()
{
    QTest::addColumn<bool>("counting");
    QTest::newRow("text counted") << true;
    QTest::newRow("cells read") << false;
}

QThreadPool *tableWorkPool(bool counting)
{
    return counting ? TvxFormat::LoadParts::recordReadingPool() : TableItem::cellReadingPool();
}

} // namespace

class tst_TvxLoadSession : public QObject
{
    Q_OBJECT

private slots:
    // The whole layout is on the board when the open returns; every picture
    // is filled in afterwards, with its stored bytes, while the pill counts,
    // and the pill goes.
    void placeholdersFirstThenEveryPicture()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int count = 80;
        const QHash<QString, QByteArray> stored = writeBoardFile(path, count);
        QVERIFY(!stored.isEmpty());
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.resize(800, 600);
        canvas.show();

        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        QCOMPARE(report.droppedRecords, 0);
        QCOMPARE(report.version, TvxFormat::kFormatVersion);
        TvxLoadSession *session = canvas.activeLoadSession();
        QVERIFY(session);
        QSignalSpy progress(session, &TvxLoadSession::progress);
        QSignalSpy finished(session, &TvxLoadSession::finished);
        const std::vector<MovableImageItem *> items = pictures(canvas);
        QCOMPARE(int(items.size()), count);
        for (const MovableImageItem *item : items) {
            QVERIFY(!hasPixels(item));
            QCOMPARE(item->tiers().sourceSize, QSize(48, 32));
        }
        QVERIFY(pill->isVisible());
        QCOMPARE(pill->text(), QStringLiteral("Loading 0 of %1\u2026").arg(count));

        QVERIFY(finished.wait(TestSupport::deadline(20000)));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), count);
        QCOMPARE(progress.last().at(1).toInt(), count);
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i).at(0).toInt() >= progress.at(i - 1).at(0).toInt());
        for (const MovableImageItem *item : items) {
            QVERIFY(hasPixels(item));
            QVERIFY(!item->changedSinceSave());
            QCOMPARE(item->tiers().cachedImageData, stored.value(uuidOf(item)));
            QVERIFY(canvas.imageDatabase().getImage(uuidOf(item)));
        }
        QVERIFY(pill->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(5000));
    }

    // A window that opens a board before it has drawn anything (a board
    // named on the command line) draws its first frame once the layout is on
    // the board and the pictures decode: making the graphics device and the
    // first frame does not come before them. A window that has drawn keeps
    // drawing while it opens the next board.
    void firstFrameOfANewWindowComesWithTheLayout()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int count = 40;
        QVERIFY(!writeBoardFile(path, count).isEmpty());
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        RhiViewport *view = canvas.rhiViewport();
        QVERIFY(view);
        QVERIFY(!view->hasDrawnFrame());
        int picturesAtFirstFrame = -1;
        bool loadingAtFirstFrame = false;
        connect(view, &RhiViewport::frameRendered, this, [&] {
            if (picturesAtFirstFrame >= 0)
                return;
            picturesAtFirstFrame = int(pictures(canvas).size());
            loadingAtFirstFrame = canvas.activeLoadSession() != nullptr;
        });
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        QVERIFY(canvas.viewport()->updatesEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(picturesAtFirstFrame >= 0, TestSupport::deadline(10000));
        QCOMPARE(picturesAtFirstFrame, count);
        QVERIFY(loadingAtFirstFrame);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));

        // Open again: the layout is read while the window draws.
        QVERIFY(view->hasDrawnFrame());
        bool heldWhileOpening = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] { heldWhileOpening |= !canvas.viewport()->updatesEnabled(); });
        watch.start(0);
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        watch.stop();
        QVERIFY(!heldWhileOpening);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));
    }

    // Texts are on the board with the layout; nothing is reported missing.
    void textsComeWithTheLayout()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        {
            QGraphicsScene scene;
            QImage image(48, 32, QImage::Format_RGBA8888);
            image.fill(Qt::red);
            auto *picture = new MovableImageItem(image);
            picture->setCachedImageData(jpeg(Qt::red, 48, 32), QStringLiteral("jpg"));
            scene.addItem(picture);
            auto *note = new MovableTextItem(QStringLiteral("a note"));
            note->setPos(100, 50);
            scene.addItem(note);
            TvxFormat::SaveSource source;
            source.scene = &scene;
            QVERIFY(TvxFormat::writeBoard(path, source, {}, nullptr));
        }
        ImageCanvas canvas;
        canvas.show();
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        QCOMPARE(report.droppedRecords, 0);
        const MovableTextItem *note = nullptr;
        for (QGraphicsItem *item : canvas.scene()->items()) {
            if (auto *text = dynamic_cast<MovableTextItem *>(item))
                note = text;
        }
        QVERIFY(note);
        QCOMPARE(note->plainText(), QStringLiteral("a note"));
        QCOMPARE(note->pos(), QPointF(100, 50));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));
    }

    void boardWithoutPicturesFinishesInsideTheOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("empty.tvx");
        QVERIFY(writeBoardFile(path, 0).isEmpty());
        QVERIFY(QFile::exists(path));
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        QVERIFY(!canvas.activeLoadSession());
        QVERIFY(pill->isHidden());
    }

    // The pill's Cancel ends the load once: the pictures not yet filled in
    // stay placeholders with their stored bytes, and any later save writes
    // them back unchanged, in place or anew.
    void cancelledPicturesKeepTheirBytesThroughSaves()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int count = 60;
        const QHash<QString, QByteArray> stored = writeBoardFile(path, count);
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        TvxLoadSession *session = canvas.activeLoadSession();
        QVERIFY(session);
        QSignalSpy finished(session, &TvxLoadSession::finished);
        pill->button()->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY(!canvas.activeLoadSession());
        QVERIFY(pill->isHidden());
        session->cancel();
        QCOMPARE(finished.size(), 1);
        QTest::qWait(50); // results that were still on their way change nothing

        int placeholders = 0;
        for (const MovableImageItem *item : pictures(canvas)) {
            if (!hasPixels(item))
                ++placeholders;
            QCOMPARE(item->tiers().cachedImageData, stored.value(uuidOf(item)));
        }
        QVERIFY(placeholders > 0);

        const QString copy = dir.filePath("copy.tvx");
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QVERIFY(TvxFormat::save(copy, &canvas, {}, nullptr));
        for (const QString &file : {path, copy}) {
            ImageCanvas reopened;
            QVERIFY(TvxFormat::load(file, &reopened, {}));
            const std::vector<MovableImageItem *> items = pictures(reopened);
            QCOMPARE(int(items.size()), count);
            for (const MovableImageItem *item : items) {
                QVERIFY(hasPixels(item));
                QCOMPARE(item->tiers().cachedImageData, stored.value(uuidOf(item)));
            }
        }
    }

    // A placeholder deleted while its picture decodes is never filled in,
    // and the count still reaches the total.
    void deletedPlaceholderStillCountsDone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int count = 40;
        QVERIFY(!writeBoardFile(path, count).isEmpty());
        ImageCanvas canvas;
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        TvxLoadSession *session = canvas.activeLoadSession();
        QSignalSpy progress(session, &TvxLoadSession::progress);
        QSignalSpy finished(session, &TvxLoadSession::finished);
        MovableImageItem *doomed = pictures(canvas).front();
        canvas.removeItemFromScene(doomed);
        delete doomed;
        QVERIFY(finished.wait(TestSupport::deadline(20000)));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(progress.last().at(0).toInt(), count);
        QCOMPARE(int(pictures(canvas).size()), count - 1);
        for (const MovableImageItem *item : pictures(canvas))
            QVERIFY(hasPixels(item));
    }

    // A picture that cannot be decoded stays a placeholder of its stored
    // size with its bytes; the load still finishes, and the next save keeps
    // its row.
    void undecodablePictureKeepsItsRow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        const QHash<QString, QByteArray> stored = writeBoardFile(path, 5, 2);
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        QSignalSpy finished(canvas.activeLoadSession(), &TvxLoadSession::finished);
        QVERIFY(finished.wait(TestSupport::deadline(20000)));
        int failed = 0;
        for (const MovableImageItem *item : pictures(canvas)) {
            if (!hasPixels(item)) {
                ++failed;
                QCOMPARE(item->tiers().sourceSize, QSize(48, 32));
            }
            QCOMPARE(item->tiers().cachedImageData, stored.value(uuidOf(item)));
        }
        QCOMPARE(failed, 1);
        QVERIFY(pill->isHidden());

        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        const QString copy = dir.filePath("copy.tvx");
        QVERIFY(TvxFormat::save(copy, &canvas, {}, nullptr));
        for (const QString &file : {path, copy}) {
            QGraphicsScene scene;
            TvxFormat::LoadTarget target;
            target.scene = &scene;
            QVERIFY(TvxFormat::readBoard(file, target, {}));
            int found = 0;
            for (QGraphicsItem *item : scene.items()) {
                if (auto *picture = dynamic_cast<MovableImageItem *>(item)) {
                    ++found;
                    QCOMPARE(picture->tiers().cachedImageData, stored.value(uuidOf(picture)));
                }
            }
            QCOMPARE(found, 5);
        }
    }

    // Opening another board cancels the running load first; a file that is
    // no board leaves the board as it was.
    void secondOpenReplacesAndBadFileLeavesTheBoard()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("first.tvx");
        const QString second = dir.filePath("second.tvx");
        QVERIFY(!writeBoardFile(first, 50).isEmpty());
        const QHash<QString, QByteArray> secondBytes = writeBoardFile(second, 7);
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(first, &canvas));
        QSignalSpy firstFinished(canvas.activeLoadSession(), &TvxLoadSession::finished);
        QVERIFY(TvxFormat::loadProgressive(second, &canvas));
        QCOMPARE(firstFinished.size(), 1);
        QSignalSpy secondFinished(canvas.activeLoadSession(), &TvxLoadSession::finished);
        QVERIFY(secondFinished.wait(TestSupport::deadline(20000)));
        QCOMPARE(int(pictures(canvas).size()), 7);
        for (const MovableImageItem *item : pictures(canvas))
            QVERIFY(secondBytes.contains(uuidOf(item)));

        const QString bad = dir.filePath("bad.tvx");
        {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no board here");
        }
        QVERIFY(!TvxFormat::loadProgressive(bad, &canvas));
        QCOMPARE(int(pictures(canvas).size()), 7);
        QVERIFY(!canvas.activeLoadSession());
        QVERIFY(pill->isHidden());
    }

    void fileReplacedWhileLoadingNeverLendsItsBytes_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("saved over, load completes") << false << false;
        QTest::newRow("saved over, then cancelled") << false << true;
        QTest::newRow("overwritten in place, then cancelled") << true << true;
    }

    // Another program replaces the board while its pictures are still being
    // read. The load goes on from the file as it was opened; a file
    // overwritten in place cannot be read as it was, and the load then fails
    // and leaves nothing of it on the board. No picture ever gets the bytes
    // of the other file.
    void fileReplacedWhileLoadingNeverLendsItsBytes()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        const QString other = dir.filePath("other.tvx");
        constexpr int count = 40;
        const QHash<QString, QByteArray> stored = writeBoardFile(path, count);
        QVERIFY(!writeBoardFile(other, count, -1, 180).isEmpty());
        QSet<QByteArray> original;
        for (const QByteArray &bytes : stored)
            original.insert(bytes);

        QGraphicsScene scene;
        TvxFormat::LoadTarget target;
        target.scene = &scene;
        target.clear = [&scene] { qDeleteAll(scene.items()); };
        TvxLoadSession session(target, nullptr);
        QSignalSpy failed(&session, &TvxLoadSession::failed);
        QSignalSpy finished(&session, &TvxLoadSession::finished);
        {
            // Nothing is decoded until the file has been replaced.
            TestSupport::PoolBlock block;
            QVERIFY(session.start(path));
            QCOMPARE(int(scene.items().size()), count);
            if (inPlace) {
                QFile from(other);
                QFile to(path);
                QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite | QIODevice::Truncate));
                QVERIFY(to.write(from.readAll()) > 0);
            } else {
                QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
            }
            block.release();
            if (cancel)
                session.cancel();
        }
        QVERIFY(session.isFinished() || finished.wait(TestSupport::deadline(20000)));
        QCOMPARE(finished.size(), 1);

        if (inPlace) {
            QCOMPARE(failed.size(), 1);
            QVERIFY(!session.failureMessage().isEmpty());
            QVERIFY(scene.items().isEmpty());
            return;
        }
        QCOMPARE(failed.size(), 0);
        int filled = 0;
        for (QGraphicsItem *graphicsItem : scene.items()) {
            auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
            QVERIFY(item);
            QVERIFY2(original.contains(item->tiers().cachedImageData), "a picture holds another file's bytes");
            QCOMPARE(item->tiers().cachedImageData, stored.value(uuidOf(item)));
            if (!hasPixels(item))
                continue;
            // The pixels too are the opened file's: its picture of that colour.
            ++filled;
            const QColor color = item->tiers().displayImage.pixelColor(24, 16);
            const QImage decoded = QImage::fromData(stored.value(uuidOf(item)));
            QVERIFY(qAbs(color.hue() - decoded.pixelColor(24, 16).hue()) < 8);
        }
        QCOMPARE(filled > 0, !cancel);
        if (!cancel)
            QCOMPARE(filled, count);
    }

    // Texts and tables that take long to read do not stop the window: its
    // timers run all through the open, the pill counts them, every record
    // arrives, and a save afterwards writes them as they were stored.
    void heavyTextsKeepTheWindowAnswering()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("heavy.tvx");
        constexpr int tableCount = 30;
        constexpr int textCount = 240;
        {
            // Made on a canvas, so the texts follow its text preferences as
            // every text a board holds does.
            ImageCanvas source;
            QJsonArray cells;
            for (int r = 0; r < 25; ++r) {
                QJsonArray row;
                for (int c = 0; c < 20; ++c)
                    row.append(QStringLiteral("<b>%1</b>").arg(r * 20 + c));
                cells.append(row);
            }
            for (int t = 0; t < tableCount; ++t) {
                auto *table = new TableItem(25, 20);
                table->storeCellsHtml(cells);
                table->contentModified();
                table->setPos(t * 50, -4000);
                source.addItemToScene(table);
            }
            QString spans;
            for (int i = 0; i < 600; ++i)
                spans += QStringLiteral("<b>%1</b> <i>w</i> ").arg(i);
            QString nested = QStringLiteral("x");
            for (int depth = 0; depth < 100; ++depth)
                nested = QStringLiteral("<div><span>%1</span></div>").arg(nested);
            for (int t = 0; t < textCount; ++t) {
                auto *text = new MovableTextItem(QString());
                text->setHtmlFromOutside(t % 10 == 0 ? nested : QStringLiteral("<p>%1 %2</p>").arg(t).arg(spans));
                text->setPos(t * 30, 3000);
                source.addItemToScene(text);
            }
            QVERIFY(TvxFormat::save(path, &source, {}, nullptr));
        }
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.resize(800, 600);
        canvas.show();

        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        int ticks = 0;
        bool pillCounted = false;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            ++ticks;
            if (pill->isVisible() && pill->text().contains(QStringLiteral(" of %1").arg(tableCount + textCount)))
                pillCounted = true;
        });
        clock.start();
        timer.start();
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        const qint64 opened = clock.elapsed();
        longestGap = std::max(longestGap, opened - last);
        timer.stop();
        QCOMPARE(report.droppedRecords, 0);
        // Before, the window answered only once the whole open was done. The
        // bound is a share of the open's own length, so a machine busy with
        // other work (or a sanitizer build) slows both alike.
        QVERIFY2(
            longestGap * 3 < opened && longestGap < TestSupport::deadline(2000),
            qPrintable(QStringLiteral("the window did not answer for %1 ms of %2 ms").arg(longestGap).arg(opened)));
        QVERIFY(ticks > 1);
        QVERIFY(pillCounted);

        int tables = 0;
        int texts = 0;
        for (QGraphicsItem *item : canvas.scene()->items()) {
            tables += dynamic_cast<TableItem *>(item) ? 1 : 0;
            texts += dynamic_cast<MovableTextItem *>(item) ? 1 : 0;
        }
        QCOMPARE(tables, tableCount);
        QCOMPARE(texts, textCount);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));
        QVERIFY(pill->isHidden());

        const QString copy = dir.filePath("copy.tvx");
        QVERIFY(TvxFormat::save(copy, &canvas, {}, nullptr));
        // A text's HTML as Qt writes it again may spell its sizes out where
        // the stored one left them to the document; what it holds is the same.
        const auto withoutHtml = [](QJsonArray records) {
            for (QJsonValueRef record : records) {
                QJsonObject object = record.toObject();
                object.remove(QLatin1String("html"));
                record = object;
            }
            return records;
        };
        const QJsonArray storedTables = storedRecords(path, "tables");
        QCOMPARE(storedTables.size(), tableCount);
        QCOMPARE(storedRecords(copy, "tables"), storedTables);
        const QJsonArray storedTexts = storedRecords(path, "texts");
        QCOMPARE(storedTexts.size(), textCount);
        QCOMPARE(withoutHtml(storedRecords(copy, "texts")), withoutHtml(storedTexts));
    }

    // A board's texts and tables are read on worker threads, which end once
    // they have been idle for a while: what they handed back is then still
    // drawn, typed into, saved and opened again as it was, for every table
    // cell and every text.
    void boardServesAfterItsReaderThreadsEnd()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int rows = 8;
        constexpr int cols = 5;
        constexpr int textCount = 6;
        TvxSchema::ManifestParts parts;
        for (int t = 0; t < 2; ++t) {
            QJsonObject table =
                tableRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), rows, cols, {0, t * 1000.0});
            QJsonArray cells = table.value(QLatin1String("cells")).toArray();
            QJsonArray first = cells.at(0).toArray();
            first.replace(0, QStringLiteral("<p><i>a cell</i> long enough to wrap in its column</p>"));
            cells.replace(0, first);
            table.insert(QLatin1String("cells"), cells);
            parts.tables.append(table);
        }
        for (int t = 0; t < textCount; ++t) {
            parts.texts.append(
                placed(QJsonObject{{"html", QStringLiteral("<p><b>text %1</b> <i>in italics</i></p>").arg(t)}},
                       QUuid::createUuid().toString(QUuid::WithoutBraces), {2000, t * 100.0}));
        }
        QVERIFY(writeRawBoard(path, parts, {}));

        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        QTRY_VERIFY(!canvas.activeLoadSession());
        QCOMPARE(report.droppedRecords, 0);
        QVERIFY(TestSupport::endPoolThreads(TableItem::cellReadingPool()));
        QVERIFY(TestSupport::endPoolThreads(TvxFormat::LoadParts::recordReadingPool()));
        QVERIFY(TestSupport::endPoolThreads(QThreadPool::globalInstance()));

        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(canvas.scene(), &activate);
        const std::vector<TableItem *> tables = itemsOf<TableItem>(canvas);
        QCOMPARE(int(tables.size()), 2);
        for (TableItem *table : tables) {
            QVERIFY(table->rowHeight(0) > TableItem::kDefaultRowHeight);
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < cols; ++c) {
                    QVERIFY(!table->renderToImage(1.0).isNull());
                    table->startEditing(r, c, nullptr);
                    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
                    QCoreApplication::sendEvent(canvas.scene(), &end);
                    QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                    QCoreApplication::sendEvent(canvas.scene(), &typed);
                    table->stopEditing();
                    QVERIFY(table->cellPlainText(r, c).endsWith(QLatin1Char('x')));
                }
            }
            QVERIFY(!table->renderToImage(1.0).isNull());
        }
        const std::vector<MovableTextItem *> texts = itemsOf<MovableTextItem>(canvas);
        QCOMPARE(int(texts.size()), textCount);
        for (MovableTextItem *text : texts) {
            QVERIFY(!text->renderToImage(1.0).isNull());
            text->startEditing(QPointF(0, 0));
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
            QCoreApplication::sendEvent(canvas.scene(), &end);
            QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QCoreApplication::sendEvent(canvas.scene(), &typed);
            text->stopEditing();
            QVERIFY(text->plainText().endsWith(QLatin1Char('x')));
            QVERIFY(!text->renderToImage(1.0).isNull());
        }
        // The view draws them too.
        QVERIFY(!canvas.viewport()->grab().isNull());

        const QString copy = dir.filePath("copy.tvx");
        QVERIFY(TvxFormat::save(copy, &canvas, {}, nullptr));
        ImageCanvas reopened;
        TvxFormat::LoadReport again;
        QVERIFY(TvxFormat::loadProgressive(copy, &reopened, &again));
        QTRY_VERIFY(!reopened.activeLoadSession());
        QCOMPARE(again.droppedRecords, 0);
        QCOMPARE(storedRecords(copy, "tables").size(), 2);
        QSet<QString> cellsBefore;
        QSet<QString> cellsAfter;
        for (TableItem *table : tables) {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    cellsBefore.insert(table->cellPlainText(r, c));
        }
        for (TableItem *table : itemsOf<TableItem>(reopened)) {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    cellsAfter.insert(table->cellPlainText(r, c));
        }
        QCOMPARE(cellsAfter, cellsBefore);
        QSet<QString> textsBefore;
        QSet<QString> textsAfter;
        for (MovableTextItem *text : texts)
            textsBefore.insert(text->plainText());
        for (MovableTextItem *text : itemsOf<MovableTextItem>(reopened))
            textsAfter.insert(text->plainText());
        QCOMPARE(textsAfter, textsBefore);
    }

    // While pictures are still being decoded, those that arrived go on the
    // board in a few steps well apart, not one per short tick: each step
    // costs a frame of the whole board. The last ones go in as soon as they
    // are decoded.
    void picturesFillInFewSteps()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int count = 120;
        QVERIFY(!writeBoardFile(path, count, -1, 0, QSize(900, 700)).isEmpty());
        // One decoding thread, so the pictures arrive over a while.
        QThreadPool *pools[] = {QThreadPool::globalInstance(), ImageDecoder::reducedDecodePool()};
        int threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = pools[i]->maxThreadCount();
            pools[i]->setMaxThreadCount(1);
        }
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        TvxLoadSession *session = canvas.activeLoadSession();
        QVERIFY(session);
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> steps;
        // Only the steps while pictures still decode: after the last decode
        // the rest go in at the short pace, over several steps where the
        // machine is slow.
        connect(session, &TvxLoadSession::progress, this, [&](int done, int total) {
            if (done < total && !session->isDecodingDone())
                steps.push_back(clock.elapsed());
        });
        QSignalSpy finished(session, &TvxLoadSession::finished);
        const bool ended = finished.wait(TestSupport::deadline(30000));
        for (int i = 0; i < 2; ++i)
            pools[i]->setMaxThreadCount(threads[i]);
        QVERIFY(ended);
        const qint64 took = clock.elapsed();
        // Each wait a quarter longer than the one before, up to the longest.
        int wait = TvxLoadSession::kFillTickMs;
        for (size_t i = 1; i < steps.size(); ++i) {
            wait = std::min(TvxLoadSession::kFillTickMaxMs, wait + wait / 4);
            QVERIFY2(
                steps[i] - steps[i - 1] >= wait - 20,
                qPrintable(QStringLiteral("steps %1 ms apart, %2 ms expected").arg(steps[i] - steps[i - 1]).arg(wait)));
        }
        QVERIFY2(int(steps.size()) <= took / (TvxLoadSession::kFillTickMs - 20) + 1,
                 qPrintable(QStringLiteral("%1 steps in %2 ms").arg(steps.size()).arg(took)));
        for (const MovableImageItem *item : pictures(canvas))
            QVERIFY(hasPixels(item));
    }

    // Pictures that arrive together go on the board together, however many
    // they are, and the view places them all in its atlas before the frame
    // that shows them: a few frames of the whole board for the lot, not one
    // for every few hundred pictures.
    void picturesDecodedTogetherCostFewFrames()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int count = 400;
        QVERIFY(!writeBoardFile(path, count).isEmpty());
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        RhiViewport *view = canvas.rhiViewport();
        QVERIFY(view);
        // The rebuilds before a frame go on for a while of the clock: on a
        // busy machine placing the lot would take more frames than on a
        // quiet one, which says nothing of the steps counted here.
        view->setAtlasFrameBudgetMs(50 * RhiViewport::defaultAtlasFrameBudgetMs);
        // The decodes wait until the layout is on the board and drawn, then
        // all finish at once. (Pictures are kept reduced on a board of many,
        // so they are decoded on the reducing decoder's pool.)
        TestSupport::PoolBlock block(ImageDecoder::reducedDecodePool());
        QVERIFY(TvxFormat::loadProgressive(path, &canvas));
        TvxLoadSession *session = canvas.activeLoadSession();
        QVERIFY(session);
        QSignalSpy finished(session, &TvxLoadSession::finished);
        int steps = 0;
        connect(session, &TvxLoadSession::progress, this, [&] { ++steps; });
        QSignalSpy frames(view, &RhiViewport::frameRendered);
        QElapsedTimer clock;
        clock.start();
        block.release();
        QVERIFY(finished.wait(TestSupport::deadline(30000)));
        const qint64 took = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(
            !view->hasPendingAtlasWork() && !frames.isEmpty() && !frames.constLast().at(0).toBool(), 10000);
        for (const MovableImageItem *item : pictures(canvas))
            QVERIFY(hasPixels(item));
        // The layout's frame, a frame the scene asks for once it is drawn,
        // and one step with its frame where the machine keeps up; a slow
        // machine needs a few steps, each at least a fill tick after the
        // last, never one per few dozen pictures (12 steps for these 400)
        // with a frame each.
        const qint64 ticks = took / (TvxLoadSession::kFillTickMs - 20) + 2;
        QVERIFY2(steps <= std::max<qint64>(4, ticks),
                 qPrintable(QStringLiteral("%1 steps in %2 ms").arg(steps).arg(took)));
        QVERIFY2(frames.size() <= steps + 2,
                 qPrintable(QStringLiteral("%1 frames for %2 steps").arg(frames.size()).arg(steps)));
    }

    // A cancel asked for while the layout is still being read (the window's
    // events run meanwhile) stops the reading of texts and tables: those not
    // read are left out, counted and named in the report, and the load has
    // ended when the open returns, with the pictures still placeholders
    // keeping their bytes.
    void cancelWhileTheLayoutIsBuiltLeavesTheUnreadOut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int textCount = 40;
        QHash<QString, QByteArray> stored;
        {
            ImageCanvas source;
            QString spans;
            for (int i = 0; i < 400; ++i)
                spans += QStringLiteral("<b>%1</b> <i>w</i> ").arg(i);
            for (int t = 0; t < textCount; ++t) {
                auto *text = new MovableTextItem(QString());
                text->setHtmlFromOutside(QStringLiteral("<p>%1</p>").arg(spans));
                text->setPos(t * 30, 3000);
                source.addItemToScene(text);
            }
            for (int i = 0; i < 5; ++i) {
                QImage image(48, 32, QImage::Format_RGBA8888);
                image.fill(Qt::blue);
                auto *picture = new MovableImageItem(image);
                const QByteArray bytes = jpeg(QColor::fromHsv(i * 50, 200, 200), 48, 32);
                picture->setCachedImageData(bytes, QStringLiteral("jpg"));
                picture->setPos(i * 60, 0);
                source.addItemToScene(picture);
                stored.insert(uuidOf(picture), bytes);
            }
            QVERIFY(TvxFormat::save(path, &source, {}, nullptr));
        }
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        bool opening = true;
        bool cancelledWhileOpening = false;
        // Once the texts are being read: the pill counts them.
        QTimer turns;
        connect(&turns, &QTimer::timeout, &canvas, [&] {
            if (!pill->isVisible())
                return;
            cancelledWhileOpening = opening;
            canvas.cancelActiveLoadSession();
            turns.stop();
        });
        turns.start(0);
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        opening = false;
        turns.stop();
        QVERIFY(cancelledWhileOpening);
        QVERIFY(!canvas.activeLoadSession());
        QVERIFY(pill->isHidden());
        const int texts = int(itemsOf<MovableTextItem>(canvas).size());
        QCOMPARE(report.droppedRecords, textCount - texts);
        QVERIFY(texts < textCount);
        QVERIFY2(report.notes.join('\n').contains(QStringLiteral("cancelled")), qPrintable(report.notes.join('\n')));
        QVERIFY(report.cutShort); // said as a cancel, not as damage
        int kept = 0;
        for (const MovableImageItem *item : pictures(canvas)) {
            if (dynamic_cast<const MovableTextItem *>(item))
                continue;
            QCOMPARE(item->tiers().cachedImageData, stored.value(uuidOf(item)));
            ++kept;
        }
        QCOMPARE(kept, 5);
    }

    // While a table's text is counted and while its cells are read the
    // window runs its events: the work waits on a busy pool until an event
    // lets it go, and only then is the table put on the board, whole,
    // before the open returns.
    void tableCellsAreReadWhileTheWindowAnswers_data() { addTableWorkRows(); }
    void tableCellsAreReadWhileTheWindowAnswers()
    {
        QFETCH(bool, counting);
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        TvxSchema::ManifestParts parts;
        parts.tables.append(tableRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), 30, 40, {0, 0}));
        QVERIFY(writeRawBoard(path, parts, {}));
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        bool answeredWhileReading = false;
        TvxFormat::LoadReport report;
        // The pill shows once the layout is being built; on a board of one
        // table the next turn of the events comes while its cells are read.
        QVERIFY(loadWhilePoolHeld(path, canvas, tableWorkPool(counting), report, [&] {
            if (!pill->isVisible())
                return false;
            answeredWhileReading = itemsOf<TableItem>(canvas).empty();
            return true;
        }));
        QVERIFY(answeredWhileReading);
        QCOMPARE(report.droppedRecords, 0);
        const std::vector<TableItem *> tables = itemsOf<TableItem>(canvas);
        QCOMPARE(int(tables.size()), 1);
        QCOMPARE(tables.front()->cellPlainText(29, 39), QStringLiteral("29 39"));
        QVERIFY(tables.front()->rowHeight(29) >= TableItem::kDefaultRowHeight);
    }

    // A cancel while a table's text is counted or its cells are read gives
    // the reading up: that table and those after it are left out and the
    // report says so, while what was built before them stays.
    void cancelWhileATableIsReadLeavesTheTablesOut_data() { addTableWorkRows(); }
    void cancelWhileATableIsReadLeavesTheTablesOut()
    {
        QFETCH(bool, counting);
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        TvxSchema::ManifestParts parts;
        parts.shapes.append(placed(QJsonObject{{"type", 0}, {"rect", QJsonArray{0, 0, 80, 40}}},
                                   QUuid::createUuid().toString(QUuid::WithoutBraces), {300, 0}));
        for (int t = 0; t < 2; ++t) {
            parts.tables.append(
                tableRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), 30, 40, {0, t * 2000.0}));
        }
        QVERIFY(writeRawBoard(path, parts, {}));
        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        bool cancelledWhileOpening = false;
        TvxFormat::LoadReport report;
        QVERIFY(loadWhilePoolHeld(path, canvas, tableWorkPool(counting), report, [&] {
            if (!pill->isVisible())
                return false;
            cancelledWhileOpening = itemsOf<TableItem>(canvas).empty();
            canvas.cancelActiveLoadSession();
            return true;
        }));
        QVERIFY(cancelledWhileOpening);
        QVERIFY(itemsOf<TableItem>(canvas).empty());
        QCOMPARE(report.droppedRecords, 2);
        QVERIFY2(report.notes.join('\n').contains(QStringLiteral("cancelled")), qPrintable(report.notes.join('\n')));
        QVERIFY(report.cutShort); // said as a cancel, not as damage
        int shapes = 0;
        for (const MovableImageItem *item : pictures(canvas))
            shapes += item->isAnnotationItem() ? 1 : 0;
        QCOMPARE(shapes, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(5000));
        QVERIFY(pill->isHidden());
    }

    // A cancel while the board's description is still being read (before any
    // of it is on the board) gives the read up at once: the open fails as
    // cancelled, with no failure to tell, and the board on screen stays as
    // it was. The file opens whole afterwards.
    void cancelWhileTheDescriptionIsReadKeepsTheBoardOnScreen()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("first.tvx");
        const QString big = dir.filePath("big.tvx");
        TvxSchema::ManifestParts small;
        small.shapes.append(placed(QJsonObject{{"type", 0}, {"rect", QJsonArray{0, 0, 80, 40}}},
                                   QUuid::createUuid().toString(QUuid::WithoutBraces), {0, 0}));
        QVERIFY(writeRawBoard(first, small, {}));
        // A description long enough to read that the cancel comes first.
        TvxSchema::ManifestParts parts;
        parts.tables.append(tableRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), 400, 100, {0, 0}));
        QVERIFY(writeRawBoard(big, parts, {}));

        ImageCanvas canvas;
        canvas.show();
        QVERIFY(TvxFormat::loadProgressive(first, &canvas));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(5000));
        const QList<QGraphicsItem *> before = canvas.scene()->items();
        QCOMPARE(int(before.size()), 1);

        bool cancelledWhileReading = false;
        QTimer turns;
        connect(&turns, &QTimer::timeout, this, [&] {
            TvxLoadSession *session = canvas.activeLoadSession();
            if (!session || !session->isBuilding())
                return;
            cancelledWhileReading = itemsOf<TableItem>(canvas).empty();
            canvas.cancelActiveLoadSession();
            turns.stop();
        });
        turns.start(0);
        TvxFormat::LoadReport report;
        QVERIFY(!TvxFormat::loadProgressive(big, &canvas, &report));
        turns.stop();
        QVERIFY(cancelledWhileReading);
        QVERIFY2(report.cancelled, qPrintable(report.failure));
        QVERIFY(report.failure.isEmpty());
        QVERIFY(!canvas.activeLoadSession());
        QCOMPARE(canvas.scene()->items(), before);

        TvxFormat::LoadReport whole;
        QVERIFY(TvxFormat::loadProgressive(big, &canvas, &whole));
        QVERIFY(!whole.cancelled);
        const std::vector<TableItem *> tables = itemsOf<TableItem>(canvas);
        QCOMPARE(int(tables.size()), 1);
        QCOMPARE(tables.front()->cellPlainText(399, 99), QStringLiteral("399 99"));
    }

    // A cancel while the group records are sorted out does not wait for
    // them (a hostile board lists a hundred thousand): no group is made, the
    // pictures they hold stay on the board, and the report says so; the open
    // has ended when it returns.
    void cancelWhileTheGroupsAreSortedOutLeavesThemOut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        const auto id = [](int kind, int i) {
            return QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 10, QLatin1Char('0')).arg(i, 12, 10,
                                                                                                 QLatin1Char('0'));
        };
        TvxSchema::ManifestParts parts;
        for (int i = 0; i < 3; ++i) {
            parts.images.append(placed(
                QJsonObject{{"image_id", i + 1}, {"w", 48}, {"h", 32}, {"source_format", "jpg"}}, id(1, i),
                {i * 60.0, 0}));
        }
        // Two groups, one inside the other, holding the first two pictures.
        parts.groups.append(QJsonObject{{"uuid", id(2, 0)}, {"pos_x", 10}, {"pos_y", 10},
                                        {"member_uuids", QJsonArray{id(2, 1), id(1, 0)}}});
        parts.groups.append(QJsonObject{{"uuid", id(2, 1)}, {"pos_x", 5}, {"pos_y", 5},
                                        {"member_uuids", QJsonArray{id(1, 1)}}});
        QVERIFY(writeRawBoard(path, parts,
                              {{1, jpeg(Qt::red, 48, 32)}, {2, jpeg(Qt::green, 48, 32)}, {3, jpeg(Qt::blue, 48, 32)}}));

        ImageCanvas canvas;
        LoadingPill *pill = handPill(canvas);
        canvas.show();
        bool cancelledWhileOpening = false;
        TvxFormat::LoadReport report;
        // The groups are sorted out on the record pool, held busy until the
        // pill shows and the cancel is asked.
        QVERIFY(loadWhilePoolHeld(path, canvas, TvxFormat::LoadParts::recordReadingPool(), report, [&] {
            if (!pill->isVisible())
                return false;
            cancelledWhileOpening = itemsOf<GroupItem>(canvas).empty();
            canvas.cancelActiveLoadSession();
            return true;
        }));
        QVERIFY(cancelledWhileOpening);
        QVERIFY(itemsOf<GroupItem>(canvas).empty());
        int onBoard = 0;
        for (const MovableImageItem *item : pictures(canvas)) {
            QVERIFY(!item->parentItem());
            ++onBoard;
        }
        QCOMPARE(onBoard, 3);
        const QString notes = report.notes.join('\n');
        QVERIFY2(notes.contains(QStringLiteral("cancelled before 2 group(s) were made")), qPrintable(notes));
        QVERIFY(report.cutShort);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(5000));
        QVERIFY(pill->isHidden());
    }

    // A chain of groups nested far deeper than a board may hold opens with
    // the deepest levels dissolved into the last one kept, each item where
    // the chain showed it, and a note saying so; the board saved then opens
    // again as it was saved, without a note.
    void deepGroupChainOpensFlattened()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        constexpr int levels = 300;
        const int cap = TvxCodec::maxGroupDepth;
        // Uuids of a kind and a number.
        const QStringList kinds{"image", "text", "shape", "table", "group"};
        const auto id = [&kinds](const char *kind, int i) {
            return QStringLiteral("%1-0000-4000-8000-%2")
                .arg(kinds.indexOf(QLatin1String(kind)) + 1, 8, 10, QLatin1Char('0'))
                .arg(i, 12, 10, QLatin1Char('0'));
        };
        TvxSchema::ManifestParts parts;
        parts.viewState = TvxSchema::viewState(QPointF(0, 0), 1.0);
        parts.images.append(placed(QJsonObject{{"image_id", 1}, {"w", 48}, {"h", 32}, {"source_format", "jpg"}},
                                   id("image", 0), {5, 6}));
        parts.texts.append(placed(QJsonObject{{"text", "deep"}}, id("text", 0), {0, 40}));
        parts.texts.append(placed(QJsonObject{{"text", "kept level"}}, id("text", 1), {0, 80}));
        parts.texts.append(placed(QJsonObject{{"text", "outside"}}, id("text", 2), {900, 0}));
        parts.shapes.append(
            placed(QJsonObject{{"type", 0}, {"rect", QJsonArray{0, 0, 80, 40}}}, id("shape", 0), {100, 0}));
        parts.tables.append(tableRecord(id("table", 0), 2, 3, {200, 0}));
        for (int i = 0; i < levels; ++i) {
            QJsonArray members;
            if (i + 1 < levels)
                members.append(id("group", i + 1));
            else
                members = QJsonArray{id("image", 0), id("shape", 0), id("table", 0)};
            if (i == levels / 2)
                members.append(id("text", 0));
            if (i == cap - 1)
                members.append(id("text", 1));
            parts.groups.append(
                QJsonObject{{"uuid", id("group", i)}, {"pos_x", 3}, {"pos_y", 2}, {"member_uuids", members}});
        }
        QVERIFY(writeRawBoard(path, parts, {{1, jpeg(Qt::red, 48, 32)}}));

        // Where each item of the chain is on the board: its own place plus
        // that of every group above it.
        const QHash<QString, QPointF> expected{
            {id("image", 0), QPointF(5, 6) + levels * QPointF(3, 2)},
            {id("shape", 0), QPointF(100, 0) + levels * QPointF(3, 2)},
            {id("table", 0), QPointF(200, 0) + levels * QPointF(3, 2)},
            {id("text", 0), QPointF(0, 40) + (levels / 2 + 1) * QPointF(3, 2)},
            {id("text", 1), QPointF(0, 80) + cap * QPointF(3, 2)},
            {id("text", 2), QPointF(900, 0)},
        };
        const auto checkBoard = [&](ImageCanvas &canvas) {
            const std::vector<GroupItem *> groups = itemsOf<GroupItem>(canvas);
            QCOMPARE(int(groups.size()), cap);
            GroupItem *last = nullptr;
            for (GroupItem *group : groups) {
                if (group->uuid.toString(QUuid::WithoutBraces) == id("group", cap - 1))
                    last = group;
            }
            QVERIFY(last);
            const std::vector<MovableImageItem *> items = pictures(canvas);
            QCOMPARE(int(items.size()), int(expected.size()));
            for (const MovableImageItem *item : items) {
                const QString uuid = uuidOf(item);
                QVERIFY2(expected.contains(uuid), qPrintable(uuid));
                QCOMPARE(item->scenePos(), expected.value(uuid));
                QCOMPARE(item->parentItem(), uuid == id("text", 2) ? nullptr : static_cast<QGraphicsItem *>(last));
            }
        };

        ImageCanvas canvas;
        canvas.show();
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        QCOMPARE(report.droppedRecords, 0);
        QVERIFY(report.incomplete());
        QCOMPARE(report.notes.size(), 1);
        QVERIFY2(report.notes.constFirst().contains(QString::number(levels - cap)),
                 qPrintable(report.notes.join('\n')));
        checkBoard(canvas);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));
        // The flattened board is where undo starts, and steps on it undo back
        // to it: ungrouping the outermost group, undone and redone.
        QUndoStack *undo = canvas.undoStack();
        QCOMPARE(undo->count(), 0);
        for (GroupItem *group : itemsOf<GroupItem>(canvas)) {
            if (group->uuid.toString(QUuid::WithoutBraces) == id("group", 0))
                group->setSelected(true);
        }
        GroupOperations::ungroupSelected(canvas);
        QCOMPARE(undo->count(), 1);
        QCOMPARE(int(itemsOf<GroupItem>(canvas).size()), cap - 1);
        undo->undo();
        checkBoard(canvas);
        undo->redo();
        QCOMPARE(int(itemsOf<GroupItem>(canvas).size()), cap - 1);
        undo->undo();
        canvas.scene()->clearSelection();

        const QString saved = dir.filePath("saved.tvx");
        QVERIFY(TvxFormat::save(saved, &canvas, {}, nullptr));
        ImageCanvas reopened;
        reopened.show();
        TvxFormat::LoadReport again;
        QVERIFY(TvxFormat::loadProgressive(saved, &reopened, &again));
        QVERIFY2(!again.incomplete(), qPrintable(again.notes.join('\n')));
        checkBoard(reopened);
        QTRY_VERIFY_WITH_TIMEOUT(!reopened.activeLoadSession(), TestSupport::deadline(20000));
        const QString savedAgain = dir.filePath("saved-again.tvx");
        QVERIFY(TvxFormat::save(savedAgain, &reopened, {}, nullptr));
        for (const char *kind : {"items", "texts", "shapes", "tables", "groups"})
            QCOMPARE(storedRecords(savedAgain, kind), storedRecords(saved, kind));
    }

    // The group records are sorted out on the pool while the window runs its
    // events (a board may list a hundred thousand of them): the sorting
    // waits on a busy pool until an event lets it go, after the texts and
    // shapes are on the board and before any group is, and the groups then
    // arrive nested as stored before the open returns.
    void groupRecordsAreSortedWhileTheWindowAnswers()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        TvxSchema::ManifestParts parts;
        const QString text = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString shape = QUuid::createUuid().toString(QUuid::WithoutBraces);
        parts.texts.append(placed(QJsonObject{{"text", "inside"}}, text, {0, 0}));
        parts.shapes.append(placed(QJsonObject{{"type", 0}, {"rect", QJsonArray{0, 0, 80, 40}}}, shape, {100, 0}));
        constexpr int levels = 3;
        QStringList groupIds;
        for (int i = 0; i < levels; ++i)
            groupIds << QUuid::createUuid().toString(QUuid::WithoutBraces);
        for (int i = 0; i < levels; ++i) {
            const QJsonArray members = i + 1 < levels ? QJsonArray{groupIds.at(i + 1)} : QJsonArray{text, shape};
            parts.groups.append(QJsonObject{{"uuid", groupIds.at(i)}, {"member_uuids", members}});
        }
        QVERIFY(writeRawBoard(path, parts, {}));
        ImageCanvas canvas;
        canvas.show();
        bool answeredWhileSorting = false;
        TvxFormat::LoadReport report;
        QVERIFY(loadWhilePoolHeld(path, canvas, TvxFormat::LoadParts::recordReadingPool(), report, [&] {
            if (pictures(canvas).size() != 2)
                return false;
            answeredWhileSorting = itemsOf<GroupItem>(canvas).empty();
            return true;
        }));
        QVERIFY(answeredWhileSorting);
        QVERIFY2(!report.incomplete(), qPrintable(report.notes.join('\n')));
        const std::vector<GroupItem *> groups = itemsOf<GroupItem>(canvas);
        QCOMPARE(int(groups.size()), levels);
        for (const MovableImageItem *item : pictures(canvas)) {
            int depth = 0;
            for (const QGraphicsItem *parent = item->parentItem(); parent; parent = parent->parentItem())
                ++depth;
            QCOMPARE(depth, levels);
        }
    }

    // A board whose picture table is gone opens without its pictures, and
    // the report says why they are missing.
    void missingPictureTableCostsOnlyThePictures()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        QVERIFY(!writeBoardFile(path, 3).isEmpty());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("break"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("ALTER TABLE images RENAME TO gone"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("break"));
        ImageCanvas canvas;
        canvas.show();
        auto *kept = new MovableImageItem(QImage(8, 8, QImage::Format_RGBA8888));
        canvas.addItemToScene(kept);
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::loadProgressive(path, &canvas, &report));
        QCOMPARE(int(pictures(canvas).size()), 0);
        QCOMPARE(report.droppedRecords, 3);
        QVERIFY2(report.notes.contains(
                     QStringLiteral("The file holds no stored pictures (its table of pictures is missing).")),
                 qPrintable(report.notes.join('\n')));
        QVERIFY(!canvas.activeLoadSession());
    }
};

TAVOLIX_TEST_MAIN(tst_TvxLoadSession)
#include "tst_tvxloadsession.moc"
