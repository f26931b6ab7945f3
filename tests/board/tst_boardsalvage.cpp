// Boards of which not everything is sound: one bad value, one record of
// absurd size or one damaged part of the file costs only its own record, on
// both loads (all at once and progressive), and the report names each record
// left out or repaired and why. A file that holds no board fails with a reason.
#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "board/recordsalvage.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "board/tvxsavedata.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "items/grouphost.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TestHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

// Pixels that do not compress: the stored picture spans several pages of
// the file, so a damaged page can hit one picture alone.
QImage noise(int side, quint32 seed)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

struct Board
{
    TestHost host;
    QGraphicsScene scene;

    TvxFormat::LoadTarget target()
    {
        TvxFormat::LoadTarget t;
        t.scene = &scene;
        t.groupHost = &host;
        t.clear = [this] { scene.clear(); };
        t.addItem = [this](MovableImageItem *item, bool) { scene.addItem(item); };
        return t;
    }

    template<typename T>
    std::vector<T *> itemsOf() const
    {
        std::vector<T *> out;
        const QList<QGraphicsItem *> all = scene.items(Qt::AscendingOrder);
        for (QGraphicsItem *item : all) {
            if (auto *typed = dynamic_cast<T *>(item))
                out.push_back(typed);
        }
        return out;
    }

    int count() const { return int(itemsOf<MovableImageItem>().size()); }
};

// Two pictures, a text, a stroke, a shape and a table.
void writeSample(const QString &path)
{
    Board board;
    for (int i = 0; i < 2; ++i) {
        auto *picture = new MovableImageItem(noise(96, quint32(i + 1)));
        picture->setPos(200 * i, 0);
        board.scene.addItem(picture);
    }
    board.scene.addItem(new MovableTextItem(QStringLiteral("a note")));
    auto *stroke = new DrawItem(3.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
    stroke->finalize({QPointF(0, 0), QPointF(10, 5), QPointF(20, 0)});
    board.scene.addItem(stroke);
    auto *shape = new AnnotationItem(AnnotationItem::ShapeType::Rectangle);
    shape->setLocalRect(QRectF(0, 0, 40, 30));
    board.scene.addItem(shape);
    board.scene.addItem(new TableItem(2, 3));
    TvxFormat::SaveSource source;
    source.scene = &board.scene;
    QVERIFY(TvxFormat::writeBoard(path, source, {}, nullptr));
}

void sql(const QString &path, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(statement));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
}

// Rewrites the manifest: `edit` may put the text "@BAD@" where a value goes,
// which is then replaced by `raw`, so that the manifest can hold what no
// JSON writer writes (1e999, NaN).
void editManifest(const QString &path, const std::function<void(QJsonObject &)> &edit, const QByteArray &raw)
{
    QByteArray text;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("manifest"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("SELECT data FROM manifest WHERE id = 1") && query.next());
        QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        edit(manifest);
        text = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
        text.replace("\"@BAD@\"", raw);
        query.prepare("UPDATE manifest SET data = ? WHERE id = 1");
        query.addBindValue(QString::fromUtf8(text));
        QVERIFY(query.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("manifest"));
}

// Sets `key` of the first record of `kind` to `value`.
std::function<void(QJsonObject &)> setKey(const QString &kind, const QString &key, const QJsonValue &value)
{
    return [=](QJsonObject &manifest) {
        QJsonArray records = manifest.value(kind).toArray();
        QJsonObject record = records.at(0).toObject();
        record.insert(key, value);
        records.replace(0, record);
        manifest.insert(kind, records);
    };
}

