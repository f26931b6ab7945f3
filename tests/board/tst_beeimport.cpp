/*
 * Tests the import of SQLite board files by writing small boards and comparing what comes out. The
 * helpers at the top encode pictures, fill BeeItem and BoardSpec records and let writeBoard() turn
 * them into a database on disk. The tests then drive the chain at different depths: BeeBoard reads
 * rows, BeeDecode unpacks and crops one stored picture, BeeImport places items in a scene, and the
 * last test goes through MainWindow and its canvas. Expected positions are computed independently
 * by beeScenePoint() and compared with where the placed item maps the same pixel.
 */
#include "app/mainwindow.h"
#include "board/beeboard.h"
#include "board/beedecode.h"
#include "board/beeimport.h"
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "imaging/rambudget.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTransform>
#include <QUndoCommand>
#include <QUndoStack>

#include <sys/resource.h>

#include <cmath>
#include <limits>

namespace {

// Four quadrants of different colours, so any crop or mirror shows.
QImage quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            // Red tells left from right and green tells top from bottom. Blue moves by 3 per
            // column and 1 per row, modulo 256, so a crop that is off by a single pixel also
            // differs: (12, 6) has blue 42 and (13, 6) has 45.
            image.setPixelColor(x, y, QColor(right ? 250 : 10, bottom ? 240 : 20, (x * 3 + y) % 256));
        }
    }
    return image;
}

// Saves through an in-memory buffer that writes straight into the returned array. The format name
// selects Qt's image writer, which lets a test choose a compressed or an uncompressed encoding of
// the same pixels.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png(const QImage &image)
{
    return encoded(image, "PNG");
}

// The archive stores a file compressed as a zlib stream without Qt's size prefix.
QByteArray deflated(const QByteArray &bytes)
{
    // qCompress() puts a four-byte uncompressed length before the zlib data, and cutting it off
    // leaves the bare stream. Callers must therefore give the size separately, through BeeItem::sz
    // or the decode request.
    return qCompress(bytes).mid(4);
}

