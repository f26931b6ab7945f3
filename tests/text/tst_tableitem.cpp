// The table item on its own scene: geometry and its clamps, the editing keys,
// strip selections, border drags, the text forms and the copies of cells.
#include "common/deadline.h"
#include "common/poolblock.h"
#include "common/testmain.h"
#include "common/threadends.h"
#include "text/tableitem.h"
#include "text/textdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFuture>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cmath>
#include <memory>
#include <utility>

using TestSupport::deadline;

namespace {

// A key press held as data: keysOf builds these from a test's script and Board::press turns each
// into a QKeyEvent. The defaults let a bare key code stand for a whole press. The text stays empty
// for the named keys, so a letter and a command key reach the table looking different.
struct Key
{
    int key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    QString text;
};

// "ab" types two letters; "<Tab>" style names give special keys.
QList<Key> keysOf(const QStringList &script)
{
    // The hash is built on the first call and shared by later ones. A name matches only when it is
    // a whole list element, so "a<Tab>" as one string would be spelled out character by character
    // rather than read as a letter and a Tab.
    static const QHash<QString, Key> named{
        {"<Tab>", {Qt::Key_Tab}},
        {"<Backtab>", {Qt::Key_Backtab, Qt::ShiftModifier}},
        {"<Left>", {Qt::Key_Left}},
        {"<Right>", {Qt::Key_Right}},
        {"<S-Left>", {Qt::Key_Left, Qt::ShiftModifier}},
        {"<S-Right>", {Qt::Key_Right, Qt::ShiftModifier}},
        {"<Up>", {Qt::Key_Up}},
        {"<Down>", {Qt::Key_Down}},
        {"<Home>", {Qt::Key_Home}},
        {"<End>", {Qt::Key_End}},
        {"<S-Home>", {Qt::Key_Home, Qt::ShiftModifier}},
        {"<BS>", {Qt::Key_Backspace}},
        {"<Del>", {Qt::Key_Delete}},
        {"<Enter>", {Qt::Key_Return}},
        {"<C-Enter>", {Qt::Key_Return, Qt::ControlModifier}},
        {"<C-a>", {Qt::Key_A, Qt::ControlModifier}},
        {"<C-b>", {Qt::Key_B, Qt::ControlModifier}},
        {"<C-x>", {Qt::Key_X, Qt::ControlModifier}},
        {"<C-z>", {Qt::Key_Z, Qt::ControlModifier}},
        {"<C-S-z>", {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}},
        {"<C-q>", {Qt::Key_Q, Qt::ControlModifier}},
        {"<Esc>", {Qt::Key_Escape}},
    };
    QList<Key> keys;
    for (const QString &part : script) {
        if (named.contains(part)) {
            keys.append(named.value(part));
            continue;
        }
        // Letters count on from Qt::Key_A: 'c' gives Qt::Key_A + 2, which is Qt::Key_C. Upper and
        // lower case share a key code and differ in the text alone, with no Shift set. The sum
        // fits a to z only, so scripts keep to plain letters.
        for (const QChar ch : part)
            keys.append({Qt::Key_A + (ch.toLower().unicode() - 'a'), Qt::NoModifier, QString(ch)});
    }
    return keys;
}

// A scene that takes keys: an inactive scene gives its focus item none.
struct Board
{
    // The scene owns the table once it is added and deletes it in its own destructor, so a Board
    // on the stack frees both. The table pointer is a plain view of that item.
    QGraphicsScene scene;
    TableItem *table = nullptr;

    // Builds the item and hands it on to the other constructor, so a fresh table and one that was
    // copied or parsed get the same set-up.
    Board(int rows, int cols)
        : Board(new TableItem(rows, cols))
    {}

    // Takes over a table allocated with new, since adding it to the scene passes the ownership on.
    // The pointer is used at once, so it must not be null; the tests that pass the result of
    // fromTsv or fromHtml do so with input that yields a table.
    explicit Board(TableItem *held)
    {
        table = held;
        // Without this flag setSelected(true) has no effect, and the tests of the bars and of the
        // border drags select the table first.
        table->setFlag(QGraphicsItem::ItemIsSelectable);
        scene.addItem(table);
        // No view shows this scene, so no window would activate it; the event is sent by hand
        // before a test starts to edit.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&scene, &activate);
    }

    // Delivers one press with no release after it. The scene passes keys to its focus item, so
    // startEditing has to come first. sendEvent returns after the table has handled the key, which
    // lets a test check the outcome on the next line.
    void press(const Key &key)
    {
        QKeyEvent event(QEvent::KeyPress, key.key, key.mods, key.text);
        QCoreApplication::sendEvent(&scene, &event);
    }

    // Sends one mouse event at a point given in the table's own coordinates. The scene finds its
    // target by the scene position, so both positions are filled in from the same point. The
    // button-down position is this event's point too, even for a move, so an event doesn't tell
    // where its drag began.
    void mouse(QEvent::Type type, QPointF itemPos, Qt::MouseButtons buttons)
    {
        QGraphicsSceneMouseEvent event(type);
        const QPointF scenePos = table->mapToScene(itemPos);
        event.setScenePos(scenePos);
        event.setPos(itemPos);
        // As Qt does it, a move is caused by no button while buttons() still lists those held. A
        // release is the reverse: the left button caused it and none is held any longer.
        event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
        event.setButtons(buttons);
        event.setButtonDownScenePos(Qt::LeftButton, scenePos);
        event.setButtonDownPos(Qt::LeftButton, itemPos);
        QCoreApplication::sendEvent(&scene, &event);
    }
    // A drag is a press, one or more moves, then a release, in this order: the press makes the
    // table the scene's mouse grabber, which is what routes the later moves to it. A drag left
    // without its release would go on grabbing.
    void pressAt(QPointF p) { mouse(QEvent::GraphicsSceneMousePress, p, Qt::LeftButton); }
    void moveTo(QPointF p) { mouse(QEvent::GraphicsSceneMouseMove, p, Qt::LeftButton); }
    void releaseAt(QPointF p) { mouse(QEvent::GraphicsSceneMouseRelease, p, Qt::NoButton); }
};

// The middle of a cell lies well away from its borders, so a press there lands in the cell and not
// on a divider. In a new table cell (1, 1) gives (81, 45). The order is row, then column, while
// the QPoint columns of the test data hold column, then row.
QPointF centreOf(const TableItem *table, int row, int col)
{
    return table->cellRect(row, col).center();
}

} // namespace

// Qt Test runs the slots one after another; a slot with the suffix _data fills the table whose
// rows then each run the slot it is named after. The tests share no members: each builds its own
// table or Board, so they can be reordered, or run alone, without changing a result.
class tst_TableItem : public QObject
{
    Q_OBJECT

private slots:
    void newTableGeometry()
    {
        TableItem table(3, 2);
        // New columns are 54 wide and new rows 30 high: 2 × 54 is 108 and 3 × 30 is 90.
        QCOMPARE(table.gridWidth(), 108.0);
        QCOMPARE(table.gridHeight(), 90.0);
        // The bounding rectangle reaches beyond the grid by 16 on the left and top and by 22.5 on
        // the right and bottom: 16 + 108 + 22.5 is 146.5, and 16 + 90 + 22.5 is 128.5. The raster
        // tests depend on this offset of the grid.
        QCOMPARE(table.boundingRect(), QRectF(-16, -16, 146.5, 128.5));
        QCOMPARE(table.cellRect(1, 1), QRectF(54, 30, 54, 30));
        // The text area is the cell less 4 on every side, so 54 × 30 becomes 46 × 22. The same 4
        // above and below is the 8 that other tests add to a document's height.
        QCOMPARE(table.cellInnerRect(1, 1), QRectF(58, 34, 46, 22));
        // Rows run from 0 to 2 here; an index past the end gives a null rectangle.
        QVERIFY(table.cellRect(3, 0).isNull());
        // Fewer than one row or column is one.
        TableItem empty(0, -4);
        QCOMPARE(empty.rowCount(), 1);
        QCOMPARE(empty.columnCount(), 1);
    }

    void rowHeightsFollowContentAndFloors()
    {
        TableItem table(2, 1);
        table.setCellPlainText(0, 0, QStringLiteral("one\ntwo\nthree\nfour"));
        // The row heights are read after contentModified has followed the change of text, here and
        // in the other tests that measure a filled cell.
        table.contentModified();
        const double need = table.cellDocument(0, 0)->size().height() + 8;
        QVERIFY(need > 30);
        QCOMPARE(table.rowHeight(0), need);
        // A row is as high as the larger of its floor and its content. The floor is tried on both
        // sides of the content's need: 20 below it changes nothing, 22 above it decides the
        // height.
        table.resizeRow(0, need - 20);
        QCOMPARE(table.rowHeight(0), need); // the content wins over a lower floor
        table.resizeRow(0, need + 22);
        QCOMPARE(table.rowHeight(0), need + 22);
        // Row 1 is empty, so nothing but its floor counts. A floor set by hand replaces the
        // automatic 30 and may go down to 16.
        table.resizeRow(1, 16);
        QCOMPARE(table.rowHeight(1), 16.0); // below the automatic minimum of 30
        QCOMPARE(table.gridHeight(), need + 22 + 16);
    }

