// Snapping to the other items' edges and centres: which candidate wins, the
// inclusive threshold, the guide lines and their extents, point snapping
// without centres, and the remembered switch.
#include "common/testmain.h"

#include "edit/smartguides.h"

#include <QSettings>

class tst_SmartGuides final : public QObject
{
    Q_OBJECT

private slots:
    void snapOffsets_data();
    void snapOffsets();
    void guideSpansEveryAlignedRectangle();
    void nothingToSnap_data();
    void nothingToSnap();
    void pointSnapping();
    void switchIsRemembered();
};

void tst_SmartGuides::snapOffsets_data()
{
    QTest::addColumn<QRectF>("moving");
    QTest::addColumn<QList<QRectF>>("others");
    QTest::addColumn<QPointF>("offset");

    // The moving rectangle is 50 x 50; others sit far away in y unless said.
    QTest::newRow("left onto left, a later equal candidate loses")
        << QRectF(103, 500, 50, 50) << QList<QRectF>{QRectF(100, 0, 80, 40), QRectF(106, 1000, 300, 40)}
        << QPointF(-3, 0);
    QTest::newRow("left onto the other's right edge")
        << QRectF(205, 500, 50, 50) << QList<QRectF>{QRectF(100, 0, 100, 40)} << QPointF(-5, 0);
    QTest::newRow("right onto the other's left edge")
        << QRectF(44, 500, 50, 50) << QList<QRectF>{QRectF(100, 0, 100, 40)} << QPointF(6, 0);
    QTest::newRow("nearest of several wins")
        << QRectF(96, 500, 50, 50) << QList<QRectF>{QRectF(100, 0, 100, 40), QRectF(97, 800, 10, 40)} << QPointF(1, 0);
    QTest::newRow("exactly at the threshold: the first")
        << QRectF(108, 500, 50, 50) << QList<QRectF>{QRectF(100, 0, 300, 40), QRectF(116, 900, 300, 40)}
        << QPointF(-8, 0);
    QTest::newRow("beyond the threshold")
        << QRectF(109, 500, 50, 50) << QList<QRectF>{QRectF(100, 0, 400, 40)} << QPointF(0, 0);
    // Centres meet centres only: the moving centre (125) is 4 from the
    // other's left edge and 5 from its centre.
    QTest::newRow("centre to centre, never centre to edge")
        << QRectF(100, 500, 50, 50) << QList<QRectF>{QRectF(121, 0, 18, 40)} << QPointF(5, 0);
    QTest::newRow("both axes") << QRectF(103, 206, 50, 50) << QList<QRectF>{QRectF(100, 0, 30, 200)} << QPointF(-3, -6);
}

void tst_SmartGuides::snapOffsets()
{
    QFETCH(QRectF, moving);
    QFETCH(QList<QRectF>, others);
    QFETCH(QPointF, offset);
    SmartGuides guides;
    const QPointF result = guides.snap(moving, others, 8.0);
    QCOMPARE(result, offset);
    const size_t expectedLines = (offset.x() != 0 ? 1 : 0) + (offset.y() != 0 ? 1 : 0);
    QCOMPARE(guides.guides().size(), expectedLines);
    if (offset.x() != 0) {
        // The vertical guide comes first and lies on the moved rectangle's edge or centre.
        const SmartGuides::Guide &line = guides.guides().front();
        QCOMPARE(line.orientation, int(SmartGuides::Guide::Vertical));
        const QRectF moved = moving.translated(result);
        QVERIFY(qFuzzyCompare(line.position, moved.left()) || qFuzzyCompare(line.position, moved.right())
                || qFuzzyCompare(line.position, moved.center().x()));
    }
}