// A PNG whose header claims a picture of w x h; the pixel data is absent.
QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    // The chunk type is kept together with the chunk data because the checksum covers both, while
    // the length field in front covers the data alone.
    QByteArray ihdr("IHDR");
    // PNG numbers are big-endian, so the highest byte goes out first whatever the byte order of
    // the machine.
    auto be32 = [](QByteArray &out, quint32 v) {
        out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    be32(ihdr, w);
    be32(ihdr, h);
    // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter
    // methods and no interlacing.
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The length counts the header's data without its type: 4 bytes of width, 4 of height and the
    // 5 single bytes make 13.
    be32(out, 13);
    out.append(ihdr);
    // PNG's chunk checksum is zlib's CRC-32.
    quint32 crc = 0xffffffffu;
    // Bitwise CRC, one input byte at a time. Subtracting the low bit from zero gives a mask of all
    // ones or all zeros, so the polynomial is mixed in only when the bit shifted out was 1. The
    // final inversion happens when the value is written.
    for (char c : ihdr) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    be32(out, crc ^ 0xffffffffu);
    // Readers want the first data chunk before they report the size.
    const QByteArray idat = QByteArray("IDAT") + qCompress(QByteArray(64, 0)).mid(4);
    // Both entries begin with their four-letter type, so the length written is the entry's size
    // minus 4, which is 0 for IEND. The checksum again runs over type and data.
    for (const QByteArray &chunk : {idat, QByteArray("IEND")}) {
        be32(out, quint32(chunk.size() - 4));
        out.append(chunk);
        quint32 c = 0xffffffffu;
        for (char ch : chunk) {
            c ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        be32(out, c ^ 0xffffffffu);
    }
    return out;
}

// One row of the items table plus, when hasFile is set, its row in the sqlar table. The defaults
// describe an unscaled, unrotated, unmirrored picture at the origin. The placement fields are
// QVariant rather than numbers so that a test can store NULL in them.
struct BeeItem
{
    // This is the table's primary key, so a board with several items must give each its own id, or
    // the insert fails and the run is aborted.
    qint64 id = 1;
    QString type = QStringLiteral("pixmap");
    QVariant x = 0.0, y = 0.0, z = 0.0, scale = 1.0, rotation = 0.0, flip = 1;
    QVariant data; // JSON text or NULL
    bool hasFile = false;
    QByteArray file;
    QVariant sz; // NULL unless set; set() fills it with the file's length
    QString name;

    // Set the id before calling this, since the archive name is built from it: id 7 gives
    // img7.png. The size is set to the length of the given bytes, which describes a file stored as
    // is. A test that stores compressed or wrong data overwrites sz afterwards.
    BeeItem &withFile(const QByteArray &bytes)
    {
        hasFile = true;
        file = bytes;
        sz = qint64(bytes.size());
        name = QStringLiteral("img%1.png").arg(id);
        return *this;
    }
    // Stores the object as compact JSON text. Tests that need malformed JSON, or the plain file
    // name of version 1, assign data directly instead.
    BeeItem &withData(const QJsonObject &object)
    {
        data = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        return *this;
    }
};

// Properties of the board as a whole, as opposed to its items. The defaults give a board that is
// read without any message; tests change one of them to provoke a message or a failure.
struct BoardSpec
{
    int version = 2; // 1 keeps the file name in its own column and has no JSON column
    qint64 applicationId = 2060242126;
    bool withSqlar = true;
};

// Creates the database, inserts the items in the given order and returns the file's path. Failures
// end the process through qFatal(), because a QVERIFY here would only leave this helper and not
// the test. The file is closed by the time the path is returned, so the importer opens it afresh.
QString writeBoard(const QTemporaryDir &dir, const QString &name, const std::vector<BeeItem> &items,
                   const BoardSpec &spec = {})
{
    const QString path = dir.filePath(name);
    // Qt keeps connections in a registry by name. Counting up across calls gives each board its
    // own name, so one cannot replace another's connection.
    static int serial = 0;
    const QString connection = QStringLiteral("fixture_%1").arg(++serial);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open fixture board");
        QSqlQuery q(db);
        auto run = [&q](const QString &sql) {
            if (!q.exec(sql))
                qFatal("fixture statement failed: %s", qPrintable(q.lastError().text()));
        };
        run(QStringLiteral("PRAGMA application_id = %1").arg(spec.applicationId));
        run(QStringLiteral("PRAGMA user_version = %1").arg(spec.version));
        // Both layouts have nine columns and differ only in the last one, so the insert below can
        // bind the same nine values. Version 3 boards use the JSON layout too.
        const QString last = spec.version == 1 ? QStringLiteral("filename TEXT") : QStringLiteral("data JSON");
        run(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, type TEXT NOT NULL, x REAL DEFAULT 0, "
                           "y REAL DEFAULT 0, z REAL DEFAULT 0, scale REAL DEFAULT 1, rotation REAL DEFAULT 0, "
                           "flip INTEGER DEFAULT 1, %1)")
                .arg(last));
        // Leaving this table out produces a valid database that is not a usable board. The file
        // inserts below check the same flag, as they would otherwise fail on the absent table.
        if (spec.withSqlar) {
            run(QStringLiteral("CREATE TABLE sqlar (name TEXT PRIMARY KEY, item_id INTEGER NOT NULL, mode INT, "
                               "mtime INT default current_timestamp, sz INT, data BLOB)"));
        }
        for (const BeeItem &item : items) {
            q.prepare(QStringLiteral("INSERT INTO items (id, type, x, y, z, scale, rotation, flip, %1) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                          .arg(spec.version == 1 ? QStringLiteral("filename") : QStringLiteral("data")));
            q.addBindValue(item.id);
            q.addBindValue(item.type);
            // Placeholders are positional, so this order has to match the column list in the
            // statement above. A null QVariant is stored as SQL NULL and does not trigger the
            // column's default.
            for (const QVariant &v : {item.x, item.y, item.z, item.scale, item.rotation, item.flip})
                q.addBindValue(v);
            q.addBindValue(item.data);
            if (!q.exec())
                qFatal("fixture insert failed");
            if (item.hasFile && spec.withSqlar) {
                q.prepare(QStringLiteral("INSERT INTO sqlar (name, item_id, mode, sz, data) VALUES (?, ?, 420, ?, ?)"));
                q.addBindValue(item.name);
                q.addBindValue(item.id);
                // The size is bound separately from the bytes, which allows an entry whose
                // declared size is NULL or does not agree with its content.
                q.addBindValue(item.sz);
                q.addBindValue(item.file);
                if (!q.exec())
                    qFatal("fixture file insert failed");
            }
        }
        db.close();
    }
    // A connection must not be removed while a QSqlDatabase or QSqlQuery still uses it. The block
    // above ends the life of both first; without it Qt warns that the connection is still in use.
    QSqlDatabase::removeDatabase(connection);
    return path;
}

// Sets just the scene and the reduction limit and leaves the rest of the target at its defaults.
// Most tests keep the limit at 0 and compare whole pictures; a value such as 512 asks for a
// reduced decode of large ones.
BeeImport::Target sceneTarget(QGraphicsScene *scene, int limit = 0)
{
    BeeImport::Target target;
    target.scene = scene;
    target.reductionLimit = limit;
    return target;
}

// Where BeeRef shows the pixel corner q of an item's whole picture: the item's
// transform (its mirror about the origin), then rotation and scale about the
// origin, then its position.
QPointF beeScenePoint(const BeeItem &item, QPointF q)
{
    // Example: an item at (250, -75) with flip -1, scale 1 and no rotation shows its corner (12,
    // 6) at (250 - 12, -75 + 6) = (238, -69). The mirror swings the picture to the negative side
    // of the item's origin, and scaling is uniform, so its order relative to the rotation does not
    // matter.
    const double f = item.flip.toInt() < 0 ? -1.0 : 1.0;
    const double s = item.scale.toDouble();
    return QPointF(item.x.toDouble(), item.y.toDouble())
           + QTransform().rotate(item.rotation.toDouble()).scale(s, s).map(QPointF(f * q.x(), q.y()));
}

// Where our item shows the corner v of its own pixels.
QPointF ourScenePoint(const MovableImageItem *item, QPointF v)
{
    // Mirroring here happens within the item's own bounds: for a picture 20 wide, pixel corner x =
    // 0 appears at local x = 20. That differs from a mirror about the origin, so the importer has
    // to shift a mirrored item for both to agree.
    const double w = item->boundingRect().width();
    const double h = item->boundingRect().height();
    const QPointF local(item->flippedH ? w - v.x() : v.x(), item->flippedV ? h - v.y() : v.y());
    return item->mapToScene(local);
}

// Compares each axis with an absolute tolerance, because positions that passed through a rotation
// and a scale carry rounding errors and rarely match exactly.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

// Answers the next message box with `button` and remembers its title.
void answerNextBox(QMessageBox::StandardButton button, QString *title)
{
    // Call this before the action that opens the box. The action blocks in the box's own event
    // loop, and the timer fires inside that loop every 5 ms until a message box is the active
    // modal widget. The title pointer must stay valid until then.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, title] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *title = box->windowTitle();
        // The timer is scheduled for deletion before the click, which ends the box. One call
        // therefore serves one box, and a test that expects another has to call the helper again.
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
}

// Counts pictures and texts alike, since a text item is also a MovableImageItem. Other graphics
// items in the scene fail the cast and are left out, so the count reflects board content only.
int boardItems(QGraphicsScene *scene)
{
    int n = 0;
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items)
        n += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return n;
}