    void clamps_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::newRow("floor 10 is 16") << "row" << 10.0 << 16.0;
        // A floor of zero means automatic, and a negative value is stored as that zero rather than
        // raised to 16. A small positive floor such as 10 is raised instead. Widths have no row of
        // this kind here: 3 becomes 16.
        QTest::newRow("floor -5 is automatic") << "row" << -5.0 << 0.0;
        QTest::newRow("floor 40 kept") << "row" << 40.0 << 40.0;
        QTest::newRow("width 3 is 16") << "col" << 3.0 << 16.0;
        QTest::newRow("width 80 kept") << "col" << 80.0 << 80.0;
    }

    void clamps()
    {
        QFETCH(QString, op);
        QFETCH(double, value);
        QFETCH(double, stored);
        TableItem table(2, 2);
        if (op == QLatin1String("row")) {
            // A floor is set first so that a stored 0 shows the old floor was taken back. On a new
            // table 0 would also be what a call without effect leaves behind.
            table.resizeRow(0, 30);
            table.resizeRow(0, value);
            QCOMPARE(table.manualRowFloor(0), stored);
        } else {
            table.resizeColumn(0, value);
            QCOMPARE(table.columnWidth(0), stored);
        }
    }

    void structureEdges_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        // A table keeps at least one column: a request that would remove all three is refused
        // whole and leaves them as they were.
        QTest::newRow("remove every column") << "remove" << 0 << 3 << 3;
        // Columns 2 to 6 are asked for and only column 2 exists. The range isn't trimmed to what
        // is there; nothing is removed.
        QTest::newRow("remove past the end") << "remove" << 2 << 5 << 3;
        QTest::newRow("remove one") << "remove" << 1 << 1 << 2;
        // An index equal to the column count is valid and appends. One more, or a negative one, is
        // refused, as the next two rows show.
        QTest::newRow("insert at the end appends") << "insert" << 3 << 1 << 4;
        QTest::newRow("insert past the end") << "insert" << 4 << 1 << 3;
        QTest::newRow("insert before 0") << "insert" << -1 << 1 << 3;
    }

    void structureEdges()
    {
        QFETCH(QString, op);
        QFETCH(int, at);
        QFETCH(int, count);
        QFETCH(int, columns);
        TableItem table(2, 3);
        if (op == QLatin1String("remove"))
            table.removeColumns(at, count);
        else
            table.insertColumns(at, std::vector<double>(size_t(count), 54.0), {});
        QCOMPARE(table.columnCount(), columns);
        // Each inserted column is given the default width of 54, so the total must follow the
        // count: 4 columns give 216. This catches a list of widths that falls out of step with the
        // number of columns.
        QCOMPARE(table.gridWidth(), 54.0 * columns);
    }

    void cellsTakeTheTableColour()
    {
        TableItem table(1, 2);
        // A cell that was never filled gives empty HTML, and so does a position outside the grid;
        // neither is an error.
        QCOMPARE(table.cellHtml(0, 1), QString());
        QCOMPARE(table.cellHtml(5, 5), QString());
        table.setCellHtml(0, 0, QStringLiteral("<span style=\"color:#ff0000\">red</span>"));
        QTextCursor cursor(table.cellDocument(0, 0));
        // A cursor's format is that of the character before it, so position 1 reads the first
        // letter. Position 0 has no letter before it. The other tests that look at formats use the
        // same step of one.
        cursor.setPosition(1);
        // The red asked for in the HTML gives way to the table's own text colour.
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(220, 220, 220));
        QVERIFY(qobject_cast<TextDocument *>(table.cellDocument(0, 0)));
    }

    void hitZones()
    {
        Board board(2, 3);
        TableItem *table = board.table;
        const double w = table->gridWidth();
        const double h = table->gridHeight();
        // The top left corner lies on the outer edges, which belong to no row or column that could
        // be resized there: kind 0 means no divider.
        QCOMPARE(table->hitDivider({0, 0}).kind, 0);
        // The bottom right corner is on the last column's right border and on the last row's lower
        // border at once. The column wins: kind 1, with the index of the column to the left of the
        // border.
        QCOMPARE(table->hitDivider({w, h}).kind, 1);
        QCOMPARE(table->hitDivider({w, h}).index, 2);
        // One unit below the border at 30 still hits it. Kind 2 is a row border, and its index is
        // the row above, whose height a drag there changes.
        QCOMPARE(table->hitDivider({20, 31}).kind, 2);
        QCOMPARE(table->hitDivider({20, 31}).index, 0);
        int row = -1;
        int col = -1;
        // With cells of 54 × 30, x = 60 falls in column 1 and y = 35 in row 1.
        QVERIFY(table->cellAtPoint({60, 35}, &row, &col));
        QCOMPARE(row, 1);
        QCOMPARE(col, 1);
        // The right edge itself is outside the cells: x runs up to the grid's width but not
        // including it.
        QVERIFY(!table->cellAtPoint({w, 5}, &row, &col));
        // Buttons answer only on a shown bar.
        QCOMPARE(table->hitButton({w - 8.5, -9}), 0);
        // The bar takes both steps: the table is selected, then the pointer hovers in the margin
        // above the grid. The scene looks for the hovered item by the scene position, so that has
        // to be set beside the item position.
        table->setSelected(true);
        QGraphicsSceneHoverEvent hover(QEvent::GraphicsSceneHoverMove);
        hover.setPos({w, -9});
        hover.setScenePos(table->mapToScene(QPointF(w, -9)));
        QCoreApplication::sendEvent(&board.scene, &hover);
        QVERIFY(table->columnBarVisible());
        // The two buttons sit 8.5 to either side of the grid's right edge, plus on the inside and
        // minus on the outside. The plus point is the one that answered 0 a moment ago, while the
        // bar was hidden.
        QCOMPARE(table->hitButton({w - 8.5, -9}), int(TableItem::ColumnPlus));
        QCOMPARE(table->hitButton({w + 8.5, -9}), int(TableItem::ColumnMinus));
    }

    // A raster below scale 1 (a zoomed-out view, a table larger than the
    // largest raster) shows the whole table, smaller: the text of the last
    // column is there.
    void rastersBelowOneShowTheWholeTable()
    {
        TableItem table(1, 8);
        table.setCellPlainText(0, 7, QStringLiteral("MMMM"));
        table.contentModified();
        const QImage image = table.renderToImage(0.5);
        // The raster starts at the bounding rectangle's corner and not at the grid's, so the cell
        // moves by 16 before scaling. The last column begins at 7 × 54 = 378, becomes 394, and at
        // scale 0.5 covers the pixels from 197 up to 224.
        const QRectF cell = table.cellRect(0, 7).translated(-table.boundingRect().topLeft());
        int bright = 0;
        for (int y = 0; y < image.height(); ++y) {
            // The upper bound is also held to the image's width, so a raster that came out too
            // narrow fails the check below instead of being read past its edge.
            for (int x = int(cell.left() * 0.5); x < std::min(image.width(), int(cell.right() * 0.5)); ++x)
                bright += qGreen(image.pixel(x, y)) > 150 ? 1 : 0;
        }
        QVERIFY(bright > 0);
    }

    void tinyRasterIsOnePixel()
    {
        TableItem table(2, 2);
        // The size is rounded up: 146.5 × 0.001 is far below one pixel and still gives 1, so even
        // an extreme zoom yields an image that isn't null.
        QCOMPARE(table.renderToImage(0.001).size(), QSize(1, 1));
        const QImage image = table.renderToImage(2.0);
        QCOMPARE(image.size(), QSize(int(std::ceil(table.boundingRect().width() * 2)),
                                     int(std::ceil(table.boundingRect().height() * 2))));
        // A huge grid is rastered at a lower scale, never as a giant image.
        TableItem big(1000, 100);
        // This table is 30038.5 high, beyond the allowed 8193 pixels even at scale 1, so the scale
        // has to drop below 1 and not merely below the 16 asked for.
        const QImage capped = big.renderToImage(16.0);
        QVERIFY(std::max(capped.width(), capped.height()) <= 8193);
    }

    // Far out (a scale below 1) the raster is the whole table, smaller, not
    // a corner of it at full size.
    void rasterBelowOneIsTheWholeTable()
    {
        TableItem table(3, 4);
        // Both rasters are brought to one plain format, so that the alpha values read below
        // compare like with like.
        const QImage full = table.renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
        const QImage half = table.renderToImage(0.5).convertToFormat(QImage::Format_ARGB32);
        // Ignoring the aspect ratio forces exactly the size of the half raster, so the loops can
        // use one pair of coordinates for both images even where rounding made the proportions
        // differ a little.
        const QImage expected = full.scaled(half.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double difference = 0;
        for (int y = 0; y < half.height(); ++y) {
            // Alpha alone tells painted from empty. A corner of the table at full size would be
            // painted in the margin where the whole table leaves gaps, and the other way round.
            for (int x = 0; x < half.width(); ++x)
                difference += std::abs(qAlpha(half.pixel(x, y)) - qAlpha(expected.pixel(x, y)));
        }
        // The mean difference per pixel, out of 255. It can't be zero, as thin lines drawn at half
        // scale are smoothed differently from lines drawn at full scale and then shrunk; 12 leaves
        // room for that.
        difference /= double(half.width()) * half.height();
        QVERIFY2(difference < 12.0, qPrintable(QString::number(difference)));
    }

    // The key table: a 2 × 3 grid whose cell (0, 0) holds "ab" and (1, 2)
    // holds "xy"; editing starts in `start` with the caret at the end.
    void keys_data()
    {
        QTest::addColumn<QPoint>("start"); // (column, row)
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QPoint>("cell");
        // caret, anchor and selEnd are positions in the edited cell's text. Without a selection
        // anchor and selEnd are both -1; with one, selEnd is the end that moves with the caret and
        // may be the smaller of the two.
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<QString>("text"); // of the edited cell afterwards

        QTest::newRow("typing") << QPoint(0, 0) << QStringList{"cd"} << QPoint(0, 0) << 4 << -1 << -1 << "abcd";
        QTest::newRow("tab moves on, caret at end")
            << QPoint(0, 0) << QStringList{"<Tab>"} << QPoint(1, 0) << 0 << -1 << -1 << "";
        QTest::newRow("tab wraps to the next row")
            << QPoint(2, 0) << QStringList{"<Tab>"} << QPoint(0, 1) << 0 << -1 << -1 << "";
        // Tab in the last cell adds no row and leaves neither the cell nor the editing. Ctrl+Enter
        // in the last row behaves the same way.
        QTest::newRow("tab in the last cell stays")
            << QPoint(2, 1) << QStringList{"<Tab>"} << QPoint(2, 1) << 2 << -1 << -1 << "xy";
        QTest::newRow("backtab in the first cell stays")
            << QPoint(0, 0) << QStringList{"<Backtab>"} << QPoint(0, 0) << 2 << -1 << -1 << "ab";
        QTest::newRow("backtab wraps back")
            << QPoint(0, 1) << QStringList{"<Backtab>"} << QPoint(2, 0) << 0 << -1 << -1 << "";
        QTest::newRow("backspace") << QPoint(0, 0) << QStringList{"<BS>"} << QPoint(0, 0) << 1 << -1 << -1 << "a";
        QTest::newRow("backspace at 0") << QPoint(0, 0) << QStringList{"<Home>", "<BS>"} << QPoint(0, 0) << 0 << -1
                                        << -1 << "ab";
        QTest::newRow("delete at the end")
            << QPoint(0, 0) << QStringList{"<Del>"} << QPoint(0, 0) << 2 << -1 << -1 << "ab";
        // Left takes the caret from 2 to 1, and Delete then removes the "b" after it without
        // moving the caret.
        QTest::newRow("delete forward") << QPoint(0, 0) << QStringList{"<Left>", "<Del>"} << QPoint(0, 0) << 1 << -1
                                        << -1 << "a";
        // A line break takes one position like a letter, so the caret is at 4 after "ab", the
        // break and "c".
        QTest::newRow("enter breaks the line")
            << QPoint(0, 0) << QStringList{"<Enter>", "c"} << QPoint(0, 0) << 4 << -1 << -1 << "ab\nc";
        QTest::newRow("ctrl enter moves down")
            << QPoint(0, 0) << QStringList{"<C-Enter>"} << QPoint(0, 1) << 0 << -1 << -1 << "";
        QTest::newRow("ctrl enter in the last row")
            << QPoint(2, 1) << QStringList{"<C-Enter>"} << QPoint(2, 1) << 2 << -1 << -1 << "xy";
        // Two steps to the left from the end: the anchor stays at 2 where the selection began, and
        // the moving end reaches 0 together with the caret.
        QTest::newRow("shift left selects")
            << QPoint(0, 0) << QStringList{"<S-Left>", "<S-Left>"} << QPoint(0, 0) << 0 << 2 << 0 << "ab";
        QTest::newRow("typing replaces the selection")
            << QPoint(0, 0) << QStringList{"<S-Left>", "z"} << QPoint(0, 0) << 2 << -1 << -1 << "az";
        // Going back enters the previous cell at its end, position 2 of "ab". Going on with Right
        // or Down enters the next cell at its start, so the caret continues in reading order.
        QTest::newRow("left at 0 goes to the previous cell")
            << QPoint(1, 0) << QStringList{"<Left>"} << QPoint(0, 0) << 2 << -1 << -1 << "ab";
        QTest::newRow("right at the end goes on, caret at the start")
            << QPoint(2, 0) << QStringList{"<Right>"} << QPoint(0, 1) << 0 << -1 << -1 << "";
        QTest::newRow("right at the end of the last cell")
            << QPoint(2, 1) << QStringList{"<Right>"} << QPoint(2, 1) << 2 << -1 << -1 << "xy";
        QTest::newRow("up moves to the cell above")
            << QPoint(2, 1) << QStringList{"<Up>"} << QPoint(2, 0) << 0 << -1 << -1 << "";
        QTest::newRow("down moves to the cell below, caret at the start")
            << QPoint(0, 0) << QStringList{"<Down>"} << QPoint(0, 1) << 0 << -1 << -1 << "";
        // The caret is at 5, the end of the second line, and Up takes it to 2, the end of the
        // first. The cell above is entered only from a cell's first line.
        QTest::newRow("up within the cell")
            << QPoint(0, 0) << QStringList{"<Enter>", "cd", "<Up>"} << QPoint(0, 0) << 2 << -1 << -1 << "ab\ncd";
        QTest::newRow("select all") << QPoint(0, 0) << QStringList{"<C-a>"} << QPoint(0, 0) << 2 << 0 << 2 << "ab";
        QTest::newRow("cut the selection")
            << QPoint(0, 0) << QStringList{"<S-Home>", "<C-x>"} << QPoint(0, 0) << 0 << -1 << -1 << "";
        // Undo takes the "c" back and redo returns it with the caret after it, at 3.
        QTest::newRow("cell undo and redo")
            << QPoint(0, 0) << QStringList{"c", "<C-z>", "<C-S-z>"} << QPoint(0, 0) << 3 << -1 << -1 << "abc";
        // The undo steps belong to the stay in one cell: after Tab the typed "c" is no longer
        // within reach, and the cell moved into has nothing to undo.
        QTest::newRow("undo right after moving in does nothing")
            << QPoint(0, 0) << QStringList{"c", "<Tab>", "<C-z>"} << QPoint(1, 0) << 0 << -1 << -1 << "";
        QTest::newRow("other ctrl keys do nothing")
            << QPoint(0, 0) << QStringList{"<C-q>"} << QPoint(0, 0) << 2 << -1 << -1 << "ab";
    }

    void keys()
    {
        QFETCH(QPoint, start);
        QFETCH(QStringList, script);
        QFETCH(QPoint, cell);
        QFETCH(int, caret);
        QFETCH(int, anchor);
        QFETCH(int, selEnd);
        QFETCH(QString, text);
        Board board(2, 3);
        TableItem *table = board.table;
        table->setCellHtml(0, 0, QStringLiteral("ab"));
        table->setCellHtml(1, 2, QStringLiteral("xy"));
        // The point holds (column, row) while startEditing takes the row first, hence y before x.
        table->startEditing(start.y(), start.x(), nullptr);
        // Without the focus the scene would deliver none of the keys, and each check below would
        // fail for a reason it doesn't show.
        QVERIFY(table->hasFocus());
        for (const Key &key : keysOf(script))
            board.press(key);
        QVERIFY(table->isEditing());
        // The position is compared before the text, because the text is read from the expected
        // cell and not from the one being edited.
        QCOMPARE(QPoint(table->editingColumn(), table->editingRow()), cell);
        QCOMPARE(table->cursorPosition(), caret);
        QCOMPARE(table->selectionAnchor(), anchor);
        QCOMPARE(table->selectionEnd(), selEnd);
        QCOMPARE(table->cellPlainText(cell.y(), cell.x()), text);
    }

    void boldTogglesOnTheSelectionOnly()
    {
        Board board(1, 1);
        TableItem *table = board.table;
        table->setCellHtml(0, 0, QStringLiteral("ab"));
        table->startEditing(0, 0, nullptr);
        const auto weightAt = [table](int pos) {
            QTextCursor cursor(table->cellDocument(0, 0));
            // The tests ask for position 2, which gives the format of the "b", the last letter of
            // the cell.
            cursor.setPosition(pos);
            return cursor.charFormat().fontWeight();
        };
        board.press({Qt::Key_B, Qt::ControlModifier});
        QCOMPARE(weightAt(2), int(QFont::Normal)); // no selection, no change
        // The selection made by Ctrl+A outlasts the first toggle, so the Ctrl+B after it works on
        // the same letters and takes the bold off again.
        for (const Key &key : keysOf({"<C-a>", "<C-b>"}))
            board.press(key);
        QCOMPARE(weightAt(2), int(QFont::Bold));
        board.press({Qt::Key_B, Qt::ControlModifier});
        QCOMPARE(weightAt(2), int(QFont::Normal));
    }

    // A cell keeps its look when its whole text is replaced, whichever road
    // its text came by: what is typed over it has the cells' colour (never
    // the black of a format without one), and the bold of a bold cell. So
    // does the HTML the board stores for it.
    void retypedCellKeepsItsFormat_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("bold");
        const QList<std::pair<QString, QStringList>> edits{
            {QStringLiteral("select all, type"), {"<C-a>", "new"}},
            {QStringLiteral("backspace all, type"), {"<End>", "<BS>", "<BS>", "<BS>", "new"}},
            {QStringLiteral("cut all, type"), {"<C-a>", "<C-x>", "new"}},
            {QStringLiteral("select all, new line"), {"<C-a>", "<Enter>", "new"}},
        };
        const QStringList roads{QStringLiteral("typed here"), QStringLiteral("read from a board"),
                                QStringLiteral("copied"), QStringLiteral("pasted as text"),
                                QStringLiteral("pasted as HTML")};
        // Five roads and four edits give twenty rows, none of them bold; the two bold rows follow.
        // The name joins the two parts, so a failure tells which pair it was.
        for (const QString &road : roads) {
            for (const auto &[edit, script] : edits)
                QTest::newRow(qPrintable(road + QStringLiteral(", ") + edit)) << road << script << false;
        }
        QTest::newRow("bold, read from a board, select all, type")
            << QStringLiteral("bold, read from a board") << QStringList{"<C-a>", "new"} << true;
        QTest::newRow("bold, read from a board, backspace all, type")
            << QStringLiteral("bold, read from a board") << QStringList{"<End>", "<BS>", "<BS>", "<BS>", "new"} << true;
    }

    void retypedCellKeepsItsFormat()
    {
        QFETCH(QString, road);
        QFETCH(QStringList, script);
        QFETCH(bool, bold);
        // "old" typed into a cell of a table never saved, as the board
        // stores it.
        Board typed(1, 2);
        typed.table->startEditing(0, 0, nullptr);
        for (const Key &key : keysOf({"old"}))
            typed.press(key);
        if (bold) {
            for (const Key &key : keysOf({"<C-a>", "<C-b>"}))
                typed.press(key);
        }
        // The edit is ended before the HTML is taken, so what is stored is a finished cell.
        typed.table->stopEditing();
        const QString stored = typed.table->cellHtml(0, 0);

        // Stays empty for "typed here", where the same table is edited a second time. For the
        // other roads it owns a second Board, which must live as long as the pointer below refers
        // to it.
        std::unique_ptr<Board> owned;
        Board *board = &typed;
        // The match on the ending takes in the plain road and the bold one alike, which differ
        // only in how the stored HTML came about.
        if (road.endsWith(QLatin1String("read from a board"))) {
            auto *table = new TableItem(1, 2);
            // The outer array holds the rows and each inner one the cells of a row; here it gives
            // just the first cell of the first row.
            table->storeCellsHtml(QJsonArray{QJsonArray{stored}});
            owned = std::make_unique<Board>(table);
        } else if (road == QLatin1String("copied")) {
            owned = std::make_unique<Board>(new TableItem(*typed.table));
        } else if (road == QLatin1String("pasted as text")) {
            owned = std::make_unique<Board>(TableItem::fromTsv(QStringLiteral("old\tx\n")));
        } else if (road == QLatin1String("pasted as HTML")) {
            owned = std::make_unique<Board>(
                TableItem::fromHtml(QStringLiteral("<table><tr><td>old</td><td>x</td></tr></table>")));
        }
        if (owned)
            board = owned.get();
        TableItem *table = board->table;
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("old"));
        table->startEditing(0, 0, nullptr);
        for (const Key &key : keysOf(script))
            board->press(key);
        table->stopEditing();
        const QString text = table->cellPlainText(0, 0);
        // The end is compared rather than the whole text, since the edit with a new line leaves an
        // empty line before "new".
        QVERIFY2(text.endsWith(QLatin1String("new")) && !text.contains(QLatin1String("old")), qPrintable(text));

        // The new letters as drawn, and as the board file holds them.
        const auto checkLetters = [&](QTextDocument *doc, const char *where) {
            // characterCount includes the paragraph mark that ends the document. "new" counts 4,
            // so the loop covers positions 0 to 2; with an empty line before it the count is 5 and
            // the loop covers 1 to 3.
            for (int pos = doc->characterCount() - 4; pos < doc->characterCount() - 1; ++pos) {
                QTextCursor cursor(doc);
                cursor.setPosition(pos + 1);
                const QTextCharFormat format = cursor.charFormat();
                // A format without a brush would answer with a default one, so the property itself
                // is asked for first. The colour has to be written in the format, not filled in
                // when it is read.
                QVERIFY2(format.hasProperty(QTextFormat::ForegroundBrush)
                             && format.foreground().color() == TableItem::cellTextColor(),
                         qPrintable(QStringLiteral("%1: letter %2 is %3")
                                        .arg(where)
                                        .arg(pos)
                                        .arg(format.foreground().color().name())));
                QCOMPARE(format.fontWeight() >= QFont::Bold, bold);
            }
        };
        checkLetters(table->cellDocument(0, 0), "in the cell");
        // A failed QVERIFY inside the lambda returns from the lambda alone. This check carries the
        // stop over to the test itself.
        if (QTest::currentTestFailed())
            return;
        // #dcdcdc is 220 in each channel, the colour of the cells. It has to be in the stored
        // HTML, so that a reader who knows nothing of the table still gets it.
        QVERIFY(table->cellHtml(0, 0).contains(QLatin1String("color:#dcdcdc")));
        TableItem reread(1, 2);
        reread.storeCellsHtml(QJsonArray{QJsonArray{table->cellHtml(0, 0)}});
        checkLetters(reread.cellDocument(0, 0), "read back");
    }

    void escapeAndFocusAskTheCanvasToEnd()
    {
        Board board(1, 1);
        TableItem *table = board.table;
        table->startEditing(0, 0, nullptr);
        // The spy starts after startEditing, so the counts cover just what Escape and stopEditing
        // emit.
        QSignalSpy finished(table, &TableItem::editingFinished);
        board.press({Qt::Key_Escape});
        QCOMPARE(finished.size(), 1);
        QVERIFY(table->isEditing()); // the canvas ends the edit
        table->stopEditing();
        // stopEditing emits the signal again. A receiver that ends the edit on the first signal
        // therefore hears a second one from its own call and has to cope with it.
        QCOMPARE(finished.size(), 2);
        QVERIFY(!table->isEditing());
    }

    void cellChangedReportsTheMove()
    {
        Board board(2, 2);
        TableItem *table = board.table;
        table->startEditing(0, 0, nullptr);
        QSignalSpy changed(table, &TableItem::cellChanged);
        board.press({Qt::Key_Tab});
        QCOMPARE(changed.size(), 1);
        // The arguments are the row and column left, then the row and column entered: from (0, 0)
        // to (0, 1).
        QCOMPARE(changed.first(), (QVariantList{0, 0, 0, 1}));
    }

    void stripDirections_data()
    {
        QTest::addColumn<QPoint>("to"); // (column, row)
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("stripStart");
        QTest::addColumn<int>("stripEnd");
        // The drag starts in (1, 1). To row 2, column 3 it crosses two columns and one row, so it
        // selects the columns 1 to 3. At equal distances the rows win, and within one cell there
        // is no strip, with -1 for both ends.
        QTest::newRow("more columns than rows") << QPoint(3, 2) << int(TableItem::ColumnStrip) << 1 << 3;
        QTest::newRow("more rows than columns") << QPoint(2, 3) << int(TableItem::RowStrip) << 1 << 3;
        QTest::newRow("equal distances give rows") << QPoint(2, 2) << int(TableItem::RowStrip) << 1 << 2;
        QTest::newRow("same cell selects text") << QPoint(1, 1) << int(TableItem::NoStrip) << -1 << -1;
    }

    void stripDirections()
    {
        QFETCH(QPoint, to);
        QFETCH(int, kind);
        QFETCH(int, stripStart);
        QFETCH(int, stripEnd);
        Board board(4, 4);
        TableItem *table = board.table;
        table->startEditing(1, 1, nullptr);
        board.pressAt(centreOf(table, 1, 1));
        board.moveTo(centreOf(table, to.y(), to.x()));
        board.releaseAt(centreOf(table, to.y(), to.x()));
        QCOMPARE(table->stripSelectionKind(), kind);
        QCOMPARE(table->stripSelectionStart(), stripStart);
        QCOMPARE(table->stripSelectionEnd(), stripEnd);
    }

    void stripDeletion()
    {
        Board board(3, 2);
        TableItem *table = board.table;
        table->startEditing(0, 0, nullptr);
        QSignalSpy deletion(table, &TableItem::stripDeleteRequested);
        // Every row: nothing happens and the strip stays.
        board.pressAt(centreOf(table, 0, 0));
        board.moveTo(centreOf(table, 2, 0));
        board.releaseAt(centreOf(table, 2, 0));
        // A strip that covers all three rows can't be deleted, as the table would have none left:
        // the request isn't sent.
        board.press({Qt::Key_Backspace});
        QCOMPARE(deletion.size(), 0);
        QCOMPARE(table->stripSelectionKind(), int(TableItem::RowStrip));
        // A letter only clears the strip.
        board.press({Qt::Key_A, Qt::NoModifier, QStringLiteral("a")});
        QCOMPARE(table->stripSelectionKind(), int(TableItem::NoStrip));
        // The letter is used up by clearing the strip and isn't typed into the cell, which is
        // still being edited.
        QCOMPARE(table->cellPlainText(0, 0), QString());
        // Two of three rows, dragged upwards: the first index is the lower.
        board.pressAt(centreOf(table, 2, 0));
        board.moveTo(centreOf(table, 1, 0));
        board.releaseAt(centreOf(table, 1, 0));
        board.press({Qt::Key_Delete});
        QCOMPARE(deletion.size(), 1);
        // The first argument is true for rows. The drag went from row 2 to row 1, and the start is
        // reported as 1 all the same.
        QCOMPARE(deletion.first(), (QVariantList{true, 1, 2}));
    }

    // A modifier pressed alone (Alt on its way to a menu's letter, Shift or
    // Ctrl before their key) keeps the strip, so the Delete after it still
    // removes the rows; any other key clears it.
    void stripSurvivesAModifierAlone_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Alt") << int(Qt::Key_Alt) << int(Qt::AltModifier) << true;
        // AltGr and Super come with no modifier flag and still keep the strip, so it is the key
        // code that decides, not the modifiers of the event.
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << int(Qt::NoModifier) << true;
        QTest::newRow("Shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Control") << int(Qt::Key_Control) << int(Qt::ControlModifier) << true;
        QTest::newRow("Meta") << int(Qt::Key_Meta) << int(Qt::MetaModifier) << true;
        QTest::newRow("Super") << int(Qt::Key_Super_L) << int(Qt::NoModifier) << true;
        QTest::newRow("a letter") << int(Qt::Key_B) << int(Qt::NoModifier) << false;
        QTest::newRow("an arrow") << int(Qt::Key_Left) << int(Qt::NoModifier) << false;
    }
    void stripSurvivesAModifierAlone()
    {
        QFETCH(int, pressed);
        QFETCH(int, mods);
        QFETCH(bool, kept);
        Board board(3, 2);
        TableItem *table = board.table;
        table->startEditing(0, 0, nullptr);
        QSignalSpy deletion(table, &TableItem::stripDeleteRequested);
        board.pressAt(centreOf(table, 0, 0));
        board.moveTo(centreOf(table, 1, 0));
        board.releaseAt(centreOf(table, 1, 0));
        QCOMPARE(table->stripSelectionKind(), int(TableItem::RowStrip));
        board.press({Qt::Key(pressed), Qt::KeyboardModifiers(mods)});
        QCOMPARE(table->stripSelectionKind(), kept ? int(TableItem::RowStrip) : int(TableItem::NoStrip));
        board.press({Qt::Key_Delete});
        // With the strip gone, Delete is an ordinary editing key in an empty cell: it asks for no
        // rows and changes no text, as the last check confirms.
        QCOMPARE(deletion.size(), kept ? 1 : 0);
        QCOMPARE(table->cellPlainText(0, 0), QString());
    }

    void columnDragWithoutMovingReportsNothing()
    {
        Board board(2, 3);
        TableItem *table = board.table;
        table->setSelected(true);
        QSignalSpy resized(table, &TableItem::columnResized);
        // x = 54 is the border between the first two columns, and y = 15 is halfway down the first
        // row, clear of any row border. The table is selected and not being edited.
        board.pressAt({54, 15});
        board.releaseAt({54, 15});
        QCOMPARE(resized.size(), 0);
        board.pressAt({54, 15});
        board.moveTo({84, 15});
        board.releaseAt({84, 15});
        QCOMPARE(resized.size(), 1);
        // The arguments are the column, the width before and the width after. The drag of 30 to
        // the right turns 54 into 84.
        QCOMPARE(resized.first(), (QVariantList{0, 54.0, 84.0}));
        QCOMPARE(table->columnWidth(0), 84.0);
    }

    void rowDragSetsTheFloorNotTheHeight()
    {
        Board board(2, 1);
        TableItem *table = board.table;
        table->setCellPlainText(0, 0, QStringLiteral("1\n2\n3\n4"));
        table->contentModified();
        table->setSelected(true);
        const double height = table->rowHeight(0);
        // A precondition of the test: the floor aimed at must be above the least floor of 16, or
        // the clamp would change the value compared below.
        QVERIFY(height - 30 > 16);
        QSignalSpy resized(table, &TableItem::rowResized);
        board.pressAt({20, height});
        board.moveTo({20, height - 30});
        board.releaseAt({20, height - 30});
        QCOMPARE(table->manualRowFloor(0), height - 30);
        // The four lines need more than the new floor, so the row looks unchanged after the drag
        // although its floor was set.
        QCOMPARE(table->rowHeight(0), height);
        QCOMPARE(resized.size(), 1);
        // The old value is the old floor, 0 for automatic, and not the height seen before the
        // drag. Putting back the height instead would leave the row with a fixed floor it didn't
        // have.
        QCOMPARE(resized.first(), (QVariantList{0, 0.0, height - 30}));
    }

    void tsvOut_data()
    {
        QTest::addColumn<QStringList>("cells"); // row by row, 2 columns
        QTest::addColumn<QString>("tsv");
        // Each row ends with a line feed, the last one too, and an empty cell still gets its tab.
        QTest::newRow("plain") << QStringList{"a", "b", "c", ""} << "a\tb\nc\t\n";
        // A line break inside a cell is written as a space and needs no quotes, so a row of the
        // table stays one line of text. Tabs and quotes are kept and put the field in quotes.
        QTest::newRow("lines become spaces") << QStringList{"x\ny", "", "", ""} << "x y\t\n\t\n";
        QTest::newRow("quote doubled") << QStringList{"a\"b", "", "", ""} << "\"a\"\"b\"\t\n\t\n";
        QTest::newRow("tab quoted") << QStringList{"a\tb", "", "", ""} << "\"a\tb\"\t\n\t\n";
    }

    void tsvOut()
    {
        QFETCH(QStringList, cells);
        QFETCH(QString, tsv);
        TableItem table(2, 2);
        for (int i = 0; i < cells.size(); ++i) {
            // Cells counted row by row: index 3 is row 1, column 1. Empty entries are skipped, so
            // the output is also tried on cells that were never given a text.
            if (!cells[i].isEmpty())
                table.setCellPlainText(i / 2, i % 2, cells[i]);
        }
        QCOMPARE(table.toTsv(), tsv);
    }

    void htmlOut()
    {
        TableItem table(1, 3);
        table.setCellPlainText(0, 0, QStringLiteral("x\ny"));
        table.setCellPlainText(0, 1, QStringLiteral("a < b"));
        // A line break becomes a br element, "<" is escaped, and the third cell, never filled,
        // still gives an empty pair of tags so that the columns line up.
        QCOMPARE(table.toHtml(), QStringLiteral("<table border=\"1\" style=\"border-collapse:collapse\"><tr>"
                                                "<td>x<br>y</td><td>a &lt; b</td><td></td></tr></table>"));
    }

    void tsvIn_data()
    {
        QTest::addColumn<QString>("tsv");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QStringList>("cells"); // row by row
        // Empty lines at the end make no rows, and both kinds of line end are read. The row with
        // "c" alone is filled up to the width of the widest row.
        QTest::newRow("crlf and trailing empty lines") << "a\tb\r\nc\r\n\r\n"
                                                       << 2 << 2 << QStringList{"a", "b", "c", ""};
        QTest::newRow("quoted tab") << "\"x\ty\"\tz" << 1 << 2 << QStringList{"x\ty", "z"};
        QTest::newRow("quoted line feed") << "\"p\nq\"" << 1 << 1 << QStringList{"p\nq"};
        QTest::newRow("doubled quote") << "\"a\"\"b\"" << 1 << 1 << QStringList{"a\"b"};
        // A quote counts as a quotation mark only at the start of a field; later it is a character
        // like any other. In the next row the text after the closing quote is joined to the quoted
        // part.
        QTest::newRow("quote inside a field") << "ab\"cd" << 1 << 1 << QStringList{"ab\"cd"};
        QTest::newRow("closed quote then text") << "\"ab\"cd" << 1 << 1 << QStringList{"abcd"};
        // One tab makes a row of two empty fields, which is a table. Line feeds alone have no
        // fields to show and give no table, as the rows further down expect.
        QTest::newRow("single tab") << "\t" << 1 << 2 << QStringList{"", ""};
        QTest::newRow("short rows padded") << "a\tb\tc\nd" << 2 << 3 << QStringList{"a", "b", "c", "d", "", ""};
        QTest::newRow("two line feeds") << "\n\n" << 0 << 0 << QStringList{};
        QTest::newRow("empty") << "" << 0 << 0 << QStringList{};
    }

    void tsvIn()
    {
        QFETCH(QString, tsv);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QStringList, cells);
        std::unique_ptr<TableItem> table(TableItem::fromTsv(tsv));
        if (rows == 0) {
            // Text without a table is answered with a null pointer, not with an empty table.
            // Callers have to check before use, as the other branch does.
            QVERIFY(!table);
            return;
        }
        QVERIFY(table);
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), cols);
        QStringList got;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                got << table->cellPlainText(r, c);
        }
        QCOMPARE(got, cells);
    }

    void htmlIn()
    {
        std::unique_ptr<TableItem> none(TableItem::fromHtml(QStringLiteral("<p>no table here</p>")));
        QVERIFY(!none);

        // Capital tags are read, the text around the table is left out, and of the two tables the
        // first is taken. The colspan of 2 gives the table its second column.
        const QString html = QStringLiteral("<p>before</p><TABLE><TR><TD colspan=\"2\"><b>wide</b></TD></TR>"
                                            "<TR><TD><p>one</p><p>two</p></TD><TD>b</TD></TR></TABLE>"
                                            "<table><tr><td>later</td></tr></table>");
        std::unique_ptr<TableItem> table(TableItem::fromHtml(html));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->columnCount(), 2);
        // The spanning cell gives its content to both places it covers.
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("wide"));
        QCOMPARE(table->cellPlainText(0, 1), QStringLiteral("wide"));
        QTextCursor cursor(table->cellDocument(0, 0));
        cursor.setPosition(1);
        // Bold from the HTML is kept while the colour is the table's own, and the content forms
        // one block, with no empty paragraph added before or after it.
        QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(220, 220, 220));
        QCOMPARE(table->cellDocument(0, 0)->blockCount(), 1);
        // Two paragraphs stay two.
        QCOMPARE(table->cellDocument(1, 0)->blockCount(), 2);
        QCOMPARE(table->cellPlainText(1, 0), QStringLiteral("one\ntwo"));
        QCOMPARE(table->cellPlainText(1, 1), QStringLiteral("b"));
    }

    void gridsAboveTheCapAreRefused()
    {
        // 2,000 tabs on each of 2,000 lines: refused at the first line.
        const QString line = QString(2000, QLatin1Char('\t')) + QLatin1Char('\n');
        const QString huge = line.repeated(2000);
        std::unique_ptr<TableItem> table(TableItem::fromTsv(huge));
        QVERIFY(!table);
        // 101 columns × 1,000 rows passes neither the cell cap.
        const QString wide = QString(QString(100, QLatin1Char('\t')) + QStringLiteral("x\n")).repeated(1000);
        QVERIFY(!std::unique_ptr<TableItem>(TableItem::fromTsv(wide)));
        // Exactly the cap is taken.
        const QString atCap = QString(QString(99, QLatin1Char('\t')) + QStringLiteral("x\n")).repeated(1000);
        std::unique_ptr<TableItem> capped(TableItem::fromTsv(atCap));
        QVERIFY(capped);
        QCOMPARE(capped->rowCount() * capped->columnCount(), 100000);
        // HTML: one row of 1,001 cells.
        const QString row = QStringLiteral("<td>a</td>").repeated(1001);
        QVERIFY(!std::unique_ptr<TableItem>(TableItem::fromHtml("<table><tr>" + row + "</tr></table>")));
        QVERIFY(TableItem::sizeWithinCap(1000, 100));
        // 1,001 cells are far below the cell cap, so the length of a side has a limit of its own.
        // 400 × 400 keeps within that limit and fails by its product of 160,000. A size with a
        // zero in it is refused as well.
        QVERIFY(!TableItem::sizeWithinCap(1001, 1));
        QVERIFY(!TableItem::sizeWithinCap(0, 1));
        QVERIFY(!TableItem::sizeWithinCap(400, 400));
    }

    // The cells and tables of pasted HTML are counted as Qt's reader reads
    // the tags, whatever their spelling: a grid beyond the cap written with
    // white space after '<', in capitals, with its name in quotes or in
    // entities is refused as too large, and what only looks like cells (in
    // a comment, elements of longer names) refuses nothing.
    void htmlCellsAreCountedAsRead_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<TableItem::Refusal>("refusal");
        // Worked out from the table's own constant, so the inputs stay beyond the cap when it is
        // changed.
        const qsizetype beyond = 4 * TableItem::kMaxCells + 1;
        const auto grid = [beyond](const QString &table, const QString &cell) -> QString {
            // The cells are never closed, which HTML allows: each new cell ends the one before it.
            // That keeps these very long strings shorter.
            return "<" + table + "><tr>" + QString("<" + cell + ">a").repeated(beyond) + "</tr></table>";
        };
        QTest::newRow("plain") << grid("table", "td") << TableItem::Refusal::TooLarge;
        QTest::newRow("capitals") << grid("TABLE", "TD") << TableItem::Refusal::TooLarge;
        QTest::newRow("space after <") << grid(" table", " td") << TableItem::Refusal::TooLarge;
        // Both entities stand for the letter t, one in decimal and one in hexadecimal, so the
        // names read as table and td.
        QTest::newRow("entities") << grid("&#116;able", "&#x74;d") << TableItem::Refusal::TooLarge;
        QTest::newRow("quoted") << grid("\"table\"", "\"th\"") << TableItem::Refusal::TooLarge;
        const QString lookalikes = QStringLiteral("<td>").repeated(beyond);
        QTest::newRow("in a comment") << "<table><tr><td>a<!-- " + lookalikes + " --></td></tr></table>"
                                      << TableItem::Refusal::None;
        QTest::newRow("longer names") << "<table><tr><td>a" + QStringLiteral("<tdx></tdx>").repeated(beyond)
                                             + "</td></tr></table>"
                                      << TableItem::Refusal::None;
    }

    void htmlCellsAreCountedAsRead()
    {
        QFETCH(QString, html);
        QFETCH(TableItem::Refusal, refusal);
        TableItem::Refusal why = TableItem::Refusal::None;
        std::unique_ptr<TableItem> table(TableItem::fromHtml(html, &why));
        // The reason is compared and not just the missing table, since a fragment in which no
        // table was recognised would give a null pointer too.
        QCOMPARE(why, refusal);
        QCOMPARE(bool(table), refusal == TableItem::Refusal::None);
        if (table)
            QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("a"));
    }

    // Stored cells are read on the pool while the caller's thread goes on:
    // the wait is handed the reading before it is done, and may give it up,
    // which leaves every cell as it was.
    void storedCellsAreReadWhileTheCallerWaits_data()
    {
        QTest::addColumn<bool>("giveUp");
        QTest::newRow("read to the end") << false;
        QTest::newRow("given up") << true;
    }

    void storedCellsAreReadWhileTheCallerWaits()
    {
        QFETCH(bool, giveUp);
        TableItem table(3, 2);
        table.setCellPlainText(0, 0, QStringLiteral("kept"));
        table.contentModified();
        const double keptHeight = table.rowHeight(1);
        // Two rows are handed to a table of three. The last string is empty, which makes no
        // document for its cell, as a check below shows. The four lines in (1, 0) make row 1
        // taller when they are taken over.
        const QJsonArray cells{QJsonArray{QStringLiteral("<b>a</b>"), QStringLiteral("b")},
                               QJsonArray{QStringLiteral("c<br>c<br>c<br>c"), QString()}};
        // The pool is busy with other work, so the reading cannot be over
        // when the wait begins.
        TestSupport::PoolBlock busy(TableItem::cellReadingPool());
        bool handedUnfinished = false;
        int answers = 0;
        const bool read = table.storeCellsHtml(cells, [&](QFuture<void> reading, bool idle) {
            // Only the first call is recorded: the callback is asked repeatedly, and in later
            // calls the reading may well be finished.
            if (answers++ == 0)
                handedUnfinished = !reading.isFinished() && idle;
            // The pool has to be freed before waitForFinished, or the reading could never start
            // and the wait would not end.
            busy.release();
            // Given up, the answer is still asked while the rows being read
            // finish.
            if (idle && (!giveUp || answers > 1))
                reading.waitForFinished();
            return !giveUp;
        });
        QVERIFY(handedUnfinished);
        QCOMPARE(read, !giveUp);
        // Giving up is all or nothing: not even rows whose reading was done replace the old cells.
        QCOMPARE(table.cellPlainText(0, 0), giveUp ? QStringLiteral("kept") : QStringLiteral("a"));
        QCOMPARE(table.cellPlainText(0, 1), giveUp ? QString() : QStringLiteral("b"));
        QCOMPARE(table.cellPlainText(1, 0), giveUp ? QString() : QStringLiteral("c\nc\nc\nc"));
        QVERIFY(!table.cellDocument(1, 1));
        // The rows read take the height of what they hold.
        if (giveUp)
            QCOMPARE(table.rowHeight(1), keptHeight);
        else
            QVERIFY(table.rowHeight(1) > keptHeight);
    }

    // Cells read off the GUI thread (a stored table's on the pool, a long
    // pasted grid on a worker) come back parsed, never laid out there: a
    // layout keeps the fonts of the thread that made it, which go when the
    // thread ends. Once the readers are gone the table is drawn, typed into
    // and drawn again.
    void cellsReadElsewhereServeAfterTheReadersEnd_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored cells, read on the pool") << true;
        QTest::newRow("pasted grid, read on a worker") << false;
    }

    void cellsReadElsewhereServeAfterTheReadersEnd()
    {
        QFETCH(bool, stored);
        constexpr int rows = 12;
        constexpr int cols = 6;
        Board board(1, 1);
        // The Board is wanted for its activated scene; its table is replaced. Removing the item
        // gives the ownership back, so it is deleted here, and the pointer is set anew in both
        // branches before it is used.
        board.scene.removeItem(board.table);
        delete board.table;
        if (stored) {
            board.table = new TableItem(rows, cols);
            QJsonArray cells;
            for (int r = 0; r < rows; ++r) {
                QJsonArray row;
                for (int c = 0; c < cols; ++c)
                    row.append(QStringLiteral("<b>%1</b> <i>%2</i> words that wrap in the cell").arg(r).arg(c));
                cells.append(row);
            }
            board.table->storeCellsHtml(cells);
            // The threads that read the cells are made to end before the table is first measured
            // or drawn, which is the condition under test.
            QVERIFY(TestSupport::endPoolThreads(TableItem::cellReadingPool()));
        } else {
            QString tsv;
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < cols; ++c)
                    tsv += QStringLiteral("%1 %2 words that wrap in the cell").arg(r).arg(c)
                           + QLatin1Char(c + 1 < cols ? '\t' : '\n');
            }
            // Filled on the worker and read here once that thread has ended, so the two never
            // touch it at the same time.
            TableItem::PreparedGrid grid;
            const QFont font = TableItem::defaultCellFont();
            QThread *owner = QThread::currentThread();
            TestSupport::runOnEndedThread([&] { grid = TableItem::prepareTsv(tsv, font, owner); });
            QCOMPARE(int(grid.cells.size()), rows * cols);
            for (const TableItem::PreparedCell &cell : grid.cells) {
                // The documents are handed over to the thread that will own them. A QObject can
                // only be pushed away from the thread it lives on, so this has to happen on the
                // worker.
                QCOMPARE(cell.doc->thread(), owner);
                // The layout is searched for among the document's children, because asking the
                // document for its layout would create one and spoil the check.
                QVERIFY2(!cell.doc->findChild<QAbstractTextDocumentLayout *>(), "a cell was laid out on the worker");
            }
            board.table = TableItem::fromPrepared(std::move(grid));
            QVERIFY(board.table);
        }
        TableItem *table = board.table;
        board.scene.addItem(table);
        // The constructor of Board set this flag on the table that was deleted, so the new one
        // needs it again.
        table->setFlag(QGraphicsItem::ItemIsSelectable);
        // Long enough to wrap: every row is taller than an empty one.
        for (int r = 0; r < rows; ++r)
            QVERIFY(table->rowHeight(r) > TableItem::kDefaultRowHeight);
        QVERIFY(!table->renderToImage(1.0).isNull());
        table->startEditing(3, 2, nullptr);
        for (const Key &key : keysOf({QStringLiteral("<End>"), QStringLiteral("xyz")}))
            board.press(key);
        table->stopEditing();
        QVERIFY(table->cellPlainText(3, 2).endsWith(QStringLiteral("xyz")));
        const QImage after = table->renderToImage(1.0);
        QVERIFY(!after.isNull());
        QCOMPARE(table->viewRaster(1.0).isNull(), false);
    }

    // A table holding more text than one step of the view's raster draws is
    // drawn for the view in steps, between which the events run: the first
    // answer is the table's box alone, the whole raster follows with a
    // new content generation, and it is the raster renderToImage draws at
    // once. After an edit the last whole raster stands in, and a raster begun
    // is drawn to its end however often the table changes meanwhile.
    void bigRasterIsDrawnInSteps()
    {
        constexpr int rows = 60;
        constexpr int cols = 50;
        static_assert(rows * cols > TableItem::kRasterStepCells);
        Board board(rows, cols);
        TableItem *table = board.table;
        QJsonArray cells;
        for (int r = 0; r < rows; ++r) {
            QJsonArray row;
            for (int c = 0; c < cols; ++c)
                row.append(QStringLiteral("<b>%1</b> %2").arg(r).arg(c));
            cells.append(row);
        }
        table->storeCellsHtml(cells);
        // Drawn in one go, this is the measure for the raster made in steps. It is taken before
        // the view first asks.
        const QImage whole = table->renderToImage(1.0);
        const qint32 before = table->contentGeneration();
        const QImage first = table->viewRaster(1.0);
        QVERIFY(table->isRasterPending());
        // Asking for a raster doesn't count as a change of content. The generation moves when the
        // whole raster is ready, which tells the view to ask again.
        QCOMPARE(table->contentGeneration(), before);
        QVERIFY(!first.isNull());
        QVERIFY(first != whole);
        QTRY_VERIFY(!table->isRasterPending());
        QVERIFY(table->contentGeneration() != before);
        QCOMPARE(table->viewRaster(1.0), whole);

        table->setCellHtml(0, 0, QStringLiteral("changed"));
        // The old raster is returned although the cell has changed, and the same call begins the
        // new one.
        QCOMPARE(table->viewRaster(1.0), whole);
        QVERIFY(table->isRasterPending());
        int edits = 0;
        QTimer typing;
        // With an interval of 0 the timer fires on each turn of the event loop, between the steps
        // of the raster. The digit differs from one call to the next, so each is a real change.
        connect(&typing, &QTimer::timeout, this, [&] { table->setCellHtml(1, 1, QString::number(++edits % 10)); });
        typing.start(0);
        QTRY_VERIFY(!table->isRasterPending());
        typing.stop();
        // Shows that edits did fall between the steps; without them the wait above would prove
        // nothing.
        QVERIFY(edits > 0);
        // The next raster shows the table as it is now.
        table->viewRaster(1.0);
        QTRY_VERIFY(!table->isRasterPending());
        // The raster that just ended was overtaken by the edits. A new one is begun with the
        // typing stopped, and that one must match the table exactly.
        QCOMPARE(table->viewRaster(1.0), table->renderToImage(1.0));
    }

    // A long text pasted into a cell, or set by the cell's undo step, is laid
    // out in steps: little of it is laid out where it lands or when the
    // view first asks for the table's raster (laid out and drawn there at
    // once it held the window for a tenth of a second at every change); its
    // row takes its height once the cell is whole. The view's raster of a
    // table with a long cell is drawn in steps, the long row in slices of
    // its height, and is then, selection and all, the table drawn in one go.
    void longCellIsLaidOutAndDrawnInSteps_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::newRow("pasted") << true;
        QTest::newRow("set as HTML") << false;
    }
    void longCellIsLaidOutAndDrawnInSteps()
    {
        QFETCH(bool, pasted);
        Board board(2, 2);
        TableItem *table = board.table;
        // A wider column keeps the number of wrapped lines, and with it the height of the long
        // row, within reach.
        table->resizeColumn(0, 300);
        QString prose;
        // Each line becomes a block of its own, and there are about a thousand of them. The steps
        // can stop between blocks, and the share laid out can be counted in blocks.
        for (int line = 0; prose.size() < 60000; ++line)
            prose += QStringLiteral("Line %1 of a long text pasted into one cell of a table.\n").arg(line);
        if (pasted) {
            table->startEditing(0, 0, nullptr);
            QMimeData data;
            data.setText(prose);
            QVERIFY(table->pasteRead(data));
        } else {
            // A second table turns the prose into cell HTML of the kind the table itself writes.
            // Only that string is kept, so the helper may go at the end of the branch.
            TableItem source(1, 1);
            source.setCellPlainText(0, 0, prose);
            table->setCellHtml(0, 0, source.cellHtml(0, 0));
        }
        const QTextDocument *doc = table->cellDocument(0, 0);
        QVERIFY(doc);
        // The share of blocks that have lines, which is how a finished layout shows. It looks at
        // the blocks alone: asking the document for its size would lay out the rest and change
        // what is being measured. A document has at least one block, so the division holds.
        const auto laidShare = [doc] {
            int laid = 0;
            for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
                laid += block.layout() && block.layout()->lineCount() > 0 ? 1 : 0;
            return double(laid) / doc->blockCount();
        };
        QVERIFY2(laidShare() < 0.1, qPrintable(QString::number(laidShare())));
        QVERIFY(!table->isCellLaidOut(0, 0));
        // At a scale where the raster keeps its scale (a tall table's is
        // lowered).
        constexpr double scale = 0.2;
        QVERIFY(!table->viewRaster(scale).isNull());
        QVERIFY(table->isRasterPending());
        // Measured again, because the view's first request must not lay out the text at one go
        // either.
        QVERIFY2(laidShare() < 0.1, qPrintable(QString::number(laidShare())));

        // The wait runs the event loop, where the steps are done. Both ends are awaited, as the
        // drawing depends on the layout.
        QTRY_VERIFY_WITH_TIMEOUT(table->isCellLaidOut(0, 0) && !table->isRasterPending(), deadline(30000));
        QCOMPARE(table->rowHeight(0), doc->size().height() + 8.0);
        if (pasted) {
            // Selects the whole long text, so the highlight too has to join up between the slices
            // of the row.
            board.press({Qt::Key_A, Qt::ControlModifier});
            QVERIFY(table->hasCellSelection());
        }
        // The raster of the table as it is now.
        table->viewRaster(scale);
        QTRY_VERIFY_WITH_TIMEOUT(!table->isRasterPending(), deadline(30000));
        const QImage stepped = table->viewRaster(scale);
        QCOMPARE(stepped, table->renderToImage(scale));
        const QRectF box = table->boundingRect();
        // Confirms that the scale was kept. Had it been lowered, the comparison with the table
        // drawn at this scale below would compare different sizes.
        QCOMPARE(stepped.size(), QSize(int(std::ceil(box.width() * scale)), int(std::ceil(box.height() * scale))));
        // The same table drawn in one go.
        QImage whole(stepped.size(), stepped.format());
        whole.fill(Qt::transparent);
        {
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // The scale is set before the shift, so a point is first moved by the box's corner in
            // item units and then scaled. In the other order the shift would be in pixels and the
            // table would be off by most of its margin.
            drawAtScale(painter, scale);
            painter.translate(-box.topLeft());
            table->paint(&painter, nullptr, nullptr);
        }
        QCOMPARE(stepped, whole);
    }

    // A long cell emptied while it is laid out in steps (the undo of its
    // first text deletes its document) leaves the steps to the next long
    // cell, which is laid out in steps as well, not at once.
    void longCellEmptiedMidwayLeavesTheStepsFree()
    {
        Board board(2, 2);
        TableItem *table = board.table;
        table->resizeColumn(0, 300);
        TableItem source(1, 1);
        QString prose;
        for (int line = 0; prose.size() < 60000; ++line)
            prose += QStringLiteral("Line %1 of a long text pasted into one cell of a table.\n").arg(line);
        source.setCellPlainText(0, 0, prose);
        const QString html = source.cellHtml(0, 0);
        // The document is looked up on each call, since setting a cell's HTML may give it another
        // one. The cell must have a document when this is called.
        const auto laidShare = [table](int row) {
            const QTextDocument *doc = table->cellDocument(row, 0);
            int laid = 0;
            for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
                laid += block.layout() && block.layout()->lineCount() > 0 ? 1 : 0;
            return double(laid) / doc->blockCount();
        };
        table->setCellHtml(0, 0, html);
        QVERIFY(!table->isCellLaidOut(0, 0));
        // Empty HTML removes the document while steps for it are still to come.
        table->setCellHtml(0, 0, QString());
        QVERIFY(!table->cellDocument(0, 0));
        // Lets a step that was already queued run and find its cell empty before the next long
        // text arrives.
        QCoreApplication::processEvents();
        table->setCellHtml(1, 0, html);
        QVERIFY2(laidShare(1) < 0.1, qPrintable(QString::number(laidShare(1))));
        QVERIFY(!table->isCellLaidOut(1, 0));
        // If the emptied cell still held the steps, the second one would stay unfinished and this
        // wait would run out.
        QTRY_VERIFY_WITH_TIMEOUT(table->isCellLaidOut(1, 0), deadline(30000));
        QCOMPARE(table->rowHeight(1), table->cellDocument(1, 0)->size().height() + 8.0);
    }

    // A table whose text one step draws is rastered for the view at once.
    void smallRasterIsDrawnAtOnce()
    {
        Board board(3, 4);
        board.table->setCellPlainText(1, 2, QStringLiteral("text"));
        board.table->contentModified();
        // The unchanged generation below shows that the view has no reason to ask a second time:
        // the first answer was already the whole raster.
        const qint32 before = board.table->contentGeneration();
        QCOMPARE(board.table->viewRaster(1.0), board.table->renderToImage(1.0));
        QVERIFY(!board.table->isRasterPending());
        QCOMPARE(board.table->contentGeneration(), before);
    }

    // A copy's cells are documents of the safe kind: an image that names a
    // device is never read, and the copy is independent of its source.
    void copiedCellsStaySafe()
    {
        TableItem table(1, 2);
        table.setCellHtml(0, 0, QStringLiteral("<img src=\"/dev/zero\">x"));
        table.resizeColumn(1, 70);
        TableItem copy(table);
        QTextDocument *doc = copy.cellDocument(0, 0);
        QVERIFY(doc);
        // The copy has documents of its own. They must be of the same class as the source's,
        // because it is that class which decides how resources are loaded.
        QVERIFY(doc != table.cellDocument(0, 0));
        QVERIFY(qobject_cast<TextDocument *>(doc));
        // Reading this device would never come to an end, so an attempt to load it would show as a
        // test that hangs rather than one that fails.
        QVERIFY(!doc->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/dev/zero"))).isValid());
        QVERIFY(!copy.renderToImage(1.0).isNull()); // lays out and draws without reading the device
        QCOMPARE(copy.columnWidth(1), 70.0);
        QCOMPARE(copy.cellPlainText(0, 0), table.cellPlainText(0, 0));
        // The copy takes over the widths and texts but gets its own identifier, so the two can be
        // told apart.
        QVERIFY(copy.uuid != table.uuid);
        copy.setCellHtml(0, 0, QStringLiteral("changed"));
        QVERIFY(table.cellPlainText(0, 0) != QStringLiteral("changed"));
    }
};

// The class is declared in a source file, so the generated meta-object code is included right
// below it; without that the slots could not be found and run.
TAVOLIX_TEST_MAIN(tst_TableItem)
#include "tst_tableitem.moc"
