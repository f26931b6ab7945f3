/*
 * Tests the store for image metadata: a record put in with addImage comes back unchanged from
 * getImage, and replacing or removing touches only the row with that key. The sample() helper
 * builds a record whose values are hard to keep, such as a path full of quotes and a file size
 * past 32 bits, and the tests vary its key and width. Every test makes its own ImageDatabase, so
 * they share no state and need no order.
 */
#include "common/testmain.h"

#include "imaging/imagedatabase.h"

namespace {
// The width is the one value besides the key that callers vary, so a test can tell two records
// with the same uuid apart.
ImageMetadata sample(const QString &uuid, int width = 640)
{
    ImageMetadata m;
    m.uuid = uuid;
    m.original_width = width;
    m.original_height = 480;
    m.source_path = QStringLiteral("/pictures/o'brien \"quoted\"; DROP TABLE images;--.png");
    m.addition_date = QStringLiteral("3 Feb 2026, 4:05 pm");
    m.original_format = QStringLiteral("png");
    m.original_bit_depth = 16;
    m.original_file_size = 5000000000LL; // beyond 32 bits
    m.color_space = QStringLiteral("Grayscale");
    m.frame_count = 12;
    return m;
}
} // namespace

class tst_ImageDatabase : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip()
    {
        ImageDatabase db;
        const ImageMetadata in = sample(QStringLiteral("6f1c2e8a-0000-4000-8000-000000000001"));
        db.addImage(in);
        const std::optional<ImageMetadata> out = db.getImage(in.uuid);
        QVERIFY(out.has_value());
        QCOMPARE(out->uuid, in.uuid);
        QCOMPARE(out->original_width, 640);
        QCOMPARE(out->original_height, 480);
        QCOMPARE(out->source_path, in.source_path); // quotes and semicolons are data
        QCOMPARE(out->addition_date, in.addition_date);
        QCOMPARE(out->original_format, in.original_format);
        QCOMPARE(out->original_bit_depth, 16);
        QCOMPARE(out->original_file_size, 5000000000LL);
        QCOMPARE(out->color_space, in.color_space);
        QCOMPARE(out->frame_count, 12);
    }

    void replaceRemoveClear()
    {
        ImageDatabase db;
        const QString a = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
        const QString b = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
        db.addImage(sample(a, 100));
        // This record has the key of the first and takes its place, so the width read back below
        // is 200 and not 100.
        db.addImage(sample(a, 200));
        db.addImage(sample(b, 300));
        QCOMPARE(db.getImage(a)->original_width, 200);
        QVERIFY(!db.getImage(QStringLiteral("unknown")).has_value());

        db.removeImage(a);
        QVERIFY(!db.getImage(a).has_value());
        QVERIFY(db.getImage(b).has_value());
        db.clear();
        QVERIFY(!db.getImage(b).has_value());
    }

    void uuidIsNeverSql()
    {
        ImageDatabase db;
        db.addImage(sample(QStringLiteral("real")));
        // A key that would match every row if it were pasted into the statement.
        const QString hostile = QStringLiteral("x' OR '1'='1");
        QVERIFY(!db.getImage(hostile).has_value());
        // Pasted in as text, this key would delete every row. As a plain value it matches none, so
        // "real" has to survive.
        db.removeImage(hostile);
        QVERIFY(db.getImage(QStringLiteral("real")).has_value());
        // The same text is also a valid key: it is stored and found again character for character.
        db.addImage(sample(hostile));
        QCOMPARE(db.getImage(hostile)->uuid, hostile);
    }

    void storesAreSeparate()
    {
        ImageDatabase first;
        ImageDatabase second;
        first.addImage(sample(QStringLiteral("only-in-first")));
        QVERIFY(first.getImage(QStringLiteral("only-in-first")).has_value());
        QVERIFY(!second.getImage(QStringLiteral("only-in-first")).has_value());
        // A store made after another one ended starts empty as well.
        {
            ImageDatabase shortLived;
            shortLived.addImage(sample(QStringLiteral("gone")));
        }
        ImageDatabase third;
        QVERIFY(!third.getImage(QStringLiteral("gone")).has_value());
    }
};

TAVOLIX_TEST_MAIN(tst_ImageDatabase)
#include "tst_imagedatabase.moc"
