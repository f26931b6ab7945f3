// Loading board files into a live canvas: what the canvas makes of the loaded
// items, and how the load reports progress and draws.
#include "annotate/customcolorstore.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

class TestHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

MovableImageItem *picture(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    return new MovableImageItem(image);
}

// A board of `pictures` copies of one small picture in a grid, a group
// holding the first two, and the given stored view.
bool writeBoardFile(const QString &path, int pictures, QPointF center, double zoom)
{
    TestHost host;
    QGraphicsScene scene;
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < pictures; ++i) {
        MovableImageItem *item = picture(16, 12, QColor::fromHsv(i % 360, 200, 200));
        item->setPos((i % 40) * 20, (i / 40) * 20);
        scene.addItem(item);
        items.push_back(item);
    }
    auto *group = new GroupItem(&host);
    scene.addItem(group);
    group->addItem(items[0]);
    group->addItem(items[1]);
    group->refreshBounds();
    TvxFormat::SaveSource source;
    source.scene = &scene;
    source.groups.append(group);
    source.viewCenter = center;
    source.zoom = zoom;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// Runs statements on the board file as another program would.
void runSql(const QString &path, const QStringList &statements, const QByteArray &bound = {})
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.prepare(statement), qPrintable(statement));
            if (statement.contains(QLatin1Char('?')))
                query.addBindValue(bound);
            QVERIFY2(query.exec(), qPrintable(statement));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
}