// Spoils the page of the file that holds the middle of the first stored
// picture, which lies on pages of its own.
void damageFirstPicture(const QString &path)
{
    QByteArray blob;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blob"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("SELECT image_data FROM images WHERE id = 0") && query.next());
        blob = query.value(0).toByteArray();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("blob"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray probe = blob.mid(blob.size() / 2, 64);
    const qsizetype at = bytes.indexOf(probe);
    QVERIFY(at > 0);
    const quint32 pageSize = (quint32(uchar(bytes[16])) << 8) | uchar(bytes[17]);
    const qsizetype page = at / pageSize * pageSize;
    // An overflow page starts with the number of the next one: a page far
    // past the file's end makes the read of this row fail.
    bytes[page] = char(0x7f);
    bytes[page + 1] = char(0xff);
    bytes[page + 2] = char(0xff);
    bytes[page + 3] = char(0xff);
    file.seek(0);
    file.write(bytes);
}

// For the rest of its scope the test runs as a user without the right to
// write into the folders the test made (once they are made read-only), even
// when the test runs as root, to whom every folder is writable.
class AsOtherUser
{
public:
    AsOtherUser()
    {
        // The saved id stays root's, which lets the test become root again.
        if (::geteuid() == 0)
            switched = ::setresuid(65534, 65534, 0) == 0;
    }
    ~AsOtherUser()
    {
        if (switched && ::setresuid(0, 0, 0) != 0)
            qFatal("cannot become root again");
    }
    AsOtherUser(const AsOtherUser &) = delete;
    AsOtherUser &operator=(const AsOtherUser &) = delete;

private:
    bool switched = false;
};

enum class Road { AllAtOnce, Progressive };

bool load(Road road, const QString &path, Board &board, TvxFormat::LoadReport &report)
{
    if (road == Road::AllAtOnce)
        return TvxFormat::readBoard(path, board.target(), {}, &report);
    auto *session = new TvxLoadSession(board.target(), nullptr);
    const bool ok = session->start(path, &report);
    if (ok && !session->isFinished()) {
        QSignalSpy finished(session, &TvxLoadSession::finished);
        finished.wait(20000);
    }
    // What only the filling in finds, as the window adds it to the report.
    report.notes += session->pictureNotes();
    delete session;
    return ok;
}

} // namespace

class tst_BoardSalvage : public QObject
{
    Q_OBJECT

private slots:
    void oneBadRecordCostsOnlyItself_data();
    void oneBadRecordCostsOnlyItself();
    void aStrokeOfTooManyPointsIsThinned_data();
    void aStrokeOfTooManyPointsIsThinned();
    void aDamagedPictureCostsOnlyItself_data();
    void aDamagedPictureCostsOnlyItself();
    void noBoardFailsWithItsReason_data();
    void noBoardFailsWithItsReason();
    void dataThatIsNoPictureIsNamed_data();
    void dataThatIsNoPictureIsNamed();
    void everyRowThatGivesNoPictureIsNamed_data();
    void everyRowThatGivesNoPictureIsNamed();
    void anEmptyPictureRowIsBackedUp();
    void aLogModeBoardInAReadOnlyFolder_data();
    void aLogModeBoardInAReadOnlyFolder();
};

void tst_BoardSalvage::oneBadRecordCostsOnlyItself_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("items");    // items on the board after the load
    QTest::addColumn<QString>("note"); // a line the report holds
    const QString number = QStringLiteral("a number that cannot be stored (%1) in \"%2\" was read as its default.");
    const struct
    {
        const char *name;
        int items;
        QString note;
    } cases[] = {
        {"x of a stroke 1e999", 6, QStringLiteral("Stroke 1: ") + number.arg("1e999", "x")},
        {"width of a shape NaN", 6, QStringLiteral("Shape 1: ") + number.arg("NaN", "stroke_width")},
        {"view -Infinity", 6, QStringLiteral("A number that cannot be stored (-Infinity) in \"zoom\"")},
        {"opacity of a picture 7", 6, QString()},
        {"table widths out of range", 6,
         QStringLiteral("Table 1: a column width or row height out of range was reset.")},
        {"picture scaled 1e308", 6,
         QStringLiteral("Picture 1: its place, size or turn was out of range and was brought back within the board.")},
        {"table of 10^10 cells", 5, QStringLiteral("Table 1: has ")},
        {"no images table", 4, QStringLiteral("The file holds no stored pictures (its table of pictures is missing).")},
        {"picture row missing", 5, QStringLiteral("Picture 2: its stored picture is not in the file - skipped.")},
        {"two manifest rows", 6,
         QStringLiteral("The file holds 2 board descriptions; the first readable one was opened.")},
        {"an empty manifest row first", 6,
         QStringLiteral("The file holds 2 board descriptions; the first one that holds items was opened.")},
        {"a key nested too deep", 6,
         QStringLiteral("Picture 1: a value nested more than 512 levels deep in \"deep\" was left out.")},
        {"a view nested too deep", 6,
         QStringLiteral("A value nested more than 512 levels deep in \"zoom\" was left out.")},
    };
    for (const Road road : {Road::AllAtOnce, Road::Progressive}) {
        for (const auto &entry : cases) {
            QTest::addRow("%s, %s", road == Road::AllAtOnce ? "all at once" : "progressive", entry.name)
                << int(road) << QString::fromLatin1(entry.name) << entry.items << entry.note;
        }
    }
}

