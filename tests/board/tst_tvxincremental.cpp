// Saving a board into the file it came from: only what changed is written,
// in one transaction that either lands whole or leaves the file as it was.
#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QBuffer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

QImage filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture as an import makes it: pixels with their encoded source bytes.
MovableImageItem *picture(QColor color, const char *format = "jpg")
{
    const QImage image = filled(24, 16, color);
    auto *item = new MovableImageItem(image);
    item->setCachedImageData(encode(image, format), QString::fromLatin1(format));
    return item;
}

// A new picture state as an edit leaves it: new pixels, no source bytes,
// marked as changed since the last save.
void editPixels(MovableImageItem *item, QColor color)
{
    item->setSourceImage(filled(item->tiers().sourceSize.width(), item->tiers().sourceSize.height(), color));
    item->setCachedImageData(QByteArray(), QString());
    item->markPixelsChanged();
}

struct Board
{
    QGraphicsScene scene;
    TvxFormat::SaveSource source()
    {
        TvxFormat::SaveSource s;
        s.scene = &scene;
        return s;
    }
    MovableImageItem *add(MovableImageItem *item, QPointF pos)
    {
        item->setPos(pos);
        scene.addItem(item);
        return item;
    }
};

// Runs fn on a connection to the board file.
template<typename Fn>
void withDatabase(const QString &path, Fn fn)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        fn(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
}

// Every row statement on the picture tables from now on is logged in the
// file itself (a full save, which writes a new file, loses the log).
void logRowStatements(const QString &path)
{
    withDatabase(path, [](QSqlDatabase &db) {
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE row_log (op TEXT, tbl TEXT, id INTEGER)"));
        for (const char *table : {"images", "gifs"}) {
            const QString t = QString::fromLatin1(table);
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER log_i_%1 AFTER INSERT ON %1 BEGIN INSERT INTO row_log "
                                          "VALUES ('insert', '%1', new.id); END")
                               .arg(t)));
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER log_u_%1 AFTER UPDATE ON %1 BEGIN INSERT INTO row_log "
                                          "VALUES ('update', '%1', old.id); END")
                               .arg(t)));
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER log_d_%1 AFTER DELETE ON %1 BEGIN INSERT INTO row_log "
                                          "VALUES ('delete', '%1', old.id); END")
                               .arg(t)));
        }
    });
}

// The logged statements as "op tbl id", or ["no log"] when the file has none.
QStringList rowLog(const QString &path)
{
    QStringList log;
    withDatabase(path, [&log](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec("SELECT op, tbl, id FROM row_log ORDER BY rowid")) {
            log << QStringLiteral("no log");
            return;
        }
        while (q.next())
            log << QStringLiteral("%1 %2 %3").arg(q.value(0).toString(), q.value(1).toString()).arg(q.value(2).toInt());
    });
    return log;
}

void clearRowLog(const QString &path)
{
    withDatabase(path, [](QSqlDatabase &db) { QSqlQuery(db).exec("DELETE FROM row_log"); });
}

// A board saved in full into a folder of its own; from then on every row
// statement on its picture tables is logged in the file.
struct SavedBoard : Board
{
    QTemporaryDir dir;
    const QString path = dir.filePath("board.tvx");
    bool saveFull()
    {
        if (!TvxFormat::writeBoard(path, source(), {}, nullptr))
            return false;
        logRowStatements(path);
        return !QTest::currentTestFailed();
    }
    bool saveInPlace(TvxFormat::SaveError *error = nullptr)
    {
        return TvxFormat::writeBoardIncremental(path, source(), {}, error);
    }
    QStringList log() const { return rowLog(path); }
};

QJsonObject manifestOf(const QString &path)
{
    QJsonObject manifest;
    withDatabase(path, [&manifest](QSqlDatabase &db) {
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT data FROM manifest WHERE id = 1"));
        QVERIFY(q.next());
        manifest = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
    });
    return manifest;
}

// uuid -> stored image id of every picture record.
QHash<QString, int> imageIds(const QString &path)
{
    QHash<QString, int> ids;
    for (const QJsonValue &v : manifestOf(path).value("items").toArray())
        ids.insert(v.toObject().value("uuid").toString(), v.toObject().value("image_id").toInt());
    return ids;
}