// Reads the process's virtual memory size from Linux's /proc, where it is given in kB. A line with
// "12345 kB" after the label returns 12345 * 1024 = 12641280. The result is -1 when the file
// cannot be opened or has no such line, so callers must check for a positive value.
qint64 vmSizeBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data first fills the
// table whose rows the matching test is run with. Tests that need a board write it into their own
// temporary directory, so they do not depend on each other's order.
class tst_BeeImport : public QObject
{
    Q_OBJECT

private slots:
    // Neither a newer version nor a foreign identifier stops the reading; each only adds its
    // message. Version 1 is an accepted older layout and adds none.
    void readingMessages_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<qint64>("applicationId");
        QTest::addColumn<QStringList>("messages");
        const QString identifier =
            QStringLiteral("The file does not carry the expected board identifier. The import was attempted anyway.");
        QTest::newRow("current") << 2 << qint64(2060242126) << QStringList();
        QTest::newRow("first format") << 1 << qint64(2060242126) << QStringList();
        QTest::newRow("newer")
            << 3 << qint64(2060242126)
            << QStringList{
                   QStringLiteral("The board was saved in a newer format (version 3). Some content may be missing.")};
        QTest::newRow("foreign id") << 2 << qint64(42) << QStringList{identifier};
    }

    // Reads the same picture from each layout and expects the same row. In version 1 the file name
    // has a column of its own, yet the reader must offer it under the "filename" key, so later
    // steps need not know the version.
    void readingMessages()
    {
        QFETCH(int, version);
        QFETCH(qint64, applicationId);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        BeeItem item;
        item.withFile(png(quadrants(8, 8)));
        if (version == 1)
            item.data = QStringLiteral("/photos/cat.png"); // the first format's file-name column
        else
            item.withData({{QStringLiteral("filename"), QStringLiteral("/photos/cat.png")}});
        const QString path = writeBoard(dir, QStringLiteral("b.bee"), {item}, {version, applicationId, true});

        std::vector<BeeRow> rows;
        QStringList got;
        QVERIFY(BeeBoard::readBoard(path, &rows, &got));
        QCOMPARE(got, messages);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].data.value(QLatin1String("filename")).toString(), QStringLiteral("/photos/cat.png"));
        QVERIFY(rows[0].hasBlob);
        // The description uses only the last part of the stored path, and the id makes it unique
        // within the board.
        QCOMPARE(BeeBoard::describe(rows[0]), QStringLiteral("Item 1 (cat.png)"));
        // The reader's connection must be gone from Qt's registry once it returns, on success as
        // well as on the failures tested below.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("bee_import")));
    }

    // Three ways to fail as a whole: a database without the archive table, a file that is no
    // database, and a path where nothing exists. In each case the call returns false, the scene
    // stays empty and no connection is left behind.
    void unreadableBoards()
    {
        QTemporaryDir dir;
        BeeItem item;
        item.withFile(png(quadrants(8, 8)));
        const QString noArchive = writeBoard(dir, QStringLiteral("a.bee"), {item}, {2, 2060242126, false});
        const QString garbage = dir.filePath(QStringLiteral("g.bee"));
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();

        for (const QString &path : {noArchive, garbage, dir.filePath(QStringLiteral("missing.bee"))}) {
            QGraphicsScene scene;
            BeeImport::Result result;
            QVERIFY(!BeeImport::importBoard(path, sceneTarget(&scene), &result, {}, {}));
            QCOMPARE(result.imported, 0);
            QVERIFY(scene.items().isEmpty());
            QVERIFY(!QSqlDatabase::contains(QStringLiteral("bee_import")));
        }
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing.bee")))); // read-only: never created
    }

    void nullFieldsAndBadJson()
    {
        QTemporaryDir dir;
        BeeItem nulls;
        nulls.id = 7;
        nulls.x = nulls.y = nulls.z = nulls.scale = nulls.rotation = nulls.flip = QVariant();
        nulls.withFile(png(quadrants(8, 8)));
        // This has to follow withFile(), which sets the size to the file's length.
        nulls.sz = QVariant();
        nulls.data = QStringLiteral("{not json");
        BeeItem array;
        array.id = 8;
        array.type = QStringLiteral("text");
        // Well-formed JSON, but not an object. The reader must treat it like broken JSON and
        // deliver empty data instead of rejecting the board.
        array.data = QStringLiteral("[1, 2]");
        const QString path = writeBoard(dir, QStringLiteral("n.bee"), {nulls, array});

        std::vector<BeeRow> rows;
        QStringList messages;
        QVERIFY(BeeBoard::readBoard(path, &rows, &messages));
        QCOMPARE(rows.size(), size_t(2));
        // Rows are looked up by id because the test does not rely on the order in which
        // readBoard() delivers them.
        const BeeRow &row = rows[0].id == 7 ? rows[0] : rows[1];
        // NULL becomes the neutral value of each field: 1 for scale and flip, 0 for the position,
        // and -1 for the size, which stands for "unknown".
        QCOMPARE(row.scale, 1.0);
        QCOMPARE(row.flip, 1);
        QCOMPARE(row.sz, qint64(-1));
        QCOMPARE(row.x, 0.0);
        QVERIFY(row.data.isEmpty());
        QVERIFY((rows[0].id == 8 ? rows[0] : rows[1]).data.isEmpty());
        // Shows the fallback order of the description. Without a file name in the data it uses the
        // archive's name, and without a stored file it uses the item's type.
        QCOMPARE(BeeBoard::describe(row), QStringLiteral("Item 7 (img7.png)"));
        QCOMPARE(BeeBoard::describe(rows[0].id == 8 ? rows[0] : rows[1]), QStringLiteral("Item 8 (text)"));

        // A NULL size means "stored as is": the picture still comes in.
        QGraphicsScene scene;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {}, {}));
        // Only the picture counts here: the text item's data came out empty, so it has no text to
        // place.
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.items[0]->scale(), 1.0);
        QVERIFY(!result.items[0]->flippedH);
    }

    void unpacking_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<qint64>("sz");
        QTest::addColumn<bool>("decodes");
        // The archive stores a file compressed only when that makes it smaller,
        // so the fixture is an uncompressed picture.
        const QByteArray file = encoded(quadrants(20, 10), "BMP");
        // A blob whose length equals the declared size is taken as it is, and so is one whose size
        // is unknown (-1). Any other size means the blob is a zlib stream that must inflate to
        // exactly that many bytes.
        QTest::newRow("stored as is") << file << qint64(file.size()) << true;
        QTest::newRow("size unknown") << file << qint64(-1) << true;
        QTest::newRow("compressed") << deflated(file) << qint64(file.size()) << true;
        // One byte too few and one too many must both fail, so the declared size is neither an
        // upper bound nor a hint.
        QTest::newRow("size too small") << deflated(file) << qint64(file.size() - 1) << false;
        QTest::newRow("size too large") << deflated(file) << qint64(file.size() + 1) << false;
        // 3,000,000,000 is above 2,147,483,647, the largest 32-bit signed value. A size narrowed
        // to int would change silently, so this row checks that it is refused while still 64 bits
        // wide.
        QTest::newRow("over 2 GiB") << deflated(file) << qint64(3'000'000'000) << false;
        QTest::newRow("not a stream") << QByteArray("plainly not zlib at all") << qint64(500) << false;
        QTest::newRow("truncated stream") << deflated(file).left(40) << qint64(file.size()) << false;
    }

    // The decode request holds the blob, its declared size, the crop and the reduction limit. An
    // empty crop and a limit of 0 ask for the whole picture, so only the unpacking varies here.
    void unpacking()
    {
        QFETCH(QByteArray, blob);
        QFETCH(qint64, sz);
        QFETCH(bool, decodes);
        const BeeDecode::Result result = BeeDecode::decode({blob, sz, {}, 0});
        QCOMPARE(!result.failed(), decodes);
        if (decodes) {
            QCOMPARE(result.image.size(), QSize(20, 10));
            // No file name is passed in, so the format has to be recognised from the bytes.
            QCOMPARE(result.format, QStringLiteral("bmp"));
            QVERIFY(!result.cropped);
        } else {
            QCOMPARE(result.error, QStringLiteral("stored image data could not be decompressed"));
        }
    }

    // A few bytes that claim to inflate to more than a GiB must be refused
    // without that memory ever being asked for: the address space is capped
    // far below the claim while the decode runs.
    void lyingSizeAllocatesNothing()
    {
        const QByteArray file = png(quadrants(20, 10));
        // The claim is kept below maxInRamSourceBytes() so that the expected refusal is the
        // decompression error checked at the end and not one about that limit.
        const qint64 claim = std::min<qint64>(maxInRamSourceBytes() - 1, 1'400'000'000);
        const qint64 vm = vmSizeBytes();
        QVERIFY(vm > 0);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        rlimit capped = old;
        // Leaves room for 256 MiB (268,435,456 bytes) beyond current use, while the claim can
        // reach 1,400,000,000. Only the soft limit is lowered; the hard limit stays, so the
        // process may raise the soft one again.
        capped.rlim_cur = rlim_t(vm + 256LL * 1024 * 1024);
        QCOMPARE(setrlimit(RLIMIT_AS, &capped), 0);
        BeeDecode::Result lying;
        QByteArray inflated;
        bool inflatedOk = true;
        try {
            lying = BeeDecode::decode({deflated(file), claim, {}, 0});
            // A long run of zeros really inflates far; the claim is still a lie.
            inflatedOk = BeeDecode::inflateStored(deflated(QByteArray(4 << 20, '\0')), claim, &inflated);
        } catch (...) {
            // The old limit has to be back before QFAIL, which returns from the test at once.
            // Otherwise the remaining tests would run under the cap.
            setrlimit(RLIMIT_AS, &old);
            QFAIL("an allocation was attempted");
        }
        // Restored before the checks for the same reason: a failing QCOMPARE or QVERIFY leaves the
        // function immediately.
        setrlimit(RLIMIT_AS, &old);
        QCOMPARE(lying.error, QStringLiteral("stored image data could not be decompressed"));
        QVERIFY(!inflatedOk);
        // A refused inflate must leave the output empty, so a caller never sees part of a file.
        QVERIFY(inflated.isEmpty());
    }

    void overBudgetFailsBeforeDecoding()
    {
        // 200000 x 200000 is 40 billion pixels, or 160 GB at four bytes each. The data holds only
        // 64 bytes' worth of pixels, so naming the size in the error shows it was taken from the
        // header before any decoding.
        const BeeDecode::Result full = BeeDecode::decode({pngHeaderOnly(200000, 200000), -1, {}, 0});
        QCOMPARE(full.error, QStringLiteral("200000x200000 image exceeds the RAM budget"));
        // Asking for a reduced picture does not lift the budget: the same source is refused with
        // the same message.
        const BeeDecode::Result reduced = BeeDecode::decode({pngHeaderOnly(200000, 200000), -1, {}, 512});
        QCOMPARE(reduced.error, QStringLiteral("200000x200000 image exceeds the RAM budget"));
    }

    // The kept rectangle is in pixels of the source, and the flag tells whether anything was cut.
    // A note appears only when the crop could not be applied as stated, apart from one that simply
    // covers the whole picture.
    void crops_data()
    {
        QTest::addColumn<QRectF>("crop");
        QTest::addColumn<QRect>("kept");
        QTest::addColumn<bool>("cropped");
        QTest::addColumn<QString>("note");
        const QRect whole(0, 0, 100, 100);
        QTest::newRow("none") << QRectF() << whole << false << QString();
        QTest::newRow("covers all") << QRectF(-5, -5, 200, 200) << whole << false << QString();
        // Fractional crops are rounded to the nearest pixel: 10.4 becomes 10 and 20.6 becomes 21,
        // with the size staying 30 x 40.
        QTest::newRow("inside") << QRectF(10.4, 20.6, 30, 40) << QRect(10, 21, 30, 40) << true << QString();
        // The crop spans -10 to 40 on both axes. Cut to the picture this leaves 0 to 40, so 40 x
        // 40 pixels remain of the 50 x 50 asked for.
        QTest::newRow("clamped") << QRectF(-10, -10, 50, 50) << QRect(0, 0, 40, 40) << true
                                 << QStringLiteral("crop was clamped to the image bounds");
        QTest::newRow("outside") << QRectF(300, 300, 10, 10) << whole << false
                                 << QStringLiteral("crop lies outside the image and was ignored");
    }

    void crops()
    {
        QFETCH(QRectF, crop);
        QFETCH(QRect, kept);
        QFETCH(bool, cropped);
        QFETCH(QString, note);
        const QImage source = quadrants(100, 100);
        const BeeDecode::Result result = BeeDecode::decode({png(source), -1, crop, 0});
        QVERIFY(!result.failed());
        QCOMPARE(result.cropped, cropped);
        QCOMPARE(result.note, note);
        QCOMPARE(result.kept, kept);
        QCOMPARE(result.image, source.copy(kept));

        // Reduced decoding is used only when the crop cuts nothing.
        const BeeDecode::Result reduced =
            BeeDecode::decode({png(quadrants(3000, 3000)), -1, QRectF(crop.topLeft() * 30, crop.size() * 30), 512});
        // The second source is 30 times larger, so the crop is multiplied by 30 to keep its
        // relation to the picture: the "inside" row becomes (312, 618, 900, 1200).
        QVERIFY(!reduced.failed());
        // A crop outside the picture cuts nothing either, but it leaves a note, and that row is
        // expected to be decoded in full. Only "none" and "covers all" come out reduced.
        QCOMPARE(reduced.isReduced(), !cropped && note.isEmpty());
    }

    void importPlacesAndStacks()
    {
        QTemporaryDir dir;
        const QImage source = quadrants(40, 20);
        std::vector<BeeItem> items;
        auto picture = [&](qint64 id, double z) {
            BeeItem item;
            item.id = id;
            item.z = z;
            // The x position doubles as a label: after the import, x = 200 identifies the item
            // with id 2 whatever its place in the result.
            item.x = 100.0 * id;
            item.withFile(png(source));
            return item;
        };
        BeeItem top = picture(1, 5);
        top.withData({{QStringLiteral("opacity"), 0.3},
                      {QStringLiteral("grayscale"), true},
                      {QStringLiteral("filename"), QStringLiteral("/refs/top.png")}});
        BeeItem bottom = picture(2, 1);
        // This item and the next carry scales that no picture can have, 0 and a negative one, and
        // opacities on both sides of the valid range. The importer is expected to use scale 1 and
        // to limit the opacity to 0 to 1.
        bottom.scale = 0.0;
        bottom.withData({{QStringLiteral("opacity"), 1.5}});
        BeeItem middle = picture(3, 3);
        middle.scale = -2.0;
        middle.withData({{QStringLiteral("opacity"), -0.5}});
        BeeItem text;
        text.id = 4;
        text.type = QStringLiteral("text");
        text.z = 4;
        text.withData({{QStringLiteral("text"), QStringLiteral("a note")}});
        // The z values are 5, 1, 3 and 4 for ids 1, 2, 3 and 4, so neither the order here nor the
        // ids match the stacking. The expected result order is 2, 3, 4, 1.
        items = {top, bottom, middle, text};
        const QString path = writeBoard(dir, QStringLiteral("z.bee"), items);

        QGraphicsScene scene;
        auto *existing = new MovableImageItem(source);
        // A fractional z shows how the starting level is chosen: the imported items get 7, 8, 9
        // and 10, whole steps that begin above 6.5, and not their stored values.
        existing->setZValue(6.5);
        scene.addItem(existing);

        QList<QPair<int, int>> phases;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {true, false},
                                       [&phases](LoadPhase phase, int done, int total) {
                                           // Packs phase and count into one number so that a
                                           // report can be compared as a pair. 1003 means phase 1
                                           // with 3 done; this works while the counts stay below
                                           // 1000.
                                           phases.append({int(phase) * 1000 + done, total});
                                       }));
        QCOMPARE(result.imported, 4);
        QCOMPARE(result.skipped, 0);
        QVERIFY(result.messages.isEmpty());
        QVERIFY(BeeImport::summary(result).isEmpty());
        QCOMPARE(result.items.size(), size_t(4));
        // Lowest z first, each above the board's highest whole z.
        QCOMPARE(result.items[0]->zValue(), 7.0);
        QCOMPARE(result.items[0]->pos().x(), 200.0);
        QCOMPARE(result.items[1]->zValue(), 8.0);
        QCOMPARE(result.items[1]->pos().x(), 300.0);
        QCOMPARE(result.items[2]->zValue(), 9.0);
        // Checked before the cast below, which is unchecked and valid only for a text item.
        QVERIFY(result.items[2]->isTextItem());
        QCOMPARE(static_cast<MovableTextItem *>(result.items[2])->plainText(), QStringLiteral("a note"));
        QCOMPARE(result.items[3]->zValue(), 10.0);

        QCOMPARE(result.items[0]->scale(), 1.0); // scale 0
        QCOMPARE(result.items[1]->scale(), 1.0); // negative scale
        QCOMPARE(result.items[0]->opacity(), 1.0);
        QCOMPARE(result.items[1]->opacity(), 0.0);
        QCOMPARE(result.items[3]->opacity(), 0.3);
        QVERIFY(result.items[3]->greyscale);
        QVERIFY(!result.items[0]->greyscale);
        QCOMPARE(result.items[3]->sourcePath, QStringLiteral("/refs/top.png"));
        QCOMPARE(result.items[3]->tiers().cachedImageFormat, QStringLiteral("png"));
        // An uncropped picture keeps the bytes it was stored with, together with their format.
        QVERIFY(!result.items[3]->tiers().cachedImageData.isEmpty());
        for (MovableImageItem *item : result.items)
            QVERIFY(item->isSelected());
        QVERIFY(!existing->isSelected());

        const QList<QPair<int, int>> expected = {{0, 3}, {3, 3}, {1000, 4}, {1001, 4}, {1002, 4}, {1003, 4}, {1004, 4}};
        // Progress values in between depend on thread timing: compare the fixed ones.
        QCOMPARE(phases.first(), expected.first());
        // Phase 0 has a total of 3 because only pictures are decoded, while phase 1 counts all 4
        // items, the text included.
        QVERIFY(phases.contains(expected.at(1)));
        // From the first report of phase 1 to the end the sequence must match exactly, which also
        // rules out a late report from the decoding phase.
        QCOMPARE(phases.mid(phases.indexOf(expected.at(2))), expected.mid(2));
    }

    // Numbers no layout has are held to the board as a board's records are:
    // a picture scaled 1e308 shows at its own size instead of stretching the
    // framed view over nothing, and the summary says which item changed.
    void absurdPlacementsAreHeldToTheBoard_data()
    {
        QTest::addColumn<QVariant>("x");
        QTest::addColumn<QVariant>("scale");
        QTest::addColumn<QVariant>("rotation");
        QTest::newRow("scale 1e308") << QVariant(0.0) << QVariant(1e308) << QVariant(0.0);
        QTest::newRow("scale infinite") << QVariant(0.0) << QVariant(std::numeric_limits<double>::infinity())
                                        << QVariant(0.0);
        QTest::newRow("scale 1e-300") << QVariant(0.0) << QVariant(1e-300) << QVariant(0.0);
        QTest::newRow("x 1e308") << QVariant(1e308) << QVariant(1.0) << QVariant(0.0);
        // This row alone uses scale 2, a valid value, so the test can see that a bad rotation does
        // not also reset a good scale.
        QTest::newRow("rotation 1e308") << QVariant(0.0) << QVariant(2.0) << QVariant(1e308);
    }
    // Each row puts one bad item beside a sane one. The bad item has the higher z, so it is always
    // result.items[1], and the sane one shows that its neighbour's numbers do not affect it.
    void absurdPlacementsAreHeldToTheBoard()
    {
        QFETCH(QVariant, x);
        QFETCH(QVariant, scale);
        QFETCH(QVariant, rotation);
        QTemporaryDir dir;
        BeeItem sane;
        sane.id = 1;
        sane.x = 0.0;
        sane.withFile(png(quadrants(40, 20)));
        BeeItem bad;
        bad.id = 2;
        bad.z = 1.0;
        bad.x = x;
        bad.scale = scale;
        bad.rotation = rotation;
        bad.withFile(png(quadrants(40, 20)));
        const QString path = writeBoard(dir, QStringLiteral("absurd.bee"), {sane, bad});

        QGraphicsScene scene;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {}, {}));
        QCOMPARE(result.imported, 2);
        QRectF shown;
        for (const MovableImageItem *item : result.items) {
            const QRectF rect = item->sceneBoundingRect();
            // Finite numbers in the item are not enough: a huge scale can still overflow once it
            // is multiplied by the picture's size, so the rectangle in the scene is checked.
            QVERIFY(std::isfinite(rect.width()) && std::isfinite(rect.height()));
            QVERIFY(std::isfinite(item->rotation()));
            shown |= rect;
        }
        // Both sides are false in the rotation row, where scale 2 must survive, and true in the
        // others, where the scale was 1 already or had to be reset to 1.
        QCOMPARE(result.items[1]->scale() == 1.0, scale.toDouble() != 2.0);
        // Framing the board shows both pictures, not a sliver of one.
        if (x.toDouble() == 0.0)
            QVERIFY2(shown.width() < 1000 && shown.height() < 1000, qPrintable(QString::number(shown.width())));
        // Positions are held to 1.0e7; the extra 1000 leaves room for the picture's own width
        // beyond that point.
        QVERIFY(std::abs(shown.right()) <= 1.0e7 + 1000);
        // Exactly one message is expected, however many fields were corrected, and none for the
        // sane item.
        QCOMPARE(result.messages,
                 QStringList{QStringLiteral("Item 2 (img2.png): its position or scale was out of range and was "
                                            "brought back within the board.")});
    }

    // A cropped, mirrored, rotated and scaled picture must show each of its
    // pixels where BeeRef showed it.
    void croppedMirroredPictureStaysInPlace_data()
    {
        QTest::addColumn<int>("flip");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRectF>("crop");
        QTest::newRow("plain") << 1 << 0.0 << 1.0 << QRectF();
        QTest::newRow("mirrored") << -1 << 0.0 << 1.0 << QRectF();
        QTest::newRow("cropped") << 1 << 0.0 << 1.0 << QRectF(12, 6, 20, 10);
        QTest::newRow("cropped mirrored") << -1 << 0.0 << 1.0 << QRectF(12, 6, 20, 10);
        QTest::newRow("all of it") << -1 << 33.0 << 1.7 << QRectF(12, 6, 20, 10);
        // A horizontal mirror followed by a half turn equals a vertical flip. The test still
        // expects the horizontal flag together with the rotation, not a conversion to the vertical
        // one.
        QTest::newRow("mirrored upside down") << -1 << 180.0 << 0.5 << QRectF(0, 10, 40, 10);
    }

    // Computes where each reference point belongs from the board's numbers and compares it with
    // the placed item. Crop, mirror, rotation and scale all shift the position the importer has to
    // choose, so an error in any one of them moves at least one point.
    void croppedMirroredPictureStaysInPlace()
    {
        QFETCH(int, flip);
        QFETCH(double, rotation);
        QFETCH(double, scale);
        QFETCH(QRectF, crop);
        QTemporaryDir dir;
        const QImage source = quadrants(40, 20);
        BeeItem item;
        // The position differs from zero on both axes and in sign, so an offset that is dropped or
        // swapped cannot go unnoticed.
        item.x = 250.0;
        item.y = -75.0;
        item.flip = flip;
        item.rotation = rotation;
        item.scale = scale;
        item.withFile(png(source));
        // Without a crop the data column stays NULL, which covers pictures that carry no settings
        // at all.
        if (!crop.isEmpty())
            item.withData({{QStringLiteral("crop"), QJsonArray{crop.x(), crop.y(), crop.width(), crop.height()}}});
        const QString path = writeBoard(dir, QStringLiteral("p.bee"), {item});

        QGraphicsScene scene;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {}, {}));
        QCOMPARE(result.imported, 1);
        MovableImageItem *placed = result.items[0];
        const QRectF kept = crop.isEmpty() ? QRectF(source.rect()) : crop;
        QCOMPARE(placed->tiers().displayImage, source.copy(kept.toRect()));
        QCOMPARE(placed->flippedH, flip < 0);
        for (const QPointF &corner :
             {kept.topLeft(), kept.topRight(), kept.bottomLeft(), kept.bottomRight(), kept.center()}) {
            const QPointF bee = beeScenePoint(item, corner);
            // The cropped item starts at the crop's corner, so that corner is subtracted. In the
            // "cropped mirrored" row, (12, 6) becomes (0, 0), which the mirror puts at local x =
            // 20. As the expected point is (238, -69), the item must sit at (218, -69).
            const QPointF ours = ourScenePoint(placed, corner - kept.topLeft());
            QVERIFY2(near(bee, ours),
                     qPrintable(
                         QStringLiteral("(%1, %2) vs (%3, %4)").arg(bee.x()).arg(bee.y()).arg(ours.x()).arg(ours.y())));
        }
        // A cropped picture no longer matches its file: it keeps no bytes.
        QCOMPARE(placed->tiers().cachedImageData.isEmpty(), !crop.isEmpty());
    }

    // A text shows where BeeRef showed it: its text begins at the item's
    // position, under the item's rotation and scale, wherever the padding
    // of our text frame reaches.
    void textLandsAtItsPosition_data()
    {
        QTest::addColumn<int>("flip");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("scale");
        QTest::newRow("plain") << 1 << 0.0 << 1.0;
        QTest::newRow("rotated and scaled") << 1 << 30.0 << 2.5;
        QTest::newRow("mirrored") << -1 << 0.0 << 1.0;
    }

    // The item's local origin is where the text begins, not the corner of its frame, so the
    // padding must not enter the position.
    void textLandsAtItsPosition()
    {
        QFETCH(int, flip);
        QFETCH(double, rotation);
        QFETCH(double, scale);
        QTemporaryDir dir;
        BeeItem item;
        item.type = QStringLiteral("text");
        item.x = 250.0;
        item.y = -75.0;
        item.flip = flip;
        item.rotation = rotation;
        item.scale = scale;
        item.withData({{QStringLiteral("text"), QStringLiteral("Title")}});
        const QString path = writeBoard(dir, QStringLiteral("t.bee"), {item});

        QGraphicsScene scene;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {}, {}));
        QCOMPARE(result.imported, 1);
        auto *text = static_cast<MovableTextItem *>(result.items[0]);
        QVERIFY(text->isTextItem());
        // The frame reaches up and left of where the text begins.
        QVERIFY(text->boundingRect().left() < 0 && text->boundingRect().top() < 0);
        const QPointF origin = text->mapToScene(QPointF(0, 0));
        QVERIFY2(near(origin, QPointF(250.0, -75.0)),
                 qPrintable(QStringLiteral("text begins at (%1, %2)").arg(origin.x()).arg(origin.y())));
        // A mirrored text is checked at its beginning only. For the others a second point shows
        // that rotation and scale act about that beginning: in the "plain" row, (10, 4) must land
        // at (260, -71).
        if (flip > 0) {
            const QPointF along = beeScenePoint(item, QPointF(10, 4));
            QVERIFY(near(text->mapToScene(QPointF(10, 4)), along));
        }
    }

    // Gives nearly every item a different reason to be skipped and expects the import to succeed
    // with the one good picture. The z values rise with the ids, so the messages come in id order.
    void skippedRowsAndSummary()
    {
        QTemporaryDir dir;
        std::vector<BeeItem> items;
        for (int i = 1; i <= 3; ++i) {
            BeeItem broken;
            broken.id = i;
            broken.z = i;
            broken.withFile(QByteArray("not a picture"));
            broken.withData({{QStringLiteral("filename"), QStringLiteral("/x/broken%1.png").arg(i)}});
            items.push_back(broken);
        }
        BeeItem noFile;
        noFile.id = 4;
        noFile.z = 4;
        // No file was attached, so this picture has a row in items but none in the archive.
        items.push_back(noFile);
        BeeItem emptyText;
        emptyText.id = 5;
        emptyText.z = 5;
        emptyText.type = QStringLiteral("text");
        emptyText.withData({{QStringLiteral("text"), QString()}});
        items.push_back(emptyText);
        BeeItem other;
        other.id = 6;
        other.z = 6;
        other.type = QStringLiteral("shape");
        items.push_back(other);
        BeeItem lying;
        lying.id = 7;
        lying.z = 7;
        lying.withFile(deflated(png(quadrants(8, 8))));
        // Replaces the size set by withFile(). The stream is intact but inflates to far less than
        // the billion bytes declared, so it must be refused as a whole.
        lying.sz = qint64(1'000'000'000);
        items.push_back(lying);
        BeeItem good;
        good.id = 8;
        good.z = 8;
        good.withFile(png(quadrants(8, 8)));
        items.push_back(good);
        // Version 3 puts the board's own message ahead of the seven item messages, which makes
        // eight in total.
        const QString path = writeBoard(dir, QStringLiteral("s.bee"), items, {3, 2060242126, true});

        QGraphicsScene scene;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {}, {}));
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.skipped, 7);
        const QStringList expected = {
            QStringLiteral("The board was saved in a newer format (version 3). Some content may be missing."),
            QStringLiteral("Item 1 (broken1.png): image data could not be decoded - skipped."),
            QStringLiteral("Item 2 (broken2.png): image data could not be decoded - skipped."),
            QStringLiteral("Item 3 (broken3.png): image data could not be decoded - skipped."),
            QStringLiteral("Item 4 (pixmap): no stored image data - skipped."),
            QStringLiteral("Item 5 (text): empty text - skipped."),
            QStringLiteral("Item 6 (shape): unsupported item type \"shape\" - skipped."),
            QStringLiteral("Item 7 (img7.png): stored image data could not be decompressed - skipped."),
        };
        QCOMPARE(result.messages, expected);
        // The summary shows at most five messages and counts the rest: 8 - 5 = 3. The version
        // message takes one of the five places, so the list ends with item 4.
        QCOMPARE(BeeImport::summary(result), QStringLiteral("Imported 1 item(s), skipped 7.\n\n")
                                                 + expected.mid(0, 5).join(QLatin1Char('\n'))
                                                 + QStringLiteral("\n... and 3 more"));
    }

    // A board without items is a success and not an error, and there is nothing to tell the user.
    void emptyBoard()
    {
        QTemporaryDir dir;
        const QString path = writeBoard(dir, QStringLiteral("e.bee"), {});
        QGraphicsScene scene;
        QList<QPair<int, int>> phases;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene), &result, {true, true},
                                       [&phases](LoadPhase phase, int done, int total) {
                                           phases.append({int(phase) * 1000 + done, total});
                                       }));
        QCOMPARE(result.imported, 0);
        QVERIFY(BeeImport::summary(result).isEmpty());
        // With no pictures to decode, phase 0 reports nothing, and phase 1 reports once with a
        // total of 0. A progress display must therefore cope with a zero total.
        QCOMPARE(phases, (QList<QPair<int, int>>{{1000, 0}}));
    }

    // Imports a 3000 x 1500 picture with a limit of 512. The item must still know its full size
    // and hold the stored bytes unchanged, since the reduced pixels alone could not restore the
    // original.
    void reducedPicturesKeepTheirBytes()
    {
        QTemporaryDir dir;
        BeeItem big;
        big.withFile(png(quadrants(3000, 1500)));
        big.flip = -1;
        const QString path = writeBoard(dir, QStringLiteral("r.bee"), {big});
        QGraphicsScene scene;
        BeeImport::Result result;
        QVERIFY(BeeImport::importBoard(path, sceneTarget(&scene, 512), &result, {}, {}));
        QCOMPARE(result.imported, 1);
        MovableImageItem *item = result.items[0];
        QVERIFY(item->tiers().cold);
        QCOMPARE(item->tiers().sourceSize, QSize(3000, 1500));
        QCOMPARE(item->tiers().cachedImageData, big.file);
        // A mirror about the origin makes the picture reach from x = -3000 to 0, so the item moves
        // left by its width. That must be the full source width; using the reduced one would
        // misplace the picture.
        QVERIFY(near(item->pos(), QPointF(-3000, 0)));
    }

    // Follows one board through the window: opening replaces the current board, importing adds to
    // it, and a failed opening changes nothing. The steps build on each other, as each starts from
    // the items the one before left in the scene.
    void openAndMergeThroughTheWindow()
    {
        QTemporaryDir dir;
        BeeItem first;
        first.withFile(png(quadrants(16, 16)));
        BeeItem second;
        second.id = 2;
        second.z = 1;
        second.x = 50.0;
        second.withFile(png(quadrants(12, 12)));
        const QString path = writeBoard(dir, QStringLiteral("two.bee"), {first, second});

        MainWindow window;
        ImageCanvas *canvas = window.imageCanvas();
        canvas->addItemToScene(new MovableImageItem(quadrants(8, 8)));
        // An entry on the undo stack makes the board count as changed. That is what brings up the
        // "Unsaved Changes" question answered below.
        canvas->pushUndo(new QUndoCommand(QStringLiteral("edit")));
        QString title;
        answerNextBox(QMessageBox::Discard, &title);
        window.openFilePath(path);
        QCOMPARE(title, QStringLiteral("Unsaved Changes"));
        QCOMPARE(boardItems(canvas->scene()), 2); // replaced, not merged
        // The imported file does not become the window's current file, and the asterisk in the
        // title marks the content as not yet saved.
        QVERIFY(window.currentFilePath().isEmpty());
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavolix - two.bee (imported) *"));
        // Opening leaves nothing selected, whereas the merge below selects exactly the two items
        // it added.
        QVERIFY(canvas->scene()->selectedItems().isEmpty());

        // The Import command merges a board as one undo step.
        title.clear();
        answerNextBox(QMessageBox::Ok, &title);
        canvas->importBoardMerge(path);
        QCOMPARE(title, QStringLiteral("Board Imported"));
        QCOMPARE(boardItems(canvas->scene()), 4);
        QCOMPARE(canvas->scene()->selectedItems().size(), 2);
        canvas->undoStack()->undo();
        // A single undo takes back both merged items and leaves the two from the opening.
        QCOMPARE(boardItems(canvas->scene()), 2);

        // A file that is not a board leaves the board as it was.
        const QString broken = dir.filePath(QStringLiteral("broken.bee"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no database here");
        f.close();
        // Marks the board as saved so that opening goes ahead without asking. Otherwise the helper
        // would spend its one answer on the "Unsaved Changes" box and the title check would fail.
        canvas->undoStack()->setClean();
        title.clear();
        answerNextBox(QMessageBox::Ok, &title);
        window.openFilePath(broken);
        QCOMPARE(title, QStringLiteral("Open Failed"));
        QCOMPARE(boardItems(canvas->scene()), 2);
    }
};

// The test class is declared in a source file and not in a header, so the output of moc has to be
// included below. Without it the class's meta-object would stay undefined and the program would
// not link.
TAVOLIX_TEST_MAIN(tst_BeeImport)
#include "tst_beeimport.moc"