void tst_BoardSalvage::oneBadRecordCostsOnlyItself()
{
    QFETCH(int, road);
    QFETCH(QString, damage);
    QFETCH(int, items);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    writeSample(path);
    const QJsonValue bad = QStringLiteral("@BAD@");
    if (damage == "x of a stroke 1e999") {
        editManifest(path, setKey("strokes", "x", bad), "1e999");
    } else if (damage == "width of a shape NaN") {
        editManifest(path, setKey("shapes", "stroke_width", bad), "NaN");
    } else if (damage == "view -Infinity") {
        editManifest(
            path,
            [&](QJsonObject &m) {
                m.insert("view_state", QJsonObject{{"zoom", bad}});
            },
            "-Infinity");
    } else if (damage == "opacity of a picture 7") {
        editManifest(path, setKey("items", "opacity", 7), {});
    } else if (damage == "table widths out of range") {
        editManifest(path, setKey("tables", "column_widths", QJsonArray{-1e308, 1e308, bad}), "-1e999");
    } else if (damage == "picture scaled 1e308") {
        editManifest(path, setKey("items", "scale", 1e308), {});
    } else if (damage == "table of 10^10 cells") {
        editManifest(path,
                     [](QJsonObject &m) {
                         setKey("tables", "rows", 100000)(m);
                         setKey("tables", "cols", 100000)(m);
                     },
                     {});
    } else if (damage == "no images table") {
        sql(path, {"DROP TABLE images"});
    } else if (damage == "picture row missing") {
        sql(path, {"DELETE FROM images WHERE id = 1"});
    } else if (damage == "two manifest rows") {
        sql(path,
            {"ALTER TABLE manifest RENAME TO old", "CREATE TABLE manifest (id INTEGER, data TEXT NOT NULL)",
             "INSERT INTO manifest SELECT * FROM old", "INSERT INTO manifest SELECT * FROM old", "DROP TABLE old"});
    } else if (damage == "an empty manifest row first") {
        // Row 1 describes an empty board; the board itself is in row 2.
        sql(path, {"ALTER TABLE manifest RENAME TO old", "CREATE TABLE manifest (id INTEGER, data TEXT NOT NULL)",
                   "INSERT INTO manifest VALUES (1, '{\"version\":13,\"items\":[],\"texts\":[],\"groups\":[]}')",
                   "INSERT INTO manifest SELECT 2, data FROM old", "DROP TABLE old"});
    } else if (damage == "a key nested too deep" || damage == "a view nested too deep") {
        // Deeper than any JSON parser takes: the whole description would be refused for it.
        const QByteArray deep = QByteArray(3000, '[') + "1" + QByteArray(3000, ']');
        if (damage == "a key nested too deep")
            editManifest(path, setKey("items", "deep", bad), deep);
        else
            editManifest(
                path,
                [&](QJsonObject &m) {
                    m.insert("view_state", QJsonObject{{"zoom", bad}});
                },
                deep);
    }

    Board board;
    TvxFormat::LoadReport report;
    QVERIFY2(load(Road(road), path, board, report), qPrintable(report.failure));
    QCOMPARE(board.count(), items);
    QCOMPARE(report.droppedRecords, 6 - items);
    QVERIFY(!report.cutShort); // damage, not a cancel
    if (note.isEmpty())
        QCOMPARE(report.notes, QStringList());
    else
        QVERIFY2(!report.notes.filter(note).isEmpty(), qPrintable(report.notes.join('\n')));

    // What was read is within what the board can show.
    for (const MovableImageItem *item : board.itemsOf<MovableImageItem>()) {
        QVERIFY(item->opacity() >= 0.0 && item->opacity() <= 1.0);
        QVERIFY(std::isfinite(item->scale()) && item->scale() > 0);
        const QRectF shown = item->sceneBoundingRect();
        QVERIFY2(std::max(shown.width(), shown.height()) <= 4.0e6, qPrintable(damage));
    }
    if (damage == "x of a stroke 1e999")
        QCOMPARE(board.itemsOf<DrawItem>().front()->pos().x(), 0.0);
    if (damage == "table widths out of range") {
        const TableItem *table = board.itemsOf<TableItem>().front();
        for (int c = 0; c < table->columnCount(); ++c)
            QVERIFY(table->columnWidth(c) > 0 && table->columnWidth(c) <= 1e6);
    }
}