// The rows of a table as the file holds them, one list of columns a row.
QList<QVariantList> rowsOf(const QString &path, const QString &select)
{
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(select)) {
                while (query.next()) {
                    QVariantList row;
                    for (int c = 0; c < query.record().count(); ++c)
                        row.append(query.value(c));
                    rows.append(row);
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    return rows;
}

// Opens the board as File > Open does and waits until its pictures are in.
bool openBoard(ImageCanvas &canvas, const QString &path, TvxFormat::LoadReport &report)
{
    report = TvxFormat::LoadReport();
    if (!TvxFormat::loadProgressive(path, &canvas, &report))
        return false;
    QSignalSpy finished(canvas.activeLoadSession(), &TvxLoadSession::finished);
    if (TvxLoadSession *session = canvas.activeLoadSession()) {
        QObject::connect(session, &TvxLoadSession::finished, session,
                         [session, &report] { report.notes += session->pictureNotes(); });
        if (!finished.wait(30000))
            return false;
    }
    return true;
}

ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class tst_TvxFormatCanvas : public QObject
{
    Q_OBJECT

private slots:
    // The stamp a load keeps tells whether the file holds another saved
    // state since, by what it holds: a save of this board does not count, a
    // write by anyone else does, and a file that is gone does not. A board
    // brought back from its backup is weighed against the state the backup
    // started from.
    void changeOnDiskIsAChangeOfTheLoadedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        const QString backup = dir.filePath(QStringLiteral("board_autoback.tvx"));
        QVERIFY(writeBoardFile(path, 2, QPointF(), 1.0));
        QVERIFY(writeBoardFile(backup, 3, QPointF(), 1.0));
        ImageCanvas canvas;
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        QCOMPARE(TvxFormat::stateOfStamp(canvas.boardFileStamp()), TvxFormat::boardState(path));
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        const QString saved = TvxFormat::boardState(path);

        QVERIFY(writeBoardFile(path, 4, QPointF(), 1.0));
        QVERIFY(TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));

        ImageCanvas recovered;
        QVERIFY(TvxFormat::load(backup, &recovered, {}));
        const QString now = TvxFormat::boardState(path);
        QVERIFY(!TvxFormat::changedOnDiskSince(path, TvxFormat::recoveredBoardStamp(path, now)));
        QVERIFY(TvxFormat::changedOnDiskSince(path, TvxFormat::recoveredBoardStamp(path, saved)));
        QVERIFY(TvxFormat::changedOnDiskSince(path, TvxFormat::recoveredBoardStamp(path, QString())));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, QString()));
        QVERIFY(QFile::remove(path));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, TvxFormat::recoveredBoardStamp(path, QString())));
    }

    void changeKeepingTheSaveTokenIsAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("manifest rewritten by a JSON tool, token kept") << QStringLiteral("manifest");
        QTest::newRow("one picture's bytes replaced") << QStringLiteral("picture");
        QTest::newRow("picture replaced in write-ahead mode") << QStringLiteral("wal");
    }

    // Another program changes what the file holds and leaves the manifest's
    // save token as it was (a JSON tool moving every item, the sqlite3
    // shell replacing one picture's bytes, also in write-ahead mode, where
    // the file's change counter stands still): the loaded board's stamp and
    // the state a backup records no longer match the file. A save of this
    // board, in place, leaves its own stamp matching.
    void changeKeepingTheSaveTokenIsAChange()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoardFile(path, 3, QPointF(), 1.0));
        ImageCanvas canvas;
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        const QString stamp = canvas.boardFileStamp();
        const QString basis = TvxFormat::stateOfStamp(stamp);
        QCOMPARE(TvxFormat::boardState(path), basis);
        const QString token = rowsOf(path, QStringLiteral("SELECT json_extract(data, '$.save_id') FROM manifest"))
                                  .value(0)
                                  .value(0)
                                  .toString();
        QVERIFY(!token.isEmpty());

        if (change == QLatin1String("manifest")) {
            QJsonObject manifest =
                QJsonDocument::fromJson(rowsOf(path, QStringLiteral("SELECT data FROM manifest WHERE id = 1"))
                                            .value(0)
                                            .value(0)
                                            .toByteArray())
                    .object();
            QJsonArray items = manifest.value(QLatin1String("items")).toArray();
            for (qsizetype i = 0; i < items.size(); ++i) {
                QJsonObject record = items.at(i).toObject();
                record.insert(QLatin1String("y"), record.value(QLatin1String("y")).toDouble() + 7);
                items[i] = record;
            }
            manifest.insert(QLatin1String("items"), items);
            // QJsonDocument writes the keys in its own order: the token is
            // kept, no longer first.
            runSql(path, {QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1")},
                   QJsonDocument(manifest).toJson(QJsonDocument::Compact));
        } else {
            QImage other(16, 12, QImage::Format_RGBA8888);
            other.fill(Qt::magenta);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(other.save(&buffer, "PNG"));
            QStringList statements;
            if (change == QLatin1String("wal"))
                statements << QStringLiteral("PRAGMA journal_mode = WAL");
            statements << QStringLiteral("UPDATE images SET image_data = ? WHERE id = 0");
            runSql(path, statements, png);
        }
        QCOMPARE(rowsOf(path, QStringLiteral("SELECT json_extract(data, '$.save_id') FROM manifest"))
                     .value(0)
                     .value(0)
                     .toString(),
                 token);
        QVERIFY(TvxFormat::boardState(path) != basis);
        QVERIFY(TvxFormat::changedOnDiskSince(path, stamp));
        QVERIFY(TvxFormat::changedOnDiskSince(path, TvxFormat::recoveredBoardStamp(path, basis)));

        // A save here writes the board anew (the stamp no longer holds) and
        // knows the file again.
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        QCOMPARE(TvxFormat::stateOfStamp(canvas.boardFileStamp()), TvxFormat::boardState(path));
        // ...also once an incremental save has changed it in place.
        for (QGraphicsItem *item : canvas.scene()->items()) {
            if (qgraphicsitem_cast<MovableImageItem *>(item))
                item->moveBy(1, 0);
        }
        const QString before = TvxFormat::boardState(path);
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QVERIFY(TvxFormat::boardState(path) != before);
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
    }

    // A board of an older version names no saved state: it is known by its
    // whole description, so a change of any of it is seen, and its first
    // save here gives it a token of its own.
    void boardWithoutAStateTokenIsKnownByItsDescription()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoardFile(path, 3, QPointF(), 1.0));
        runSql(path, {QStringLiteral("UPDATE manifest SET data = json_remove(data, '$.save_id')")});
        const QString old = TvxFormat::boardState(path);
        QVERIFY(old.startsWith(QStringLiteral("text:")));
        QCOMPARE(TvxFormat::boardState(path), old);
        ImageCanvas canvas;
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        QCOMPARE(TvxFormat::stateOfStamp(canvas.boardFileStamp()), old);
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));

        // Another program moves the view and nothing else.
        runSql(path, {QStringLiteral("UPDATE manifest SET data = json_set(data, '$.view_state.zoom', 3.5)")});
        QVERIFY(TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));

        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QVERIFY(TvxFormat::boardState(path).startsWith(QStringLiteral("save:")));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        QCOMPARE(int(rowsOf(path, QStringLiteral("SELECT id FROM images")).size()), 3);
    }

    // Another program that puts another board into the file in place and
    // sets the file's time back (cp -p, a restore) leaves the file's place,
    // size and time as they were: the change is still seen, and the next
    // save writes the whole board anew.
    void rewriteKeepingTheTimeStampIsAChange()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        const QString other = dir.filePath(QStringLiteral("other.tvx"));
        QVERIFY(writeBoardFile(path, 3, QPointF(), 1.0));
        QVERIFY(writeBoardFile(other, 3, QPointF(5, 5), 1.0));
        ImageCanvas canvas;
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

        QFile source(other);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray theirs = source.readAll();
        QCOMPARE(qint64(theirs.size()), qint64(before.st_size));
        {
            QFile target(path);
            QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(target.write(theirs), qint64(theirs.size()));
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        QVERIFY(TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        QVERIFY(TvxFormat::boardFileStamp(path) != canvas.boardFileStamp());
    }

    // The document palette is the board's: saved with it, emptied with it,
    // and back after the load.
    void paletteTravelsWithTheBoard()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        ImageCanvas canvas;
        CustomColorStore::clearDocumentPalette();
        CustomColorStore::appendPaletteColor(QColor(0x77, 0xbb, 0xff));
        CustomColorStore::appendPaletteColor(QColor(1, 2, 3, 4));
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        canvas.clearCanvas();
        QVERIFY(CustomColorStore::documentPalette().isEmpty());
        CustomColorStore::appendPaletteColor(Qt::red);
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        QCOMPARE(CustomColorStore::documentPalette(), (QList<QColor>{QColor(0x77, 0xbb, 0xff), QColor(1, 2, 3, 4)}));
        canvas.clearCanvas();
    }

    void lockedCanvasLoadsLockedGroups()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoardFile(path, 3, QPointF(0, 0), 1.0));
        ImageCanvas canvas;
        canvas.resize(640, 480);
        canvas.show();
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.isReadOnly());
        QVERIFY(TvxFormat::load(path, &canvas, {}));

        const std::vector<GroupItem *> groups = canvas.sceneGroups();
        QCOMPARE(groups.size(), size_t(1));
        GroupItem *group = groups.front();
        QVERIFY(!(group->flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(!(group->flags() & QGraphicsItem::ItemIsSelectable));
        for (MovableImageItem *member : group->items())
            QVERIFY(!(member->flags() & QGraphicsItem::ItemIsMovable));

        // Unlocking frees the loaded group like any other.
        canvas.toggleCanvasLockAction();
        QVERIFY(group->flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(group->flags() & QGraphicsItem::ItemIsSelectable);
    }

    // The window's progress callback processes events. A load must call it
    // only now and then, draw nothing while items are being built, and build
    // them at the stored zoom.
    void loadReportsSparselyAndDrawsOnlyTheBuiltBoard()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        constexpr int pictures = 600;
        QVERIFY(writeBoardFile(path, pictures, QPointF(300, 100), 2.0));

        ImageCanvas canvas;
        canvas.resize(640, 480);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));

        int framesWhileBuilding = 0;
        bool building = false;
        connect(canvas.rhiViewport(), &RhiViewport::frameRendered, this, [&] {
            if (building)
                ++framesWhileBuilding;
        });
        int buildingReports = 0;
        double zoomWhileBuilding = -1.0;
        QElapsedTimer clock;
        clock.start();
        const bool loaded = TvxFormat::load(path, &canvas, [&](LoadPhase phase, int done, int total) {
            if (phase == LoadPhase::Building && done > 0) {
                building = true;
                ++buildingReports;
                if (zoomWhileBuilding < 0)
                    zoomWhileBuilding = canvas.transform().m11();
                QVERIFY(done <= total);
            } else if (phase == LoadPhase::WaitingForFrame) {
                building = false;
            }
            QCoreApplication::processEvents();
        });
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY(loaded);
        QCOMPARE(canvas.scene()->items().size(), pictures + 1);
        // At most one report a tenth of a second, besides the last one.
        QVERIFY2(buildingReports <= 2 + elapsedMs / 100,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(buildingReports).arg(elapsedMs)));
        QCOMPARE(framesWhileBuilding, 0);
        QCOMPARE(zoomWhileBuilding, 2.0);
        QCOMPARE(canvas.transform().m11(), 2.0);
        // The stored centre is shown once the board is in.
        const QPointF center = canvas.mapToScene(canvas.viewport()->rect().center());
        QVERIFY2(std::abs(center.x() - 300) < 2 && std::abs(center.y() - 100) < 2,
                 qPrintable(QStringLiteral("%1, %2").arg(center.x()).arg(center.y())));
        // The view draws again once the load is done.
        QSignalSpy frames(canvas.rhiViewport(), &RhiViewport::frameRendered);
        canvas.rhiViewport()->update();
        QVERIFY(frames.wait(5000));
    }

    void aSaveOverSeveralDescriptionsLeavesOne_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("opened"); // what the open says of the descriptions
        QTest::newRow("a second row") << QStringList{"INSERT INTO manifest SELECT 2, data FROM manifest"}
                                      << "The file holds 2 board descriptions; the first readable one was opened.";
        // Written by another tool, whose table does not keep ids apart.
        QTest::newRow("two rows of id 1") << QStringList{
            "ALTER TABLE manifest RENAME TO old", "CREATE TABLE manifest (id INTEGER, data TEXT NOT NULL)",
            "INSERT INTO manifest SELECT * FROM old", "INSERT INTO manifest SELECT * FROM old",
            "DROP TABLE old"} << "The file holds 2 board descriptions; the first readable one was opened.";
        QTest::newRow("the board in the second row")
            << QStringList{"INSERT INTO manifest SELECT 2, data FROM manifest",
                           "UPDATE manifest SET data = '{\"version\":13,\"items\":[]}' WHERE id = 1"}
            << "The file holds 2 board descriptions; the first one that holds items was opened.";
    }

    // A board file holding more than one description is opened with a
    // notice; saving over it (Ctrl+S, then Replace) leaves the one board on
    // screen in the file, so that the next open has nothing to say of it.
    void aSaveOverSeveralDescriptionsLeavesOne()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, opened);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoardFile(path, 3, QPointF(), 1.0));
        runSql(path, statements);
        QCOMPARE(rowsOf(path, "SELECT id FROM manifest").size(), 2);

        ImageCanvas canvas;
        TvxFormat::LoadReport report;
        QVERIFY2(openBoard(canvas, path, report), qPrintable(report.failure));
        QVERIFY2(report.notes.contains(opened), qPrintable(report.notes.join('\n')));
        QCOMPARE(canvas.scene()->items().size(), 4);
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));

        QCOMPARE(rowsOf(path, "SELECT id FROM manifest"), (QList<QVariantList>{{1}}));
        // No picture row is left that the description does not show.
        QCOMPARE(rowsOf(path, "SELECT id FROM images ORDER BY id"), (QList<QVariantList>{{0}, {1}, {2}}));
        ImageCanvas reopened;
        QVERIFY2(openBoard(reopened, path, report), qPrintable(report.failure));
        QVERIFY2(!report.incomplete(), qPrintable(report.notes.join('\n')));
        QCOMPARE(reopened.scene()->items().size(), 4);
        // And the next save has nothing to replace.
        const ino_t file = inodeOf(path);
        QVERIFY(TvxFormat::save(path, &reopened, {}, nullptr));
        QCOMPARE(inodeOf(path), file);
    }

    void dataThatIsNoPictureIsSavedAsSuch_data()
    {
        QTest::addColumn<QString>("target"); // the setting "imageSaveFormat"
        QTest::newRow("source") << "source";
        QTest::newRow("png") << "png";
    }

    // Stored data that is no picture, opened and saved in place, is written
    // under the name of no picture format, in its row and in its record,
    // with its bytes as they were.
    void dataThatIsNoPictureIsSavedAsSuch()
    {
        QFETCH(QString, target);
        QSettings().setValue(QStringLiteral("imageSaveFormat"), target);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoardFile(path, 2, QPointF(), 1.0));
        const QByteArray garbage = QByteArray("A shopping list pasted here, not a picture. ").repeated(30);
        runSql(path, {"UPDATE images SET image_data = ? WHERE id = 0"}, garbage);

        ImageCanvas canvas;
        TvxFormat::LoadReport report;
        QVERIFY2(openBoard(canvas, path, report), qPrintable(report.failure));
        const QString note =
            QStringLiteral("Picture 1: its stored data is not a picture; it is shown as an empty box.");
        QVERIFY2(report.notes.contains(note), qPrintable(report.notes.join('\n')));
        const ino_t file = inodeOf(path);
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QCOMPARE(inodeOf(path), file); // saved in place

        const QList<QVariantList> rows = rowsOf(path, "SELECT image_data, format FROM images WHERE id = 0");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][0].toByteArray(), garbage);
        QCOMPARE(rows[0][1].toString(), QStringLiteral("bin"));
        const QJsonArray records =
            QJsonDocument::fromJson(rowsOf(path, "SELECT data FROM manifest").value(0).value(0).toString().toUtf8())
                .object()
                .value("items")
                .toArray();
        QCOMPARE(records.size(), 2);
        for (const QJsonValue &record : records) {
            const bool box = record.toObject().value("image_id").toInt() == 0;
            QCOMPARE(record.toObject().value("source_format").toString(),
                     box ? QStringLiteral("bin") : QStringLiteral("png"));
        }

        // Opened again, it is the same empty box, named the same way.
        ImageCanvas reopened;
        QVERIFY2(openBoard(reopened, path, report), qPrintable(report.failure));
        QVERIFY2(report.notes.contains(note), qPrintable(report.notes.join('\n')));
        QSettings().remove(QStringLiteral("imageSaveFormat"));
    }
};

TAVOLIX_TEST_MAIN(tst_TvxFormatCanvas)
#include "tst_tvxformatcanvas.moc"