QString uuidOf(const MovableImageItem *item)
{
    return item->uuid.toString(QUuid::WithoutBraces);
}

// uuid -> stored record of every text.
QHash<QString, QJsonObject> textRecords(const QString &path)
{
    QHash<QString, QJsonObject> records;
    for (const QJsonValue &v : manifestOf(path).value("texts").toArray())
        records.insert(v.toObject().value("uuid").toString(), v.toObject());
    return records;
}

// The board read back from the file into a fresh scene.
struct Reloaded
{
    QGraphicsScene scene;
    QHash<QString, MovableImageItem *> byUuid;
    bool read(const QString &path)
    {
        TvxFormat::LoadTarget target;
        target.scene = &scene;
        if (!TvxFormat::readBoard(path, target, {}))
            return false;
        for (QGraphicsItem *item : scene.items()) {
            if (auto *picture = dynamic_cast<MovableImageItem *>(item))
                byUuid.insert(uuidOf(picture), picture);
        }
        return true;
    }
};

} // namespace

class tst_TvxIncremental : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().remove(QStringLiteral("imageSaveFormat")); }

    // Moving a picture rewrites the manifest and no picture row; saving
    // again without changes runs no row statement either.
    void movedPictureKeepsEveryRow()
    {
        SavedBoard board;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 4; ++i)
            items.push_back(board.add(picture(QColor::fromHsv(i * 60, 200, 200)), QPointF(i * 30, 0)));
        QVERIFY(board.saveFull());
        const QHash<QString, int> idsBefore = imageIds(board.path);

        items[2]->setPos(500, 400);
        QVERIFY(board.saveInPlace());
        QCOMPARE(board.log(), QStringList());
        QCOMPARE(imageIds(board.path), idsBefore);
        QVERIFY(board.saveInPlace());
        QCOMPARE(board.log(), QStringList());

        Reloaded reloaded;
        QVERIFY(reloaded.read(board.path));
        QCOMPARE(reloaded.byUuid.size(), 4);
        for (const MovableImageItem *item : items) {
            const MovableImageItem *back = reloaded.byUuid.value(uuidOf(item));
            QVERIFY(back);
            QCOMPARE(back->pos(), item->pos());
            QCOMPARE(back->tiers().cachedImageData, item->tiers().cachedImageData);
        }
    }

    // Texts live in the manifest alone: moving one and editing another's
    // content changes just their records and no picture row, and the board
    // reads back as it is on screen.
    void movedAndEditedTextsChangeOnlyTheirRecords()
    {
        SavedBoard board;
        MovableImageItem *photo = board.add(picture(Qt::red), {0, 0});
        std::vector<MovableTextItem *> texts;
        for (int i = 0; i < 3; ++i)
            texts.push_back(static_cast<MovableTextItem *>(
                board.add(new MovableTextItem(QStringLiteral("note %1").arg(i)), QPointF(i * 100, 200))));
        QVERIFY(board.saveFull());
        const QHash<QString, QJsonObject> before = textRecords(board.path);
        QCOMPARE(before.size(), 3);

        MovableTextItem *moved = texts[0];
        MovableTextItem *untouched = texts[1];
        MovableTextItem *edited = texts[2];
        moved->setPos(640, 480);
        edited->setText(QStringLiteral("rewritten"));
        QVERIFY(board.saveInPlace());
        QCOMPARE(board.log(), QStringList());

        const QHash<QString, QJsonObject> after = textRecords(board.path);
        QCOMPARE(after.size(), 3);
        QCOMPARE(after.value(uuidOf(untouched)), before.value(uuidOf(untouched)));
        QJsonObject movedRecord = after.value(uuidOf(moved));
        QCOMPARE(movedRecord.value("x").toDouble(), 640.0);
        QCOMPARE(movedRecord.value("y").toDouble(), 480.0);
        movedRecord.insert("x", before.value(uuidOf(moved)).value("x"));
        movedRecord.insert("y", before.value(uuidOf(moved)).value("y"));
        QCOMPARE(movedRecord, before.value(uuidOf(moved)));
        const QJsonObject editedRecord = after.value(uuidOf(edited));
        QCOMPARE(editedRecord.value("text").toString(), QStringLiteral("rewritten"));
        QCOMPARE(editedRecord.value("x"), before.value(uuidOf(edited)).value("x"));
        QCOMPARE(editedRecord.value("y"), before.value(uuidOf(edited)).value("y"));

        Reloaded reloaded;
        QVERIFY(reloaded.read(board.path));
        QCOMPARE(reloaded.byUuid.size(), 4);
        QCOMPARE(reloaded.byUuid.value(uuidOf(photo))->tiers().cachedImageData, photo->tiers().cachedImageData);
        for (const MovableTextItem *text : texts) {
            const auto *back = dynamic_cast<const MovableTextItem *>(reloaded.byUuid.value(uuidOf(text)));
            QVERIFY(back);
            QCOMPARE(back->pos(), text->pos());
            QCOMPARE(back->plainText(), text->plainText());
        }
    }

    // An edited picture is rewritten under its id, a new one gets the next
    // id above the highest stored one, and a removed one's row goes.
    void editedAddedAndRemovedPictures()
    {
        SavedBoard board;
        MovableImageItem *kept = board.add(picture(Qt::red), {0, 0});
        MovableImageItem *edited = board.add(picture(Qt::green), {30, 0});
        MovableImageItem *removed = board.add(picture(Qt::blue), {60, 0});
        QVERIFY(board.saveFull());
        const QString &path = board.path;
        const QHash<QString, int> ids = imageIds(path);

        editPixels(edited, Qt::yellow);
        const QString removedUuid = uuidOf(removed);
        board.scene.removeItem(removed);
        delete removed;
        MovableImageItem *added = board.add(picture(Qt::magenta, "png"), {90, 0});
        TvxFormat::SaveError error;
        QVERIFY(board.saveInPlace(&error));
        QCOMPARE(error.code, int(TvxFormat::NoError));
        QStringList log = board.log();
        log.sort();
        QStringList expected{QStringLiteral("delete images 2"), QStringLiteral("insert images 3"),
                             QStringLiteral("update images %1").arg(ids.value(uuidOf(edited)))};
        expected.sort();
        QCOMPARE(log, expected);
        QVERIFY(!edited->changedSinceSave());
        const QHash<QString, int> after = imageIds(path);
        QCOMPARE(after.value(uuidOf(kept)), ids.value(uuidOf(kept)));
        QCOMPARE(after.value(uuidOf(added)), 3);
        withDatabase(path, [](QSqlDatabase &db) {
            QSqlQuery q(db);
            QVERIFY(q.exec("PRAGMA integrity_check") && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
            QVERIFY(q.exec("SELECT id FROM images ORDER BY id"));
            QList<int> rows;
            while (q.next())
                rows << q.value(0).toInt();
            QCOMPARE(rows, (QList<int>{0, 1, 3}));
        });

        Reloaded reloaded;
        QVERIFY(reloaded.read(path));
        QCOMPARE(reloaded.byUuid.size(), 3);
        QVERIFY(!reloaded.byUuid.contains(removedUuid));
        QVERIFY(reloaded.byUuid.contains(uuidOf(kept)));
        QCOMPARE(reloaded.byUuid.value(uuidOf(edited))->tiers().displayImage.pixelColor(3, 3), QColor(Qt::yellow));
        QCOMPARE(reloaded.byUuid.value(uuidOf(added))->tiers().displayImage.pixelColor(3, 3), QColor(Qt::magenta));
    }

    // Two records that share one stored row: editing one must not change
    // what the other shows, and the row stays while the other uses it.
    void sharedRowIsNeverRewrittenInPlace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        Board board;
        MovableImageItem *first = board.add(picture(Qt::red, "png"), {0, 0});
        MovableImageItem *second = board.add(picture(Qt::red, "png"), {30, 0});
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        // The second record shows the first one's row.
        withDatabase(path, [](QSqlDatabase &db) {
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT data FROM manifest WHERE id = 1") && q.next());
            QJsonObject manifest = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
            QJsonArray items = manifest.value("items").toArray();
            QJsonObject record = items.at(1).toObject();
            record.insert("image_id", 0);
            items.replace(1, record);
            manifest.insert("items", items);
            q.prepare("UPDATE manifest SET data = ? WHERE id = 1");
            q.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            QVERIFY(q.exec());
            QVERIFY(q.exec("DELETE FROM images WHERE id = 1"));
        });

        editPixels(second, Qt::green);
        QVERIFY(TvxFormat::writeBoardIncremental(path, board.source(), {}, nullptr));
        Reloaded reloaded;
        QVERIFY(reloaded.read(path));
        QCOMPARE(reloaded.byUuid.value(uuidOf(first))->tiers().displayImage.pixelColor(3, 3), QColor(Qt::red));
        QCOMPARE(reloaded.byUuid.value(uuidOf(second))->tiers().displayImage.pixelColor(3, 3), QColor(Qt::green));
    }

    // A picture whose stored format differs from the target format is
    // rewritten; one already in it keeps its row. Back to "source", every
    // unflagged picture keeps its row whatever its format.
    void formatChangeRewritesOnlyOtherFormats()
    {
        SavedBoard board;
        MovableImageItem *jpeg = board.add(picture(Qt::red, "jpg"), {0, 0});
        board.add(picture(Qt::blue, "png"), {30, 0});
        QVERIFY(board.saveFull());
        const QHash<QString, int> ids = imageIds(board.path);

        QSettings().setValue(QStringLiteral("imageSaveFormat"), QStringLiteral("png"));
        QVERIFY(board.saveInPlace());
        QCOMPARE(board.log(), QStringList{QStringLiteral("update images %1").arg(ids.value(uuidOf(jpeg)))});
        for (const QJsonValue &v : manifestOf(board.path).value("items").toArray())
            QCOMPARE(v.toObject().value("source_format").toString(), QStringLiteral("png"));

        clearRowLog(board.path);
        QSettings().setValue(QStringLiteral("imageSaveFormat"), QStringLiteral("source"));
        QVERIFY(board.saveInPlace());
        QCOMPARE(board.log(), QStringList());
    }

    // An edited animation gets a new row and its old one goes; a copy with
    // the uuid of a stored picture but lower in the stack gets a new row.
    void animationsAndDuplicateUuids()
    {
        SavedBoard board;
        auto *animated = new AnimatedImageItem(Fixtures::gif(8, 8, 3));
        board.add(animated, {0, 0});
        MovableImageItem *original = board.add(picture(Qt::red), {30, 0});
        QVERIFY(board.saveFull());

        animated->markPixelsChanged();
        MovableImageItem *copy = board.add(picture(Qt::green), {60, 0});
        copy->uuid = original->uuid;
        copy->setZValue(original->zValue() + 1);
        QVERIFY(board.saveInPlace());
        QStringList log = board.log();
        log.sort();
        QCOMPARE(log, (QStringList{"delete gifs 0", "insert gifs 1", "insert images 1"}));
        QVERIFY(!animated->changedSinceSave());
        const QJsonArray items = manifestOf(board.path).value("items").toArray();
        QCOMPARE(items.size(), 2);
    }

    // A statement that fails mid-save rolls everything back: the file is
    // byte for byte what it was, and the changed marks stay set.
    void failedStatementLeavesTheFileAndTheMarks_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("update") << QStringLiteral("BEFORE UPDATE ON images");
        QTest::newRow("insert") << QStringLiteral("BEFORE INSERT ON images");
        QTest::newRow("delete") << QStringLiteral("BEFORE DELETE ON images");
        QTest::newRow("manifest") << QStringLiteral("BEFORE UPDATE ON manifest");
    }

    void failedStatementLeavesTheFileAndTheMarks()
    {
        QFETCH(QString, trigger);
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        Board board;
        board.add(picture(Qt::red), {0, 0});
        MovableImageItem *edited = board.add(picture(Qt::green), {30, 0});
        MovableImageItem *removed = board.add(picture(Qt::blue), {60, 0});
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        withDatabase(path, [&trigger](QSqlDatabase &db) {
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("CREATE TRIGGER fail %1 BEGIN SELECT RAISE(ABORT, 'injected'); END").arg(trigger)));
        });
        const QByteArray before = readAll(path);

        editPixels(edited, Qt::yellow);
        board.scene.removeItem(removed);
        delete removed;
        board.add(picture(Qt::magenta), {90, 0});
        QList<int> reports;
        TvxFormat::SaveError error;
        QVERIFY(!TvxFormat::writeBoardIncremental(
            path, board.source(), [&reports](SavePhase, int done, int) { reports << done; }, &error));
        QVERIFY(error.code != int(TvxFormat::NoError));
        QVERIFY(!reports.contains(1000));
        QVERIFY(edited->changedSinceSave());
        QCOMPARE(readAll(path), before);
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    // The stored manifest is text in the form QJsonDocument writes (but for
    // the save's token, which comes first), after a full save and after saves
    // in place, with pictures, an animation, a text and a group, so older and
    // newer builds read the same file.
    void storedManifestIsCompactJsonText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        Board board;
        MovableImageItem *moved = board.add(picture(Qt::red), {0.5, -0.0});
        board.add(picture(Qt::green, "png"), {1e-7, 123456789.25});
        board.add(new AnimatedImageItem(Fixtures::gif(8, 8, 3)), {60, 0});
        board.add(new MovableTextItem(QStringLiteral("caf\u00e9 \"quoted\" \\ line\nbreak")), {0, 200});
        const auto check = [&path] {
            withDatabase(path, [](QSqlDatabase &db) {
                QSqlQuery q(db);
                QVERIFY(q.exec("SELECT typeof(data), CAST(data AS BLOB) FROM manifest WHERE id = 1") && q.next());
                QCOMPARE(q.value(0).toString(), QStringLiteral("text"));
                const QByteArray stored = q.value(1).toByteArray();
                const QJsonDocument doc = QJsonDocument::fromJson(stored);
                QVERIFY(doc.isObject());
                QJsonObject rest = doc.object();
                const QString token = rest.take(QStringLiteral("save_id")).toString();
                QVERIFY(!token.isEmpty());
                QCOMPARE(stored, "{\"save_id\":\"" + token.toUtf8() + "\","
                                     + QJsonDocument(rest).toJson(QJsonDocument::Compact).mid(1));
                QCOMPARE(doc.object().value("items").toArray().size(), 2);
            });
        };
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        check();
        moved->setPos(-17.125, 3.0);
        QVERIFY(TvxFormat::writeBoardIncremental(path, board.source(), {}, nullptr));
        check();
        QVERIFY(TvxFormat::writeBoardIncremental(path, board.source(), {}, nullptr));
        check();
    }

    // Whatever changes about a picture between two saves in place reaches
    // its stored record, and the records of the other pictures stay exactly
    // as they were.
    void everyChangeReachesTheRecord_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change : {"move", "scale", "rotate", "opacity", "flip", "hide", "restack", "source path",
                                   "export name", "greyscale", "uuid"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    void everyChangeReachesTheRecord()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        Board board;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(board.add(picture(QColor::fromHsv(i * 90, 200, 200)), QPointF(i * 30, 0)));
            items.back()->setZValue(i);
        }
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        QVERIFY(TvxFormat::writeBoardIncremental(path, board.source(), {}, nullptr));
        const QJsonArray before = manifestOf(path).value("items").toArray();

        MovableImageItem *item = items[1];
        if (change == "move")
            item->setPos(item->pos() + QPointF(13, 7));
        else if (change == "scale")
            item->setScale(2.5);
        else if (change == "rotate")
            item->setRotation(33);
        else if (change == "opacity")
            item->setOpacity(0.25);
        else if (change == "flip")
            item->flippedV = true;
        else if (change == "hide")
            item->setVisible(false);
        else if (change == "restack")
            item->setZValue(10);
        else if (change == "source path")
            item->sourcePath = QStringLiteral("/pictures/elsewhere.jpg");
        else if (change == "export name")
            item->exportName = QStringLiteral("renamed");
        else if (change == "greyscale")
            item->setGreyscale(true);
        else if (change == "uuid")
            item->uuid = QUuid::createUuid();
        QVERIFY(TvxFormat::writeBoardIncremental(path, board.source(), {}, nullptr));

        const QJsonArray after = manifestOf(path).value("items").toArray();
        QCOMPARE(after.size(), 3);
        const TvxCodec::ZRankScope ranks(&board.scene);
        for (const QJsonValue &value : after) {
            QJsonObject stored = value.toObject();
            const auto it = std::find_if(items.begin(), items.end(), [&stored](const MovableImageItem *candidate) {
                return uuidOf(candidate) == stored.value("uuid").toString();
            });
            QVERIFY(it != items.end());
            QJsonObject expected = TvxCodec::imageToJson(*it);
            expected.insert("image_id", stored.value("image_id"));
            expected.insert("source_format", stored.value("source_format"));
            QCOMPARE(QJsonDocument(stored).toJson(QJsonDocument::Compact),
                     QJsonDocument(expected).toJson(QJsonDocument::Compact));
            if (*it != item && change != "restack")
                QVERIFY(before.contains(stored));
        }
    }

    // Files the incremental save does not update: it says so without an
    // error code, and leaves them alone.
    void notABoardIsLeftForTheFullSave()
    {
        QTemporaryDir dir;
        Board board;
        board.add(picture(Qt::red), {0, 0});
        const QString text = dir.filePath("notes.tvx");
        {
            QFile file(text);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("just some text, not a database at all");
        }
        TvxFormat::SaveError error;
        QVERIFY(!TvxFormat::writeBoardIncremental(text, board.source(), {}, &error));
        QCOMPARE(readAll(text), QByteArray("just some text, not a database at all"));
        const QString other = dir.filePath("other.sqlite");
        withDatabase(other, [](QSqlDatabase &db) { QVERIFY(QSqlQuery(db).exec("CREATE TABLE t (x)")); });
        QVERIFY(!TvxFormat::writeBoardIncremental(other, board.source(), {}, &error));
        QVERIFY(!TvxFormat::writeBoardIncremental(dir.filePath("missing.tvx"), board.source(), {}, &error));
    }

    // On the canvas, Save updates in place (the file stays the same file)
    // only the file the board came from or was last saved to, and only while
    // nobody else changed it; otherwise a new file replaces it.
    void saveUpdatesInPlaceOnlyTheBoardsOwnFile()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath("a.tvx");
        const QString b = dir.filePath("b.tvx");
        {
            Board board;
            for (int i = 0; i < 3; ++i)
                board.add(picture(QColor::fromHsv(i * 90, 200, 200)), QPointF(i * 30, 0));
            QVERIFY(TvxFormat::writeBoard(a, board.source(), {}, nullptr));
        }
        QVERIFY(QFile::copy(a, b)); // another file holding the same uuids
        const auto inode = [](const QString &path) {
            struct stat info;
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
        };

        ImageCanvas canvas;
        QVERIFY(TvxFormat::load(a, &canvas, {}));
        quint64 before = inode(a);
        QVERIFY(TvxFormat::save(a, &canvas, {}, nullptr));
        QCOMPARE(inode(a), before);

        before = inode(b);
        QVERIFY(TvxFormat::save(b, &canvas, {}, nullptr));
        QVERIFY(inode(b) != before);
        // The board now belongs to b: a is no longer its file.
        before = inode(a);
        QVERIFY(TvxFormat::save(a, &canvas, {}, nullptr));
        QVERIFY(inode(a) != before);
        before = inode(a);
        QVERIFY(TvxFormat::save(a, &canvas, {}, nullptr));
        QCOMPARE(inode(a), before);

        // Changed by someone else since.
        withDatabase(a, [](QSqlDatabase &db) { QVERIFY(QSqlQuery(db).exec("CREATE TABLE someone_else (x)")); });
        QVERIFY(TvxFormat::save(a, &canvas, {}, nullptr));
        QVERIFY(inode(a) != before);
        QCOMPARE(rowLog(a), QStringList{"no log"});

        // A cleared board has no file of its own.
        before = inode(a);
        canvas.clearCanvas();
        QVERIFY(TvxFormat::save(a, &canvas, {}, nullptr));
        QVERIFY(inode(a) != before);
    }
};

TAVOLIX_TEST_MAIN(tst_TvxIncremental)
#include "tst_tvxincremental.moc"