void tst_BoardSalvage::aStrokeOfTooManyPointsIsThinned_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("all at once") << int(Road::AllAtOnce);
    QTest::newRow("progressive") << int(Road::Progressive);
}

// The cap holds where the text is first read: the stroke is thinned evenly
// over its whole length, its ends kept, before anything else is built.
void tst_BoardSalvage::aStrokeOfTooManyPointsIsThinned()
{
    QFETCH(int, road);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    writeSample(path);
    const int points = TvxCodec::kMaxStrokePoints * 3 + 7;
    QByteArray raw = "[";
    for (int i = 0; i < points; ++i)
        raw += (i ? ",[" : "[") + QByteArray::number(i) + "," + QByteArray::number(i % 100) + "]";
    raw += "]";
    editManifest(path, setKey("strokes", "points", QStringLiteral("@BAD@")), raw);

    Board board;
    TvxFormat::LoadReport report;
    QVERIFY(load(Road(road), path, board, report));
    QCOMPARE(board.count(), 6);
    const DrawItem *stroke = board.itemsOf<DrawItem>().front();
    QCOMPARE(int(stroke->points().size()), TvxCodec::kMaxStrokePoints);
    QCOMPARE(stroke->points().front(), QPointF(0, 0));
    QCOMPARE(stroke->points().back(), QPointF(points - 1, (points - 1) % 100));
    // Spread evenly: no gap is much longer than the stroke over the cap.
    double longest = 0;
    for (size_t i = 1; i < stroke->points().size(); ++i)
        longest = std::max(longest, stroke->points()[i].x() - stroke->points()[i - 1].x());
    QVERIFY(longest <= 4);
    QVERIFY2(!report.notes
                  .filter(QStringLiteral("Stroke 1: has %1 points; %2 of them")
                              .arg(QLocale().toString(points), QLocale().toString(TvxCodec::kMaxStrokePoints)))
                  .isEmpty(),
             qPrintable(report.notes.join('\n')));
}

void tst_BoardSalvage::aDamagedPictureCostsOnlyItself_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("all at once") << int(Road::AllAtOnce);
    QTest::newRow("progressive") << int(Road::Progressive);
}

