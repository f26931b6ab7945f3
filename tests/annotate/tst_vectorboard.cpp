// Strokes and shapes on a real board: saved and reloaded on the canvas's own
// scene, copied into a second window, and read back from hostile records.
#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "items/stackingorder.h"
#include "transfer/tvxfragment.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

// One of every stroke and shape kind, each with its own look.
void drawEveryKind(ImageCanvas &canvas)
{
    // Three pairs that differ in both pen and cap, so a style that is lost or swapped on the way
    // shows up in the records.
    const std::vector<std::pair<Qt::PenStyle, Qt::PenCapStyle>> styles = {
        {Qt::SolidLine, Qt::RoundCap}, {Qt::DashLine, Qt::FlatCap}, {Qt::DotLine, Qt::SquareCap}};
    double x = 0;
    for (const auto &[pen, cap] : styles) {
        auto *stroke = new DrawItem(3.5, QColor(10, 200, 30, 180), pen, cap);
        stroke->setPos(x, 10);
        // The fractions 20.25 and -7.5 have exact binary forms, so the records can be compared for
        // equality without a tolerance.
        stroke->finalize({QPointF(0, 0), QPointF(20.25, 5), QPointF(40, -7.5)});
        canvas.addItemToScene(stroke);
        x += 100;
    }
    auto *dot = new DrawItem(9, Qt::blue, Qt::SolidLine, Qt::RoundCap);
    // A single point is a valid stroke, the dot a click leaves.
    dot->finalize({QPointF(1, 1)});
    dot->setPos(x, 0);
    canvas.addItemToScene(dot);

    auto *rect = new AnnotationItem(AnnotationItem::Rectangle);
    rect->setLocalRect(QRectF(-30, -10, 60, 20));
    rect->setCornerRadius(6.5);
    // Fill off and a corner radius set, so that neither matches a plain shape and both have to be
    // stored.
    rect->setFillEnabled(false);
    // The rows lie at y 0 to 10, 200 and 400, so the kinds don't overlap and saveAndReloadExactly
    // can find this rectangle by its position.
    rect->setPos(0, 200);
    canvas.addItemToScene(rect);
    auto *ellipse = new AnnotationItem(AnnotationItem::Ellipse);
    ellipse->setLocalRect(QRectF(0, 0, 80, 40));
    ellipse->setStrokeColor(QColor(255, 0, 0, 128));
    ellipse->setFillColor(QColor(0, 0, 255, 64));
    ellipse->setPos(200, 200);
    canvas.addItemToScene(ellipse);
    const std::vector<std::pair<AnnotationItem::ArrowheadStyle, AnnotationItem::ArrowheadStyle>> heads = {
        {AnnotationItem::None, AnnotationItem::None},
        {AnnotationItem::None, AnnotationItem::Filled},
        {AnnotationItem::Open, AnnotationItem::Filled}};
    // Starts the arrows' row from the left again. They are turned by 10 degrees, so the rotation
    // is covered too.
    x = 0;
    for (const auto &[start, end] : heads) {
        auto *arrow = new AnnotationItem(AnnotationItem::Arrow);
        arrow->setStrokeWidth(4);
        arrow->setArrowStart(start);
        arrow->setArrowEnd(end);
        arrow->setArrowRoundness(0.4);
        arrow->setEndpoints(QPointF(0, 0), QPointF(90, 45));
        arrow->setPos(x, 400);
        arrow->setRotation(10);
        canvas.addItemToScene(arrow);
        x += 150;
    }
}

// Every stroke's and shape's record in stacking order; with `placeFree` the
// keys that a paste changes are left out.
QJsonArray vectorRecords(const QGraphicsScene *scene, bool placeFree)
{
    QJsonArray records;
    // The order of the array stands for the stacking, so two boards compare equal only if their
    // items also lie in the same order.
    for (QGraphicsItem *graphicsItem : itemsInStackingOrder(scene)) {
        QJsonObject record;
        if (auto *stroke = qgraphicsitem_cast<DrawItem *>(graphicsItem))
            record = TvxCodec::strokeToJson(stroke);
        else if (auto *shape = qgraphicsitem_cast<AnnotationItem *>(graphicsItem))
            record = TvxCodec::shapeToJson(shape);
        else
            continue;
        // The number itself may differ between boards that stack alike; the order of the records
        // already covers it.
        record.remove(QStringLiteral("z_index"));
        if (placeFree) {
            record.remove(QStringLiteral("uuid"));
            record.remove(QStringLiteral("x"));
            record.remove(QStringLiteral("y"));
        }
        records.append(record);
    }
    return records;
}

} // namespace