void tst_SmartGuides::guideSpansEveryAlignedRectangle()
{
    SmartGuides guides;
    // Snapped to the first; the third shares the line; the second does not.
    const QList<QRectF> others{QRectF(100, 0, 50, 40), QRectF(300, -500, 50, 40), QRectF(100, 900, 20, 30)};
    const QPointF offset = guides.snap(QRectF(102, 400, 60, 60), others, 8.0);
    QCOMPARE(offset, QPointF(-2, 0));
    QCOMPARE(guides.guides().size(), size_t(1));
    const SmartGuides::Guide line = guides.guides().front();
    QCOMPARE(line.position, 100.0);
    QCOMPARE(line.from, 0.0);
    QCOMPARE(line.to, 930.0);

    // A horizontal guide spans from the leftmost to the rightmost aligned one.
    const QPointF down = guides.snap(QRectF(500, 37, 60, 60), {QRectF(0, 40, 100, 100), QRectF(900, 0, 40, 40)}, 8.0);
    QCOMPARE(down, QPointF(0, 3));
    QCOMPARE(guides.guides().size(), size_t(1));
    QCOMPARE(guides.guides().front().orientation, int(SmartGuides::Guide::Horizontal));
    QCOMPARE(guides.guides().front().from, 0.0);
    QCOMPARE(guides.guides().front().to, 940.0);
}

void tst_SmartGuides::nothingToSnap_data()
{
    QTest::addColumn<QRectF>("moving");
    QTest::addColumn<QList<QRectF>>("others");
    QTest::addColumn<double>("threshold");
    const QList<QRectF> one{QRectF(100, 100, 50, 50)};
    QTest::newRow("zero width") << QRectF(101, 101, 0, 50) << one << 8.0;
    QTest::newRow("zero height") << QRectF(101, 101, 50, 0) << one << 8.0;
    QTest::newRow("no others") << QRectF(101, 101, 50, 50) << QList<QRectF>{} << 8.0;
    QTest::newRow("threshold 0") << QRectF(101, 101, 50, 50) << one << 0.0;
}

void tst_SmartGuides::nothingToSnap()
{
    QFETCH(QRectF, moving);
    QFETCH(QList<QRectF>, others);
    QFETCH(double, threshold);
    SmartGuides guides;
    guides.snap(QRectF(101, 101, 50, 50), {QRectF(100, 100, 50, 50)}, 8.0);
    QVERIFY(!guides.guides().empty());
    QCOMPARE(guides.snap(moving, others, threshold), QPointF(0, 0));
    QVERIFY(guides.guides().empty());
}

void tst_SmartGuides::pointSnapping()
{
    SmartGuides guides;
    const QList<QRectF> rects{QRectF(100, 100, 200, 100), QRectF(297, 400, 10, 10)};
    // x onto the right edge (300, nearer than the second's 297), y onto the top.
    QCOMPARE(guides.snapPoint(QPointF(299, 104), rects, 8.0), QPointF(300, 100));
    QCOMPARE(guides.guides().size(), size_t(2));
    const SmartGuides::Guide vertical = guides.guides().at(0);
    QCOMPARE(vertical.orientation, int(SmartGuides::Guide::Vertical));
    QCOMPARE(vertical.position, 300.0);
    QCOMPARE(vertical.from, 100.0);
    QCOMPARE(vertical.to, 200.0);
    QCOMPARE(guides.guides().at(1).orientation, int(SmartGuides::Guide::Horizontal));

    // Centres take no part: the first rectangle's centre x is 200.
    QCOMPARE(guides.snapPoint(QPointF(201, 150), rects, 8.0), QPointF(201, 150));
    QVERIFY(guides.guides().empty());
    QCOMPARE(guides.snapPoint(QPointF(99, 50), {}, 8.0), QPointF(99, 50));
    QCOMPARE(guides.snapPoint(QPointF(99, 50), rects, 0.0), QPointF(99, 50));
}

void tst_SmartGuides::switchIsRemembered()
{
    QSettings().remove(QStringLiteral("view/smartGuides"));
    QVERIFY(!SmartGuides().isEnabled());
    SmartGuides guides;
    guides.setEnabled(true);
    QVERIFY(SmartGuides().isEnabled());
    guides.snap(QRectF(101, 101, 50, 50), {QRectF(100, 100, 50, 50)}, 8.0);
    QVERIFY(!guides.guides().empty());
    guides.setEnabled(false);
    QVERIFY(guides.guides().empty());
    QVERIFY(!SmartGuides().isEnabled());
}

TAVOLIX_TEST_MAIN(tst_SmartGuides)
#include "tst_smartguides.moc"