// One picture whose stored bytes lie on a damaged page: the rest of the
// board is there, the other picture with its pixels.
void tst_BoardSalvage::aDamagedPictureCostsOnlyItself()
{
    QFETCH(int, road);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    writeSample(path);
    damageFirstPicture(path);
    // The pictures after the damaged row are still read and decoded off the
    // GUI thread, not recovered on it at the end.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("decode wave missed")));

    Board board;
    TvxFormat::LoadReport report;
    QVERIFY2(load(Road(road), path, board, report), qPrintable(report.failure));
    int withPixels = 0;
    for (const MovableImageItem *item : board.itemsOf<MovableImageItem>()) {
        if (!item->tiers().displayImage.isNull() && !item->isTextItem() && !item->isDrawItem() && !item->isTableItem()
            && !item->isAnnotationItem())
            ++withPixels;
    }
    QCOMPARE(withPixels, 1);
    QCOMPARE(int(board.itemsOf<DrawItem>().size()), 1);
    QCOMPARE(int(board.itemsOf<TableItem>().size()), 1);
    if (Road(road) == Road::AllAtOnce) {
        // Read before the board is built: the record is left out and named.
        QCOMPARE(board.count(), 5);
        QVERIFY2(!report.notes.filter(QStringLiteral("Picture 1: its stored picture cannot be read")).isEmpty(),
                 qPrintable(report.notes.join('\n')));
    } else {
        // Read after the layout is up: its place stays, as a picture whose
        // bytes cannot be decoded keeps it.
        QCOMPARE(board.count(), 6);
    }
}

void tst_BoardSalvage::noBoardFailsWithItsReason_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    const struct
    {
        const char *name;
        const char *reason;
    } cases[] = {
        {"missing file", "The file does not exist."},
        {"empty file", "The file is empty."},
        {"not a database", "It is not a Tavolix board: the file is no board database."},
        {"no manifest table", "It is not a Tavolix board: the file holds no board description."},
        {"no manifest row", "It is not a Tavolix board: its board description is missing."},
        {"manifest not json", "The board description is damaged ("},
        {"manifest is an array", "The board description is not one a board holds."},
    };
    for (const Road road : {Road::AllAtOnce, Road::Progressive}) {
        for (const auto &entry : cases) {
            QTest::addRow("%s, %s", road == Road::AllAtOnce ? "all at once" : "progressive", entry.name)
                << int(road) << QString::fromLatin1(entry.name) << QString::fromLatin1(entry.reason);
        }
    }
}

void tst_BoardSalvage::noBoardFailsWithItsReason()
{
    QFETCH(int, road);
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    writeSample(path);
    if (damage == "missing file") {
        QVERIFY(QFile::remove(path));
    } else if (damage == "empty file" || damage == "not a database") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (damage == "not a database")
            file.write(QByteArray(5000, 'x'));
    } else if (damage == "no manifest table") {
        sql(path, {"DROP TABLE manifest"});
    } else if (damage == "no manifest row") {
        sql(path, {"DELETE FROM manifest"});
    } else if (damage == "manifest not json") {
        sql(path, {"UPDATE manifest SET data = '{\"items\": [' WHERE id = 1"});
    } else if (damage == "manifest is an array") {
        sql(path, {"UPDATE manifest SET data = '[1,2]' WHERE id = 1"});
    }
    Board board;
    auto *kept = new MovableImageItem(noise(4, 9));
    board.scene.addItem(kept);
    TvxFormat::LoadReport report;
    QVERIFY(!load(Road(road), path, board, report));
    QVERIFY2(report.failure.startsWith(reason), qPrintable(report.failure));
    QCOMPARE(board.scene.items(), QList<QGraphicsItem *>{kept});
}

// A board that holds an empty row for a picture is still backed up: the
// row goes along empty, as a save writes it, instead of failing every backup
// of the board.
void tst_BoardSalvage::anEmptyPictureRowIsBackedUp()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    writeSample(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blob"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("UPDATE images SET image_data = X'' WHERE id = 0"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("blob"));

    Board board;
    TvxFormat::LoadReport report;
    QVERIFY2(load(Road::AllAtOnce, path, board, report), qPrintable(report.failure));
    QCOMPARE(board.count(), 6);
    TvxFormat::SaveSource source;
    source.scene = &board.scene;
    const QString backup = dir.filePath(QStringLiteral("backup.tvx"));
    QVERIFY(TvxFormat::writeFullFromData(backup, TvxFormat::captureSaveData(source), QStringLiteral("backup")));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("backup"));
        db.setDatabaseName(backup);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("SELECT length(image_data) FROM images ORDER BY id"));
        QList<int> lengths;
        while (query.next())
            lengths.append(query.value(0).toInt());
        QCOMPARE(lengths.size(), 2);
        QCOMPARE(lengths.first(), 0);
        QVERIFY(lengths.last() > 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("backup"));
    Board reopened;
    QVERIFY2(load(Road::AllAtOnce, backup, reopened, report), qPrintable(report.failure));
    QCOMPARE(reopened.count(), 6);
}

