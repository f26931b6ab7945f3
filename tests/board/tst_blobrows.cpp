/*
 * Compares the rows that BlobRows::read passes to its callback with those Qt's SQLite driver
 * returns for the same query, then checks the outcome reported when a reading ends early or cannot
 * run. The tests share one connection to a temporary database, which initTestCase fills before
 * they run and cleanupTestCase takes down after them. They only read from it, so neither depends
 * on the other.
 */
#include "board/blobrows.h"
#include "common/testmain.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <map>

namespace {

using Rows = std::map<int, QByteArray>;

// What Qt's own driver hands over for the same query: what the reading
// replaces, so what it must give.
Rows readThroughQt(QSqlDatabase &db, const QString &select)
{
    Rows rows;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(select))
        return rows;
    // Rows are keyed by id, so their order does not matter to the comparison. A query that matches
    // nothing gives an empty map.
    while (query.next())
        rows[query.value(0).toInt()] = query.value(1).toByteArray();
    return rows;
}

} // namespace

class tst_BlobRows : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QSqlDatabase db;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blobrows"));
        db.setDatabaseName(dir.filePath(QStringLiteral("rows.tvx")));
        QVERIFY(db.open());
        QSqlQuery query(db);
        // No constraints: a damaged or made-up board may hold anything.
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE images (id INTEGER PRIMARY KEY, image_data)")));
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO images (id, image_data) VALUES (?, ?)")));
        QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // The i / 4096 term makes neighbouring 4096-byte blocks differ. 4096 * 31 is a multiple of
        // 256, so i * 31 alone would repeat in every block and hide swapped ones; with the term,
        // byte 0 is 0 and byte 4096 is 1.
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 31 + i / 4096);
        // The first value needs its explicit length of 14 (8 + 2 + 4 bytes), or it would end at
        // its first zero. Id 7 is left out, so the ids have a gap.
        const QList<std::pair<int, QVariant>> values = {
            {1, QByteArray("\x89PNG\r\n\x1a\n\0\0tail", 14)}, // bytes with a zero inside
            {2, big},                                        // spans many pages of the file
            {3, QByteArray("")},                             // zero-length bytes
            {4, QVariant(QMetaType::fromType<QByteArray>())}, // NULL
            {5, QStringLiteral("text, not bytes")},
            {6, qlonglong(123456789)},
            {8, QByteArray("last")},
        };
        for (const auto &[id, value] : values) {
            query.bindValue(0, id);
            query.bindValue(1, value);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
    }

    void cleanupTestCase()
    {
        db.close();
        // The member must let go of the connection first, since Qt warns if one is removed while a
        // QSqlDatabase still refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("blobrows"));
    }

    void givesWhatQtsDriverGives_data()
    {
        QTest::addColumn<QString>("select");
        QTest::newRow("all") << QStringLiteral("SELECT id, image_data FROM images");
        QTest::newRow("odd ids") << QStringLiteral("SELECT id, image_data FROM images WHERE (id & 1) = 1");
        QTest::newRow("none") << QStringLiteral("SELECT id, image_data FROM images WHERE id > 100");
    }

    void givesWhatQtsDriverGives()
    {
        QFETCH(QString, select);
        const Rows expected = readThroughQt(db, select);
        Rows read;
        const std::atomic<bool> stop{false};
        const BlobRows::Outcome outcome =
            BlobRows::read(db, select.toUtf8().constData(), stop, [&](int id, const QByteArray &bytes) {
                read[id] = bytes;
                return true;
            });
        QCOMPARE(outcome, BlobRows::Outcome::Done);
        // Equal sizes, with each expected id found below, mean that no extra row was read either.
        QCOMPARE(read.size(), expected.size());
        for (const auto &[id, bytes] : expected) {
            QVERIFY2(read.count(id) == 1, qPrintable(QString::number(id)));
            QCOMPARE(read.at(id).size(), bytes.size());
            // QByteArray's == treats null and empty as equal, so NULL and zero-length values are
            // not told apart here.
            QVERIFY2(read.at(id) == bytes, qPrintable(QString::number(id)));
        }
    }

    // The reading ends where it is told to, and says why.
    void endsWhenRefusedStoppedOrFailing()
    {
        const char *all = "SELECT id, image_data FROM images";
        int handed = 0;
        QCOMPARE(BlobRows::read(db, all, std::atomic<bool>{false},
                                [&](int id, const QByteArray &) {
                                    ++handed;
                                    // Ids 1 and 2 are accepted and 3 is refused; the refused row
                                    // counts too, which makes three calls.
                                    return id < 3;
                                }),
                 BlobRows::Outcome::Refused);
        QCOMPARE(handed, 3);

        std::atomic<bool> stop{false};
        handed = 0;
        QCOMPARE(BlobRows::read(db, all, stop,
                                [&](int, const QByteArray &) {
                                    // Sets the flag during the second row. That row is still
                                    // accepted, so the reading ends as Done, not Refused.
                                    stop = ++handed == 2;
                                    return true;
                                }),
                 BlobRows::Outcome::Done);
        QCOMPARE(handed, 2);

        handed = 0;
        const auto count = [&](int, const QByteArray &) { return ++handed > 0; };
        QCOMPARE(BlobRows::read(db, "SELECT id, image_data FROM no_such_table", std::atomic<bool>{false}, count),
                 BlobRows::Outcome::Failed);
        // A default-constructed QSqlDatabase has no valid connection, so even the sound query must
        // fail.
        QSqlDatabase closed;
        QCOMPARE(BlobRows::read(closed, all, std::atomic<bool>{false}, count), BlobRows::Outcome::Failed);
        // Neither failed reading may have called the callback.
        QCOMPARE(handed, 0);
    }
};

TAVOLIX_TEST_MAIN(tst_BlobRows)
#include "tst_blobrows.moc"
