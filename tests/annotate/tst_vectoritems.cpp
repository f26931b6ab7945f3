// Freehand strokes and shapes as board items: their rasters, the generation
// that tells the GPU view when a raster is stale, and the arrow geometry.
#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "common/testmain.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>

#include <cmath>
#include <functional>

namespace {

// A stroke whose bounds are exactly w x h (its margin included).
DrawItem *strokeWithBounds(double w, double h, double width = 2.0)
{
    // Bounds reach half the pen width plus 5 beyond the points, so the two ends are inset by that
    // much. For width 2 the margin is 6, and points (6, 6) and (w - 6, h - 6) give bounds from 0
    // to w and 0 to h. The caller owns the returned item.
    auto *item = new DrawItem(width, Qt::red, Qt::SolidLine, Qt::RoundCap);
    const double m = 0.5 * width + 5.0;
    item->finalize({QPointF(m, m), QPointF(w - m, h - m)});
    return item;
}

// The tolerance is absolute because a coordinate expected to be 0 can come back as a tiny rounding
// residue, which a relative comparison would reject.
bool near(QPointF a, QPointF b, double eps = 1e-3)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

} // namespace

// No state passes between the slots: items are built inside the test that uses them. A slot ending
// in _data fills the table for the slot named without it, and Qt Test runs that one once per row.
class tst_VectorItems : public QObject
{
    Q_OBJECT

private slots:
    void renderSizes_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("expected");
        // The longer side is capped at 2048 and the other shrinks by the same factor, rounded
        // down: 1000 * 2048 / 3000 is 682.67, giving 682. In the next row 100 * 2048 / 5000 is
        // 40.96, giving 40.
        QTest::newRow("capped wide") << 3000.0 << 1000.0 << 1.0 << QSize(2048, 682);
        QTest::newRow("capped tall") << 100.0 << 5000.0 << 1.0 << QSize(40, 2048);
        QTest::newRow("scaled up") << 100.0 << 40.0 << 2.5 << QSize(250, 100);
        // 0.1 x 0.04 pixels would round down to nothing, so each side is held at 1 or more.
        QTest::newRow("tiny scale") << 100.0 << 40.0 << 0.001 << QSize(1, 1);
    }
    void renderSizes()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, scale);
        QFETCH(QSize, expected);
        std::unique_ptr<DrawItem> stroke(strokeWithBounds(w, h));
        QCOMPARE(stroke->boundingRect().size(), QSizeF(w, h));
        QCOMPARE(stroke->renderToImage(scale).size(), expected);

        AnnotationItem shape(AnnotationItem::Rectangle);
        // A shape's margin is 2 plus half its stroke, unlike a stroke item's 5 plus half.
        // Insetting the rectangle by it gives both items the same w x h bounds, so one expected
        // size serves for both.
        const double m = 2.0 + 0.5 * shape.strokeWidth();
        shape.setLocalRect(QRectF(m, m, w - 2 * m, h - 2 * m));
        QCOMPARE(shape.renderToImage(scale).size(), expected);
    }

    // Empty items and absurd sizes give a small image, never a crash.
    void renderEmptyAndHuge()
    {
        DrawItem empty(2, Qt::red, Qt::SolidLine, Qt::RoundCap);
        QCOMPARE(empty.renderToImage(1.0).size(), QSize(1, 1));
        AnnotationItem shape(AnnotationItem::Arrow);
        QCOMPARE(shape.renderToImage(1.0).size(), QSize(1, 1));

        // The bounds are about 1e308 on each side, still finite but far beyond what an int can
        // hold, so the cap has to act before the size is converted.
        DrawItem huge(1e308, Qt::red, Qt::SolidLine, Qt::RoundCap);
        huge.finalize({QPointF(0, 0), QPointF(10, 0)});
        const QImage image = huge.renderToImage(1.0);
        QVERIFY(image.width() <= 2048 && image.height() <= 2048 && !image.isNull());
        DrawItem far(2, Qt::red, Qt::SolidLine, Qt::RoundCap);
        // The distance between these points, 2e308, exceeds the largest double, so the width of
        // the bounds overflows to infinity.
        far.finalize({QPointF(-1e308, 0), QPointF(1e308, 0)});
        QVERIFY(far.renderToImage(1.0).width() <= 2048);
        // Comparisons with NaN are false, so a plain "larger than the limit" check would let this
        // scale through.
        QVERIFY(far.renderToImage(std::nan("")).width() <= 2048);
    }

    // Only real changes raise the generation and tell the GPU view.
    void generationOnRealChanges_data()
    {
        QTest::addColumn<std::function<void(DrawItem &, AnnotationItem &)>>("change");
        QTest::addColumn<bool>("strokeChanges");
        QTest::addColumn<bool>("shapeChanges");
        using Change = std::function<void(DrawItem &, AnnotationItem &)>;
        // The lambda is wrapped in Change because the test table checks a value's exact type
        // against its column, and a bare lambda has a type of its own. The shape's values here and
        // in the next row are those it is created with.
        QTest::newRow("same colours") << Change([](DrawItem &d, AnnotationItem &a) {
            d.setStrokeColor(Qt::red);
            a.setStrokeColor(Qt::white);
            a.setFillColor(QColor(0x80, 0x80, 0x80, 0xa0));
        }) << false << false;
        QTest::newRow("same styles") << Change([](DrawItem &d, AnnotationItem &a) {
            d.setPenStyle(Qt::SolidLine);
            d.setCapStyle(Qt::RoundCap);
            a.setArrowStart(AnnotationItem::None);
            a.setStrokeEnabled(true);
            a.setFillEnabled(true);
        }) << false << false;
        // 2.0 and 2.0 * (1 + 1e-13) differ by 2e-13, which must count as equal. A negative
        // roundness must likewise end up as the value the shape already has.
        QTest::newRow("width within tolerance") << Change([](DrawItem &d, AnnotationItem &a) {
            d.setStrokeWidth(2.0 * (1 + 1e-13));
            a.setStrokeWidth(2.0 * (1 + 1e-13));
            a.setArrowRoundness(-2.0);
            a.setCornerRadius(0.0);
        }) << false << false;
        // The shape starts at width 2, so the first call is a real change and the row expects one.
        // The stroke is left alone and must stay silent.
        QTest::newRow("clamped to the same") << Change([](DrawItem &, AnnotationItem &a) {
            a.setStrokeWidth(0.1);
            a.setStrokeWidth(0.2);
        }) << false << true;
        QTest::newRow("new colour") << Change([](DrawItem &d, AnnotationItem &a) {
            d.setStrokeColor(Qt::blue);
            a.setFillColor(Qt::blue);
        }) << true << true;
        QTest::newRow("new width") << Change([](DrawItem &d, AnnotationItem &a) {
            d.setStrokeWidth(12);
            a.setStrokeWidth(12);
        }) << true << true;
        QTest::newRow("same rect") << Change([](DrawItem &, AnnotationItem &a) {
            a.setLocalRect(QRectF(0, 0, 10, 10));
        }) << false << false;
    }
    void generationOnRealChanges()
    {
        QFETCH(std::function<void(DrawItem &, AnnotationItem &)>, change);
        QFETCH(bool, strokeChanges);
        QFETCH(bool, shapeChanges);
        DrawItem stroke(2, Qt::red, Qt::SolidLine, Qt::RoundCap);
        stroke.finalize({QPointF(0, 0), QPointF(10, 0)});
        AnnotationItem shape(AnnotationItem::Rectangle);
        shape.setLocalRect(QRectF(0, 0, 10, 10));
        // Read only after the setup above, since giving the items their geometry may itself raise
        // the generation. The spies are attached after it for the same reason.
        const qint32 strokeBefore = stroke.contentGeneration();
        const qint32 shapeBefore = shape.contentGeneration();
        QSignalSpy strokeSpy(&stroke, &DrawItem::contentChanged);
        QSignalSpy shapeSpy(&shape, &AnnotationItem::contentChanged);
        change(stroke, shape);
        // Compared for inequality and not for a step of one, because a row may call several
        // setters that each count.
        QCOMPARE(stroke.contentGeneration() != strokeBefore, strokeChanges);
        QCOMPARE(!strokeSpy.isEmpty(), strokeChanges);
        QCOMPARE(shape.contentGeneration() != shapeBefore, shapeChanges);
        QCOMPARE(!shapeSpy.isEmpty(), shapeChanges);
    }

    // Board code finds them as board items without pixels.
    void kinds()
    {
        DrawItem stroke(2, Qt::red, Qt::SolidLine, Qt::RoundCap);
        AnnotationItem shape(AnnotationItem::Ellipse);
        for (QGraphicsItem *item : {static_cast<QGraphicsItem *>(&stroke), static_cast<QGraphicsItem *>(&shape)}) {
            // Qt's own cast compares a class's Type constant with the item's type() and ignores
            // C++ inheritance. The same item must still be found as a MovableImageItem here and as
            // its own class below.
            MovableImageItem *board = qgraphicsitem_cast<MovableImageItem *>(item);
            QVERIFY(board);
            QVERIFY(!board->hasPixels() && !board->isStillPicture() && !pixelPicture(item));
            QVERIFY(!board->isTextItem() && !board->isTableItem());
        }
        QCOMPARE(qgraphicsitem_cast<DrawItem *>(static_cast<QGraphicsItem *>(&stroke)), &stroke);
        QVERIFY(!qgraphicsitem_cast<DrawItem *>(static_cast<QGraphicsItem *>(&shape)));
        QCOMPARE(qgraphicsitem_cast<AnnotationItem *>(static_cast<QGraphicsItem *>(&shape)), &shape);
        QVERIFY(stroke.isDrawItem() && shape.isAnnotationItem());
    }

    void strokeGeometry()
    {
        DrawItem stroke(2, Qt::red, Qt::SolidLine, Qt::RoundCap);
        QCOMPARE(stroke.boundingRect(), QRectF());
        QGraphicsScene scene;
        scene.addItem(&stroke);
        stroke.setPos(100, 100);
        stroke.addPoint(QPointF(100, 100));
        // Points arrive in scene coordinates and are stored relative to the item, so (100, 100)
        // becomes (0, 0). The margin is 1 + 5 = 6 on every side.
        QCOMPARE(stroke.boundingRect(), QRectF(-6, -6, 12, 12));
        stroke.addPoint(QPointF(150, 100));
        stroke.setStrokeWidth(12);
        // The margin is now 6 + 5 = 11 around a line from (0, 0) to (50, 0): 50 + 22 is 72 wide
        // and 22 high.
        QCOMPARE(stroke.boundingRect(), QRectF(-11, -11, 72, 22));
        const QPointF replacement(120, 130);
        // Asking to replace three points when the stroke has two must change nothing. Only one
        // replacement is supplied, so the pointer may not be read further either.
        stroke.updateTrailingPoints(3, &replacement);
        QCOMPARE(stroke.points().back(), QPointF(50, 0));
        stroke.updateTrailingPoints(1, &replacement);
        QCOMPARE(stroke.points().back(), QPointF(20, 30));
        // The hit outline follows the line, not the bounds.
        QVERIFY(stroke.strokeShape().contains(QPointF(10, 15)));
        // This point is inside the bounds but about 25 away from the line, well past the half
        // width of 6.
        QVERIFY(!stroke.strokeShape().contains(QPointF(-10, 30)));
        DrawItem copy(stroke);
        QCOMPARE(copy.points(), stroke.points());
        QCOMPARE(copy.boundingRect(), stroke.boundingRect());
        QCOMPARE(copy.contentGeneration(), 0);
        // The scene is destroyed before the stroke, which was declared first, and a scene deletes
        // the items it still holds. Without this the stack object would be deleted twice.
        scene.removeItem(&stroke);
    }

    void singlePointPaintsADot()
    {
        DrawItem dot(10, Qt::red, Qt::SolidLine, Qt::RoundCap);
        dot.finalize({QPointF(0, 0)});
        const QImage image = dot.renderToImage(1.0);
        // The margin for width 10 is 5 + 5, so the image is 20 x 20 with the dot of radius 5
        // centred on (10, 10). Pixel (1, 1) lies well outside it.
        QCOMPARE(image.size(), QSize(20, 20));
        QCOMPARE(QColor(image.pixel(10, 10)), QColor(Qt::red));
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
    }

    void arrowGeometry_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("bodyPoints");
        QTest::newRow("line") << 4.0 << 0 << 0 << QPointF(100, 0) << 4;
        // Each head is four stroke widths long, here 8. Two of them need 16 on a line of 10, so no
        // body remains.
        QTest::newRow("heads meet") << 2.0 << 2 << 2 << QPointF(10, 0) << 0;
        QTest::newRow("open end") << 2.0 << 0 << 1 << QPointF(100, 0) << 4;
    }
    void arrowGeometry()
    {
        QFETCH(double, width);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QPointF, to);
        QFETCH(int, bodyPoints);
        AnnotationItem arrow(AnnotationItem::Arrow);
        arrow.setStrokeWidth(width);
        arrow.setArrowStart(AnnotationItem::arrowheadFromInt(start));
        arrow.setArrowEnd(AnnotationItem::arrowheadFromInt(end));
        arrow.setEndpoints(QPointF(0, 0), to);
        const QPolygonF body = arrow.bodyOutline();
        QCOMPARE(int(body.size()), bodyPoints);
        // The body runs half a stroke width past both ends: for width 4 from -2 to 102.
        if (start == 0 && end == 0)
            QCOMPARE(body.boundingRect(), QRectF(QPointF(-2, -2), QPointF(102, 2)));
        if (end == 1)
            QCOMPARE(body.boundingRect().right(), 100.0 - 8.0); // stops at the head's base
        // The arguments are the tip and the direction. For width 4 the base corners lie 16 behind
        // the tip and 8 to either side, at (-6, 8) and (-6, -8).
        const QPolygonF head = arrow.arrowheadPoly(QPointF(10, 0), QPointF(1, 0));
        QCOMPARE(head,
                 QPolygonF({QPointF(10, 0), QPointF(10 - 4 * width, 2 * width), QPointF(10 - 4 * width, -2 * width)}));
    }

    void snapping_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QPointF>("expected");
        // Directions switch halfway between two multiples of 45 degrees, at 22.5. (10, 4) is at
        // 21.8 and goes to the axis, while (10, 5) is at 26.6 and goes to the diagonal. The
        // distance from the start is kept, not projected.
        QTest::newRow("towards x") << QPointF(10, 4) << QPointF(std::hypot(10, 4), 0);
        QTest::newRow("diagonal") << QPointF(10, 5)
                                  << QPointF(std::hypot(10, 5) / std::sqrt(2.0), std::hypot(10, 5) / std::sqrt(2.0));
        QTest::newRow("up") << QPointF(1, -30) << QPointF(0, -std::hypot(1, 30));
        QTest::newRow("left") << QPointF(-20, 1) << QPointF(-std::hypot(20, 1), 0);
    }
    void snapping()
    {
        QFETCH(QPointF, point);
        QFETCH(QPointF, expected);
        QVERIFY(near(AnnotationItem::snapTo45Degrees(QPointF(0, 0), point), expected));
        // Moving both points by (5, 5) must move the result equally, which shows the angle is
        // taken from the start point and not from the origin.
        QVERIFY(near(AnnotationItem::snapTo45Degrees(QPointF(5, 5), point + QPointF(5, 5)), expected + QPointF(5, 5)));
    }

    void polygonHelpers()
    {
        const QPolygonF square({QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)});
        QCOMPARE(AnnotationItem::offsetConvexPolygon(square, 1),
                 QPolygonF({QPointF(-1, -1), QPointF(11, -1), QPointF(11, 11), QPointF(-1, 11)}));
        QCOMPARE(AnnotationItem::offsetConvexPolygon(square, -1),
                 QPolygonF({QPointF(1, 1), QPointF(9, 1), QPointF(9, 9), QPointF(1, 9)}));
        const QPainterPath round = AnnotationItem::roundedPolyPath(square, 1.0);
        // At full roundness the outline starts in the middle of the first edge, as the corner
        // curves use up the whole edge. The point (0.5, 0.5), inside the square, is therefore cut
        // away.
        QCOMPARE(round.elementAt(0), QPainterPath::Element({5, 0, QPainterPath::MoveToElement}));
        QVERIFY(round.contains(QPointF(5, 5)) && !round.contains(QPointF(0.5, 0.5)));
        QCOMPARE(AnnotationItem::shapeTypeFromInt(2), AnnotationItem::Arrow);
        // A number that names no shape falls back to Rectangle.
        QCOMPARE(AnnotationItem::shapeTypeFromInt(-1), AnnotationItem::Rectangle);
        QCOMPARE(AnnotationItem::headLengthForStroke(3), 12.0);
    }

    void shapeBoundsAndCopy()
    {
        AnnotationItem line(AnnotationItem::Rectangle);
        // QRectF::isEmpty() is true for this rectangle, so it cannot be used to tell whether there
        // is a shape. The margin of 3 gives a width of 6 and a height of 5 + 6 = 11.
        line.setLocalRect(QRectF(0, 0, 0, 5)); // a zero width is still a shape
        QCOMPARE(line.boundingRect(), QRectF(-3, -3, 6, 11));
        AnnotationItem arrow(AnnotationItem::Arrow);
        arrow.setStrokeEnabled(false);
        arrow.setArrowEnd(AnnotationItem::Filled);
        arrow.setEndpoints(QPointF(0, 0), QPointF(100, 0));
        QCOMPARE(arrow.boundingRect(), QRectF(-5, -8, 113, 16));
        // The image starts at (-5, -8), so pixel (50, 8) is the point (45, 0) on the line, clear
        // of the head.
        QVERIFY(arrow.renderToImage(1.0).pixelColor(50, 8).alpha() == 0); // nothing painted without a stroke
        AnnotationItem copy(arrow);
        QCOMPARE(copy.boundingRect(), arrow.boundingRect());
        QCOMPARE(copy.arrowEnd(), AnnotationItem::Filled);
        QCOMPARE(copy.contentGeneration(), 0);
    }
};

TAVOLIX_TEST_MAIN(tst_VectorItems)
#include "tst_vectoritems.moc"