void tst_BoardSalvage::dataThatIsNoPictureIsNamed_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("storedAs"); // the format name the record gives the bytes
    QTest::addColumn<QString>("keptAs");   // the name a save writes them under
    for (const Road road : {Road::AllAtOnce, Road::Progressive}) {
        const char *name = road == Road::AllAtOnce ? "all at once" : "progressive";
        QTest::addRow("%s, stored as png", name) << int(road) << "png"
                                                 << "bin";
        QTest::addRow("%s, stored under no name", name) << int(road) << ""
                                                        << "bin";
        // A format this version does not know may be one a newer one reads.
        QTest::addRow("%s, stored as an unknown format", name) << int(road) << "jxl"
                                                               << "jxl";
    }
}

// A picture whose stored data is no picture stays an empty box of its stored
// size and is named in the report; a save keeps its bytes, but never under
// the name of a picture format they are not, and the box comes back the same.
void tst_BoardSalvage::dataThatIsNoPictureIsNamed()
{
    QFETCH(int, road);
    QFETCH(QString, storedAs);
    QFETCH(QString, keptAs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    writeSample(path);
    const QByteArray garbage = QByteArray("This is a note someone pasted here, not a picture. ").repeated(40);
    editManifest(path, setKey("items", "source_format", storedAs), {});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blob"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.prepare("UPDATE images SET image_data = ? WHERE id = 0"));
        query.addBindValue(garbage);
        QVERIFY(query.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("blob"));

    const QString note = QStringLiteral("Picture 1: its stored data is not a picture; it is shown as an empty box.");
    const QString copy = dir.filePath(QStringLiteral("copy.tvx"));
    for (const QString &file : {path, copy}) {
        Board board;
        TvxFormat::LoadReport report;
        QVERIFY2(load(Road(road), file, board, report), qPrintable(report.failure));
        QCOMPARE(board.count(), 6);
        QVERIFY2(report.notes.contains(note), qPrintable(report.notes.join('\n')));
        QCOMPARE(report.notes.filter(QStringLiteral("Picture 2")), QStringList());
        const MovableImageItem *box = nullptr;
        for (const MovableImageItem *item : board.itemsOf<MovableImageItem>()) {
            if (item->tiers().cachedImageData == garbage)
                box = item;
        }
        QVERIFY(box);
        QVERIFY(box->tiers().displayImage.isNull());
        QCOMPARE(box->tiers().sourceSize, QSize(96, 96));
        QCOMPARE(box->tiers().cachedImageFormat, keptAs);
        if (file == copy)
            break;

        // Saved elsewhere (Save As), or backed up: the bytes go along, under
        // no false name.
        TvxFormat::SaveSource source;
        source.scene = &board.scene;
        const QString backup = dir.filePath(QStringLiteral("backup.tvx"));
        QVERIFY(TvxFormat::writeFullFromData(backup, TvxFormat::captureSaveData(source), QStringLiteral("backup")));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("backup"));
            db.setDatabaseName(backup);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.prepare("SELECT format FROM images WHERE image_data = ?"));
            query.addBindValue(garbage);
            QVERIFY(query.exec() && query.next());
            QCOMPARE(query.value(0).toString(), keptAs);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("backup"));
        QVERIFY(TvxFormat::writeBoard(copy, source, {}, nullptr));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
        db.setDatabaseName(copy);
        QVERIFY(db.open());
        {
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT image_data, format FROM images"));
            int found = 0;
            while (query.next()) {
                if (query.value(0).toByteArray() != garbage)
                    continue;
                ++found;
                QCOMPARE(query.value(1).toString(), keptAs);
            }
            QCOMPARE(found, 1);
            QVERIFY(query.exec("SELECT data FROM manifest WHERE id = 1") && query.next());
            const QJsonArray items =
                QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object().value("items").toArray();
            QStringList formats;
            for (const QJsonValue &item : items)
                formats << item.toObject().value("source_format").toString();
            QVERIFY2(formats.contains(keptAs), qPrintable(formats.join(',')));
            if (keptAs != QLatin1String("png"))
                QCOMPARE(formats.count(QStringLiteral("png")), 1); // only the real picture
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
    }
}