class tst_VectorBoard : public QObject
{
    Q_OBJECT

private slots:
    void saveAndReloadExactly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("drawings.tvx"));
        ImageCanvas canvas;
        drawEveryKind(canvas);
        const QJsonArray before = vectorRecords(canvas.scene(), false);
        // Three strokes, a dot, a rectangle, an ellipse and three arrows. The count also keeps the
        // comparisons below from passing on two empty lists.
        QCOMPARE(before.size(), 9);
        TvxFormat::SaveError error;
        QVERIFY(TvxFormat::save(path, &canvas, {}, &error));
        canvas.clearCanvas();
        // The board has to be empty before loading, or the old items could pass for reloaded ones.
        QVERIFY(vectorRecords(canvas.scene(), false).isEmpty());
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::load(path, &canvas, {}, &report));
        QCOMPARE(report.droppedRecords, 0);
        QCOMPARE(vectorRecords(canvas.scene(), false), before);

        // An edit and an incremental save keep them too.
        auto *first = qgraphicsitem_cast<AnnotationItem *>(canvas.scene()->items(QPointF(0, 200)).value(0));
        // The items were rebuilt by the load, so the rectangle is looked up anew. It has no fill,
        // yet a point in its middle has to hit it; null means it was missed or something else lies
        // on top.
        QVERIFY(first);
        first->setStrokeWidth(9);
        const QJsonArray edited = vectorRecords(canvas.scene(), false);
        // This save goes to the path that already holds the first version, so the changed width
        // must replace the old one while the other eight records stay as they were.
        QVERIFY(TvxFormat::save(path, &canvas, {}, &error));
        canvas.clearCanvas();
        QVERIFY(TvxFormat::load(path, &canvas, {}, &report));
        QCOMPARE(vectorRecords(canvas.scene(), false), edited);
    }

    void copyIntoSecondWindow()
    {
        ImageCanvas source;
        drawEveryKind(source);
        // setSelected has no effect on an item without the selectable flag, so such items stay out
        // of the copy.
        for (QGraphicsItem *item : source.scene()->items())
            item->setSelected(true);
        std::vector<GroupItem *> groups;
        std::vector<MovableImageItem *> items;
        source.collectCloneSelection(groups, items);
        // Encoding and decoding in one go sends the selection through the byte form it would have
        // between two windows. decode returns an empty optional on failure, so `back` is checked
        // before use.
        const std::optional<TvxFragment::Fragment> back =
            TvxFragment::decode(TvxFragment::encode(TvxFragment::capture(groups, items, QPointF(0, 0))));
        QVERIFY(back);
        ImageCanvas target;
        const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, back->data, QPointF(500, 70));
        QCOMPARE(pasted.items.size(), size_t(9));
        // A paste gives the items new ids and positions, so those keys are left out. Style,
        // points, rotation and stacking must still match.
        QCOMPARE(vectorRecords(target.scene(), true), vectorRecords(source.scene(), true));
        for (MovableImageItem *item : pasted.items)
            QVERIFY(target.scene()->items().contains(item));
    }

    // Numbers a record must not be trusted with: non-finite values and huge
    // magnitudes are dropped or clamped before anything is sized from them.
    void hostileNumbers_data()
    {
        QTest::addColumn<QJsonValue>("number");
        // Finite, so a check for infinity alone would let it through, yet doubling it already
        // overflows.
        QTest::newRow("huge") << QJsonValue(1e308);
        QTest::newRow("negative huge") << QJsonValue(-1e308);
        // JSON text can't express infinity or NaN, so these two values are built in memory.
        QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity());
        QTest::newRow("nan") << QJsonValue(std::numeric_limits<double>::quiet_NaN());
    }
    void hostileNumbers()
    {
        QFETCH(QJsonValue, number);
        QJsonObject stroke;
        for (const char *common : {"x", "y", "scale", "rotation", "z_index", "opacity"})
            stroke.insert(QLatin1String(common), number);
        stroke.insert(QStringLiteral("stroke_width"), number);
        stroke.insert(QStringLiteral("pen_style"), number);
        // The middle point is sound and gives the stroke something to keep, while the outer two
        // carry the bad number once as x and once as y.
        stroke.insert(QStringLiteral("points"),
                      QJsonArray{QJsonArray{number, 0}, QJsonArray{1, 2}, QJsonArray{3, number}});
        // No scene takes this item, so the test owns it and frees it.
        std::unique_ptr<DrawItem> item(TvxCodec::strokeFromJson(stroke));
        QVERIFY(item);
        QVERIFY(std::isfinite(item->strokeWidth()) && item->strokeWidth() <= 1e6);
        // A NaN fails the <= comparison as well, so y needs no finite check of its own.
        for (const QPointF &point : item->points())
            QVERIFY(std::isfinite(point.x()) && std::abs(point.x()) <= 1e9 && std::abs(point.y()) <= 1e9);
        // The picture's size follows from the stroke's bounds, so without a cap a huge coordinate
        // would ask for a huge amount of memory.
        QVERIFY(item->renderToImage(1.0).width() <= 2048);
        // Position, scale and points are multiplied together here, so values that are each within
        // limits must also stay finite in combination.
        const QRectF placed = item->sceneBoundingRect();
        QVERIFY(std::isfinite(placed.width()) && std::isfinite(placed.x()) && std::abs(placed.x()) < 1e16);
        // A NaN compares false with everything and would upset sorting by z, and a scale of 0
        // could not be inverted to map points back into the item.
        QVERIFY(std::isfinite(item->zValue()) && item->scale() != 0.0);

        QJsonObject shape;
        // The same number also stands where the type and the arrowhead are read, so a value that
        // names no kind still has to give a usable shape.
        shape.insert(QStringLiteral("type"), number);
        shape.insert(QStringLiteral("rect"), QJsonArray{0, 0, number, 5});
        shape.insert(QStringLiteral("p1"), QJsonArray{number, 0});
        shape.insert(QStringLiteral("p2"), QJsonArray{5, 5});
        shape.insert(QStringLiteral("corner_radius"), number);
        shape.insert(QStringLiteral("stroke_width"), number);
        shape.insert(QStringLiteral("arrow_roundness"), number);
        shape.insert(QStringLiteral("arrow_end"), number);
        std::unique_ptr<AnnotationItem> built(TvxCodec::shapeFromJson(shape));
        QVERIFY(std::isfinite(built->strokeWidth()) && built->strokeWidth() <= 1e6);
        QVERIFY(std::isfinite(built->cornerRadius()) && built->arrowRoundness() >= 0 && built->arrowRoundness() <= 1);
        QVERIFY(std::isfinite(built->boundingRect().width()));
        const QImage image = built->renderToImage(1.0);
        QVERIFY(image.width() <= 2048 && image.height() <= 2048);
    }

    // Only the pen and cap styles Qt names reach the stroke; any other number
    // reads as the default, on a board and in a pasted fragment alike.
    void unknownStylesReadAsDefaults_data()
    {
        QTest::addColumn<int>("pen");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("readPen");
        QTest::addColumn<int>("readCap");
        QTest::newRow("dotted, square") << 3 << 16 << int(Qt::DotLine) << int(Qt::SquareCap);
        QTest::newRow("no pen, flat") << 0 << 0 << int(Qt::NoPen) << int(Qt::FlatCap);
        QTest::newRow("99 and 7") << 99 << 7 << int(Qt::SolidLine) << int(Qt::RoundCap);
        QTest::newRow("negative") << -1 << -32 << int(Qt::SolidLine) << int(Qt::RoundCap);
        // Qt has names for both values, but a custom dash needs a dash pattern along with it, and
        // MPenCapStyle is a mask over the cap bits and no cap. Both read as the defaults.
        QTest::newRow("custom dash, cap mask")
            << int(Qt::CustomDashLine) << int(Qt::MPenCapStyle) << int(Qt::SolidLine) << int(Qt::RoundCap);
    }
    void unknownStylesReadAsDefaults()
    {
        QFETCH(int, pen);
        QFETCH(int, cap);
        QFETCH(int, readPen);
        QFETCH(int, readCap);
        QJsonObject stroke{
            {"pen_style", pen}, {"cap_style", cap}, {"points", QJsonArray{QJsonArray{0, 0}, QJsonArray{5, 5}}}};
        std::unique_ptr<DrawItem> item(TvxCodec::strokeFromJson(stroke));
        QVERIFY(item);
        QCOMPARE(int(item->penStyle()), readPen);
        QCOMPARE(int(item->capStyle()), readCap);

        // The same record now goes through the paste path, which must not let through a style that
        // the direct reading refuses.
        TvxSaveData content;
        content.strokes = QJsonArray{stroke};
        ImageCanvas target;
        const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, content, QPointF(0, 0));
        QCOMPARE(pasted.items.size(), size_t(1));
        auto *pastedStroke = qgraphicsitem_cast<DrawItem *>(pasted.items.front());
        QVERIFY(pastedStroke);
        QCOMPARE(int(pastedStroke->penStyle()), readPen);
        QCOMPARE(int(pastedStroke->capStyle()), readCap);
    }

    void strokeWithoutUsablePointsIsSkipped()
    {
        // None of the three entries is a point: one number is missing, one is a string, one has a
        // NaN. In hostileNumbers a single good point is enough to keep the stroke; here none is
        // left and the result is null.
        QJsonObject stroke;
        stroke.insert(QStringLiteral("points"),
                      QJsonArray{QJsonArray{1}, QStringLiteral("x"), QJsonArray{std::nan(""), 1}});
        QVERIFY(!TvxCodec::strokeFromJson(stroke));
        // A record without the points key ends the same way as one with no usable point.
        QVERIFY(!TvxCodec::strokeFromJson(QJsonObject()));
    }
};

TAVOLIX_TEST_MAIN(tst_VectorBoard)
#include "tst_vectorboard.moc"