void tst_BoardSalvage::everyRowThatGivesNoPictureIsNamed_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("all at once") << int(Road::AllAtOnce);
    QTest::newRow("progressive") << int(Road::Progressive);
}

// A board whose picture rows are damaged in every way a row can be: each
// one that gives no picture is named in the report, with why; the sound
// one is not.
void tst_BoardSalvage::everyRowThatGivesNoPictureIsNamed()
{
    QFETCH(int, road);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    {
        Board board;
        for (int i = 0; i < 12; ++i) {
            auto *picture = new MovableImageItem(noise(96, quint32(i + 1)));
            picture->setPos(200 * i, 0);
            board.scene.addItem(picture);
        }
        TvxFormat::SaveSource source;
        source.scene = &board.scene;
        QVERIFY(TvxFormat::writeBoard(path, source, {}, nullptr));
    }
    QByteArray badData = Fixtures::encoded(noise(96, 77), "png");
    const qsizetype idat = badData.indexOf("IDAT");
    QVERIFY(idat > 0);
    for (qsizetype i = idat + 40; i < idat + 240; ++i)
        badData[i] = char(~badData[i]);
    const QByteArray text = QByteArray("Minutes of the meeting, not a picture. ").repeated(30);
    const struct
    {
        int id;
        QString format;
        QByteArray bytes;
    } rows[] = {
        {1, "png", text},
        {2, "avif", text},
        {3, "png", Fixtures::pngHeaderOnly(100000, 100000)},
        {4, "jpg", QByteArray("")},
        {5, "png", badData},
        {6, "jpg", Fixtures::jpegUpToFirstScan(Fixtures::encoded(noise(96, 5), "jpeg"), false)},
        {7, "png", text},
        {8, "png", text},
        {9, "png", text},
        {10, "png", text},
    };
    for (const auto &row : rows) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.prepare("UPDATE images SET image_data = ?, format = ? WHERE id = ?"));
            query.addBindValue(row.bytes);
            query.addBindValue(row.format);
            query.addBindValue(row.id);
            QVERIFY(query.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rows"));
        editManifest(path,
                     [&](QJsonObject &manifest) {
                         QJsonArray records = manifest.value("items").toArray();
                         QJsonObject record = records.at(row.id).toObject();
                         QCOMPARE(record.value("image_id").toInt(), row.id);
                         record.insert("source_format", row.format);
                         records.replace(row.id, record);
                         manifest.insert("items", records);
                     },
                     {});
    }
    damageFirstPicture(path);

    Board board;
    TvxFormat::LoadReport report;
    QVERIFY2(load(Road(road), path, board, report), qPrintable(report.failure));
    const QString notes = report.notes.join('\n');
    const QString box = QStringLiteral("; it is shown as an empty box.");
    const QStringList expected{
        QStringLiteral("Picture 1: its stored picture cannot be read (that part of the file is damaged)"),
        QStringLiteral("Picture 2: its stored data is not a picture") + box,
        QStringLiteral("Picture 3: its stored data is not a picture") + box,
        QStringLiteral("Picture 4: its picture is too large to open (100000 \u00d7 100000 pixels)") + box,
        QStringLiteral("Picture 5: its stored picture is empty (0 bytes)") + box,
        QStringLiteral("Picture 6: its stored picture is damaged and cannot be decoded") + box,
        QStringLiteral("Picture 7: its stored picture is damaged and cannot be decoded") + box,
    };
    for (const QString &line : expected)
        QVERIFY2(notes.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, notes)));
    // Not a few of them and how many more: every one.
    for (int picture = 8; picture <= 11; ++picture) {
        const QString line = QStringLiteral("Picture %1: its stored data is not a picture").arg(picture) + box;
        QVERIFY2(report.notes.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, notes)));
    }
    QVERIFY2(!notes.contains(QStringLiteral("Picture 12")), qPrintable(notes));
    QVERIFY2(!notes.contains(QStringLiteral("more")), qPrintable(notes));
    // Every picture but the unreadable one keeps its place on the board
    // (the progressive load has put that one's place up before reading it).
    QCOMPARE(board.count(), Road(road) == Road::AllAtOnce ? 11 : 12);
}

void tst_BoardSalvage::aLogModeBoardInAReadOnlyFolder_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<bool>("pendingLog"); // changes wait in the log beside the board
    for (const Road road : {Road::AllAtOnce, Road::Progressive}) {
        const char *name = road == Road::AllAtOnce ? "all at once" : "progressive";
        QTest::addRow("%s, no log", name) << int(road) << false;
        QTest::addRow("%s, changes in the log", name) << int(road) << true;
    }
}

// A sound board that another program left in write-ahead-log mode, in a
// folder the user may not write to: SQLite cannot make its shared-memory
// file there. It opens, read as it is; when changes wait in its log, which
// cannot be read that way, the open fails saying why, not that the file is
// damaged.
void tst_BoardSalvage::aLogModeBoardInAReadOnlyFolder()
{
    QFETCH(int, road);
    QFETCH(bool, pendingLog);
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.tvx"));
    writeSample(written);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shelf")));
    const QString path = dir.filePath(QStringLiteral("shelf/board.tvx"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("wal"));
        db.setDatabaseName(written);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("PRAGMA journal_mode = WAL") && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        if (pendingLog) {
            query.finish();
            QVERIFY(query.exec("PRAGMA wal_autocheckpoint = 0"));
            query.finish();
            QVERIFY(query.exec("UPDATE images SET format = upper(format)"));
            query.finish();
            QVERIFY(QFileInfo(written + "-wal").size() > 0);
            // Copied while the changes are in the log alone.
            QVERIFY(QFile::copy(written + "-wal", path + "-wal"));
            QVERIFY(QFile::copy(written, path));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("wal"));
    if (!pendingLog) {
        QVERIFY(!QFile::exists(written + "-wal"));
        QVERIFY(QFile::copy(written, path));
    }
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("shelf")).constData(), 0555) == 0);

    Board board;
    TvxFormat::LoadReport report;
    bool loaded = false;
    {
        AsOtherUser reader;
        loaded = load(Road(road), path, board, report);
    }
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("shelf")).constData(), 0755) == 0);
    QVERIFY(!QFile::exists(path + "-shm"));
    if (pendingLog) {
        QVERIFY(!loaded);
        QVERIFY2(report.failure.startsWith(QStringLiteral("Its latest changes are in a log file beside it "
                                                          "(board.tvx-wal)")),
                 qPrintable(report.failure));
        QCOMPARE(board.count(), 0);
        return;
    }
    QVERIFY2(loaded, qPrintable(report.failure));
    QCOMPARE(board.count(), 6);
    QVERIFY2(!report.incomplete(), qPrintable(report.notes.join('\n')));
    int withPixels = 0;
    for (const MovableImageItem *item : board.itemsOf<MovableImageItem>())
        withPixels += item->tiers().displayImage.isNull() ? 0 : 1;
    QVERIFY(withPixels >= 2);
}

TAVOLIX_TEST_MAIN(tst_BoardSalvage)
#include "tst_boardsalvage.moc"
