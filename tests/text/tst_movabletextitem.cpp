// The text item: its box and wrapping, its editing keys and mouse selection,
// its formats and clipboard, its links, and its place as a companion title.
#include "common/deadline.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "common/threadends.h"

#include "imaging/rambudget.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/textdocument.h"
#include "text/textpreferences.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace {

// Sends the key to the item's scene, not to the item, so it takes the usual route to whichever
// item has the focus. The item must be in a scene and hold the focus, or the press ends up
// elsewhere. sendEvent() returns after the key has been handled, so callers can check the result
// at once.
void press(MovableTextItem &item, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(item.scene(), &event);
}

// Sends one press per character with key code 0 and the character as the event's text, so what
// gets inserted has to come from the text and not from the key code.
void type(MovableTextItem &item, const QString &text)
{
    for (const QChar c : text)
        press(item, 0, Qt::NoModifier, QString(c));
}

// The caller owns the picture until it is added to a scene.
MovableImageItem *picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::gray);
    return new MovableImageItem(image);
}

// A scene that delivers key events to the focused text.
struct Board
{
    // The scene owns the items added below and deletes them when the board goes; the view is
    // declared after it and so is destroyed first.
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    Board()
    {
        view.show();
        QApplication::setActiveWindow(&view);
        // Items report focus only while their scene is active. Sending the activation straight to
        // the scene makes that so without waiting for the window system to activate the view.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&scene, &activate);
    }
    MovableTextItem *add(const QString &text)
    {
        auto *item = new MovableTextItem(text);
        scene.addItem(item);
        return item;
    }
    // Returns the item already in editing mode. Tests that need the caret at a certain place move
    // it there with keys afterwards.
    MovableTextItem *editing(const QString &text)
    {
        MovableTextItem *item = add(text);
        item->startEditing(QPointF(0, 0));
        return item;
    }
};

// Prose of several hundred thousand characters in lines, laid out in steps;
// `seed` makes another.
QString longProse(int seed)
{
    QString text;
    // Stops at the first line that brings the text to three times kLayoutInStepsChars, well past
    // the size from which a text counts as long. The line number and the seed in each line keep
    // lines, and texts of different seeds, apart.
    for (int line = 0; text.size() < 3 * MovableTextItem::kLayoutInStepsChars; ++line)
        text += QStringLiteral("Line %1 of text number %2, long enough to be laid out in steps.\n").arg(line).arg(seed);
    return text;
}

// A cursor reports the format of the character before it, so position 8 reads the character at
// index 7. Only at the start of a block that is not empty does it report the character after it.
int fontWeightAt(const MovableTextItem &item, int position)
{
    QTextCursor cursor(item.document());
    cursor.setPosition(position);
    return cursor.charFormat().fontWeight();
}

} // namespace

// Items on the stack have no scene and serve for boxes, rasters and formats; those that need
// focus, keys or the mouse come from a Board. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class tst_MovableTextItem final : public QObject
{
    Q_OBJECT

private slots:
    // A text read off the GUI thread (a board's or a fragment's HTML on the
    // pool, a long pasted text on a worker) comes back parsed, never laid out
    // there: a layout keeps the fonts of the thread that made it, which go
    // when the thread ends. Once the reader is gone the text is drawn, typed
    // into and drawn again.
    void textsReadElsewhereServeAfterTheReaderEnds_data()
    {
        QTest::addColumn<bool>("html");
        QTest::newRow("stored HTML") << true;
        QTest::newRow("pasted plain text") << false;
    }

    void textsReadElsewhereServeAfterTheReaderEnds()
    {
        QFETCH(bool, html);
        Board board;
        MovableTextItem *item = board.add(QString());
        QString words;
        for (int i = 0; i < 200; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        std::unique_ptr<QTextDocument> read;
        // Taken here, on the item's own thread, so that the worker needs nothing from the item
        // itself.
        const MovableTextItem::PlainTextSetup setup = item->plainTextSetup();
        // The document has to end up on this thread to be used by the item. A QObject can be
        // pushed to another thread only from the one it lives in, so the worker is told the owner
        // and makes the move.
        QThread *owner = QThread::currentThread();
        TestSupport::runOnEndedThread([&] {
            read = html ? MovableTextItem::parseHtml(QStringLiteral("<p><b>bold</b> <i>%1</i></p>").arg(words), owner)
                        : MovableTextItem::preparePlainText(words, setup, owner);
        });
        QVERIFY(read);
        QCOMPARE(read->thread(), owner);
        // A layout is a child object of its document, so it can be looked for without side
        // effects. Asking documentLayout() instead would create one and spoil the check.
        QVERIFY2(!read->findChild<QAbstractTextDocumentLayout *>(), "the text was laid out on the worker");
        item->setParsedHtml(std::move(read));
        QVERIFY(item->plainText().contains(QStringLiteral("word199")));
        const double width = item->boundingRect().width();
        // An empty item is 25 wide, so a width above 500 shows that the box was measured again for
        // the 200 words in one line.
        QVERIFY(width > 500);
        QVERIFY(!item->renderToImage(1.0).isNull());
        item->startEditing(QPointF(0, 0));
        // Puts the caret behind the last word, so the typed letters end the text and, with
        // wrapping off, widen the box.
        press(*item, Qt::Key_End);
        type(*item, QStringLiteral(" end"));
        item->stopEditing();
        QVERIFY(item->plainText().endsWith(QStringLiteral(" end")));
        QVERIFY(item->boundingRect().width() > width);
        QVERIFY(!item->renderToImage(1.0).isNull());
    }

    // A long text is laid out when its content or width changes, not at
    // every refresh (a caret blink refreshes twice a second while editing),
    // wrapped or not.
    // A raster for a zoomed-out (or dense) view shows the whole text at its
    // scale: the words at both ends of a line are there.
    void rastersShowTheWholeText_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("quarter") << 0.25;
        QTest::newRow("half") << 0.5;
        QTest::newRow("double") << 2.0;
    }
    void rastersShowTheWholeText()
    {
        QFETCH(double, scale);
        // Two groups of broad letters with 120 blanks between them: the raster must be bright near
        // both ends and empty in the middle.
        MovableTextItem item(QStringLiteral("MMMM") + QString(120, QLatin1Char(' ')) + QStringLiteral("MMMM"));
        const QRectF box = item.boundingRect();
        const QImage image = item.renderToImage(scale);
        // The width is rounded up, so a last column that is only partly covered is kept.
        QCOMPARE(image.width(), int(std::ceil(box.width() * scale)));
        // Counts the pixels in the columns from `from` up to but not including `to`, clipped to
        // the image. The threshold of 40 is low because strokes blend with the dark background
        // when the text is drawn at a quarter of its size.
        const auto brightIn = [&image](double from, double to) {
            int bright = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = std::max(0, int(from)); x < std::min(image.width(), int(to)); ++x)
                    bright += qRed(image.pixel(x, y)) > 40 ? 1 : 0;
            }
            return bright;
        };
        const double w = image.width();
        QVERIFY(brightIn(0, 0.2 * w) > 0);
        // No letter may reach the middle: a raster that showed the text at another size, or cut
        // off, would shift the groups away from their ends.
        QCOMPARE(brightIn(0.3 * w, 0.7 * w), 0);
        QVERIFY(brightIn(0.8 * w, w) > 0);
    }

    // Drawn into a view of one part of a long text, that part shows: only
    // what the device shows is drawn, and nothing of it is missed.
    void partOfALongTextDraws_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("one to one") << 1.0;
        QTest::newRow("high density") << 2.0;
    }
    void partOfALongTextDraws()
    {
        QFETCH(double, ratio);
        // 3000 lines make a text far taller than the view below, so nearly all of it lies outside
        // what the device shows.
        MovableTextItem item(QStringLiteral("MMMMMMMMMMMM\n").repeated(3000));
        const QRectF box = item.boundingRect();
        // The view is 80 by 40 in logical units at either ratio; at ratio 2 the image holds 160 by
        // 80 pixels. Since the image knows its ratio, the painter works in logical units and the
        // translation below is the same for both rows.
        QImage view(QSize(80, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
        view.setDevicePixelRatio(ratio);
        view.fill(Qt::black);
        {
            QPainter painter(&view);
            // Brings the left edge and the vertical middle of the box to the view's origin, so the
            // lines around the 1500th are the ones to show.
            painter.translate(-box.left(), -(box.top() + box.height() / 2));
            item.drawContent(&painter);
        }
        int bright = 0;
        for (int y = 0; y < view.height(); ++y) {
            for (int x = 0; x < view.width(); ++x)
                bright += qRed(view.pixel(x, y)) > 160 ? 1 : 0;
        }
        // The number of bright pixels grows with the area, so the limit does too: 50 at ratio 1
        // and 200 at ratio 2.
        QVERIFY2(bright > 50 * ratio * ratio, qPrintable(QString::number(bright)));
    }

    // A long text is laid out in steps, the event loop turning between
    // them: meanwhile its box is estimated, and neither drawing it (a view
    // of its end, a raster of all of it) nor the format bar's state lays
    // out more than there is; once whole, it says so once and its box is
    // its layout's, and its end draws.
    void longTextIsLaidOutInSteps_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("wrapped") << QStringLiteral("a line of text with more than ten words in it, laid out\n");
        QTest::newRow("unwrapped") << QStringLiteral("MMMMMMMMMMMM\n");
    }
    void longTextIsLaidOutInSteps()
    {
        QFETCH(QString, line);
        // Repeats whole lines up to about three times the limit, so both rows have nearly the same
        // number of characters whatever the length of their line.
        const QString text = line.repeated(MovableTextItem::kLayoutInStepsChars * 3 / line.size());
        // The braces matter: with round brackets this line would declare a function and not an
        // item. The same form is used below wherever an item starts from an empty string.
        MovableTextItem item{QString()};
        // The item is still empty, so the wrap is decided from the text handed in. The first row's
        // line has more than ten words and turns wrapping on, the other's is a single word and
        // leaves it off.
        item.autoWrapLongLines(text);
        item.setText(text);
        // The layout goes on only when the event loop turns, so a spy set up here, before any
        // waiting, cannot miss the signal.
        QSignalSpy laidOut(&item, &MovableTextItem::laidOut);
        QVERIFY(!item.isLaidOut());
        const QRectF estimated = item.boundingRect();
        QVERIFY(estimated.height() > 1000);

        const auto brightAtEnd = [&item] {
            const QRectF box = item.boundingRect();
            QImage view(QSize(80, 40), QImage::Format_ARGB32_Premultiplied);
            view.fill(Qt::black);
            QPainter painter(&view);
            // Puts the point 60 above the bottom of the box at the top of the view. The view is 40
            // high, so it shows the stretch from 60 to 20 above the end, wherever the box ends at
            // that moment.
            painter.translate(-box.left(), -(box.bottom() - 60));
            item.drawContent(&painter);
            painter.end();
            int bright = 0;
            for (int y = 0; y < view.height(); ++y) {
                for (int x = 0; x < view.width(); ++x)
                    bright += qRed(view.pixel(x, y)) > 160 ? 1 : 0;
            }
            return bright;
        };
        // The count does not matter yet, as the end may not be laid out. This call and the ones
        // after it only have to leave the layout unfinished, which isLaidOut() then confirms.
        brightAtEnd();
        // The tiny scale keeps the raster of so tall a text small.
        QVERIFY(!item.renderToImage(0.02).isNull());
        item.setSelected(true);
        item.currentFormat();
        QVERIFY(!item.isLaidOut());

        // Waiting here runs the event loop, which is what lets the remaining steps happen.
        QTRY_VERIFY_WITH_TIMEOUT(item.isLaidOut(), TestSupport::deadline(30000));
        QCOMPARE(laidOut.size(), 1);
        const QRectF box = item.boundingRect();
        QCOMPARE(box.height(), item.document()->size().height() + 2.0 * item.paddingV());
        // Only an unwrapped box gets its width from the text; a wrapped one has the wrap width.
        if (!item.isWrapEnabled())
            QCOMPARE(box.width(), item.document()->idealWidth() + 2.0 * item.paddingH());
        // Uniform lines: the estimate was about right.
        QVERIFY2(std::abs(estimated.height() - box.height()) < 0.05 * box.height(),
                 qPrintable(QStringLiteral("%1 against %2").arg(estimated.height()).arg(box.height())));
        QVERIFY(brightAtEnd() > 50);
    }

    // The format bar's state is the character format a cursor at the caret
    // (or at the end of the selection) gives.
    void formatStateIsTheCursors_data()
    {
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("selected"); // characters selected back from the caret
        QTest::newRow("start") << 0 << 0;
        // The index of each character decides these rows: the first bold word covers 6 to 9, the
        // second 17 to 20, and the last block starts at 22. A caret at 6 therefore still reads the
        // blank before the word, while one at 7 or at 10 reads a bold letter.
        QTest::newRow("before the bold word") << 6 << 0;
        QTest::newRow("in it") << 7 << 0;
        QTest::newRow("after it") << 10 << 0;
        QTest::newRow("after the space behind it") << 11 << 0;
        // At 22 the character before the caret is the end of the bold block, but a cursor at the
        // start of a block reads the character after it, which is plain.
        QTest::newRow("start of a block after a bold one") << 22 << 0;
        QTest::newRow("end") << 28 << 0;
        QTest::newRow("the bold word selected") << 10 << 4;
        // The selection runs from 20 to 24, so it starts in the bold block and ends in the plain
        // one; the state follows the end.
        QTest::newRow("into the next block") << 24 << 4;
    }
    void formatStateIsTheCursors()
    {
        QFETCH(int, caret);
        QFETCH(int, selected);
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("plain BOLD plain\nBOLD\nsecond"));
        // The ranges are start and end positions of the two bold words. They are formatted through
        // a separate cursor, which leaves the item's own caret and selection to the keys below.
        for (const auto &[from, to] : {std::pair{6, 10}, std::pair{17, 21}}) {
            QTextCursor bold(item->document());
            bold.setPosition(from);
            bold.setPosition(to, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setFontWeight(700);
            bold.mergeCharFormat(format);
        }
        // As many presses as there are characters reach position 0 from any caret; the presses
        // left over do nothing there.
        for (int i = 0; i < item->plainText().size(); ++i)
            press(*item, Qt::Key_Left);
        // Plain presses go to the start of the selection and shifted ones extend it. For caret 24
        // with 4 selected that is 20 and then 4.
        for (int i = 0; i < caret - selected; ++i)
            press(*item, Qt::Key_Right);
        for (int i = 0; i < selected; ++i)
            press(*item, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(item->cursorPosition(), caret);
        QTextCursor cursor(item->document());
        cursor.setPosition(caret);
        // The expected state is asked of a fresh cursor at the same place, so the test follows
        // Qt's rule for block starts without spelling it out.
        const QTextCharFormat expected = cursor.charFormat();
        const TextFormatState state = item->currentFormat();
        // Bold means a weight of 600 or more, not exactly the 700 set above.
        QCOMPARE(state.bold, expected.fontWeight() >= 600);
        QCOMPARE(state.italic, expected.fontItalic());
    }

    void refreshesKeepTheLayout_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("unwrapped") << false;
        QTest::newRow("wrapped") << true;
    }
    void refreshesKeepTheLayout()
    {
        QFETCH(bool, wrapped);
        MovableTextItem item(QStringLiteral("a line of text to lay out\n").repeated(2000));
        if (wrapped) {
            item.setWrapWidth(120);
            item.setWrapEnabled(true);
        }
        // Asking for the box first gets the pending layout done before the spy starts to listen.
        const QRectF box = item.boundingRect();
        QSignalSpy laidOut(item.document()->documentLayout(), &QAbstractTextDocumentLayout::update);
        // Two real changes, to 2 and back to 1, that call for a refresh while leaving text and
        // width alone.
        item.setCompositePasses(2);
        item.setCompositePasses(1);
        QCOMPARE(laidOut.size(), 0);
        QCOMPARE(item.boundingRect(), box);
        // A real change still lays it out.
        item.setWrapWidth(wrapped ? 200 : 50);
        // Needed for the unwrapped row, where the new width of 50 is merely stored until wrapping
        // is on; in the wrapped row it is on already.
        item.setWrapEnabled(true);
        QVERIFY(laidOut.size() > 0);
        QVERIFY(item.boundingRect() != box);
    }

    // Qt Test calls this before each test function and each of its rows. Preferences are kept in
    // QSettings, so without clearing them one test's values would become the next one's defaults.
    void init() { QSettings().clear(); }

    void emptyItemKeepsMinimumBoxAndOneLineWhileEditing()
    {
        Board board;
        MovableTextItem *item = board.add(QString());
        // 25 is the least width of a box, the same limit that applies to a wrap width.
        QCOMPARE(item->boundingRect().width(), 25.0);
        item->startEditing(QPointF(0, 0));
        // An empty text being edited still needs room for the caret: one line of the font plus the
        // padding above and below. The tiny allowance covers rounding of the sum.
        QVERIFY(item->boundingRect().height()
                >= QFontMetricsF(item->itemFont()).height() + 2 * item->paddingV() - 1e-9);
        // The box is the text's own, padded on both sides.
        MovableTextItem *wide = board.add(QStringLiteral("a rather long line of text"));
        // The item's origin is the top left corner of the text, not of the box, so the box begins
        // at minus the padding.
        QCOMPARE(wide->boundingRect().left(), -wide->paddingH());
        QCOMPARE(wide->boundingRect().top(), -wide->paddingV());
        QCOMPARE(wide->paddingH(), 7.0);
        QCOMPARE(wide->paddingV(), 3.0);
    }

    void wrapping()
    {
        MovableTextItem item(QStringLiteral("some words to wrap"));
        item.setWrapWidth(10);
        // 10 is raised to the minimum of 25.
        QCOMPARE(item.wrapWidth(), 25.0);
        const QRectF before = item.boundingRect();
        item.setWrapWidth(60);
        QCOMPARE(item.boundingRect(), before); // stored, not applied while off
        item.setWrapEnabled(true);
        QCOMPARE(item.boundingRect().width(), 60.0);
        QVERIFY(item.boundingRect().height() > before.height()); // more lines

        MovableTextItem fresh(QStringLiteral("hello"));
        const double width = fresh.boundingRect().width();
        fresh.setWrapEnabled(true);
        // With no width set before, turning wrapping on takes the present width of the box, but no
        // less than 25, so a short text keeps its look.
        QCOMPARE(fresh.wrapWidth(), std::max(25.0, width));
    }

    void autoWrapLongLines_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("wraps");
        // Ten words are the most a line may have without turning wrapping on.
        QTest::newRow("ten words") << 10 << false;
        QTest::newRow("eleven words") << 11 << true;
    }

    void autoWrapLongLines()
    {
        QFETCH(int, words);
        QFETCH(bool, wraps);
        QStringList list;
        for (int i = 0; i < words; ++i)
            list << QStringLiteral("word%1").arg(i);
        // The long line is the second one, so the decision cannot rest on the first line alone.
        MovableTextItem item(QStringLiteral("short\n") + list.join(QLatin1Char(' ')));
        item.autoWrapLongLines();
        QCOMPARE(item.isWrapEnabled(), wraps);
        if (wraps) {
            const QString first = list.mid(0, 10).join(QLatin1Char(' '));
            // The wrap width is what the first ten words of the long line take up, rounded up,
            // plus 14 for the padding of 7 on both sides.
            const double expected = std::ceil(QFontMetricsF(item.itemFont()).horizontalAdvance(first)) + 14.0;
            QCOMPARE(item.wrapWidth(), expected);
        }
    }

    void compositePassesAndGenerations()
    {
        MovableTextItem item(QStringLiteral("x"));
        QSignalSpy changed(&item, &MovableTextItem::contentChanged);
        // The value is held between 1 and 2. 0 becomes 1, which it was already, so no signal
        // follows; 7 becomes 2 and signals once, and the second 7 is no change.
        item.setCompositePasses(0);
        QCOMPARE(item.compositePasses(), 1);
        QCOMPARE(changed.size(), 0);
        item.setCompositePasses(7);
        item.setCompositePasses(7);
        QCOMPARE(item.compositePasses(), 2);
        QCOMPARE(changed.size(), 1);

        // The number tells whether the item looks different from before, so it must go up by
        // exactly one for a change of colour and stay put when the same colour is set again.
        const qint32 generation = item.contentGeneration();
        item.setBgColorOverride(QColor(Qt::red));
        QCOMPARE(item.contentGeneration(), generation + 1);
        item.setBgColorOverride(QColor(Qt::red));
        QCOMPARE(item.contentGeneration(), generation + 1);
        // An invalid colour takes the override away, and the effective colour falls back to the
        // default.
        item.setBgColorOverride(QColor());
        QCOMPARE(item.effectiveBgColor(), MovableTextItem::BG_COLOR);
        QCOMPARE(changed.size(), 1); // the background raises no contentChanged
        // However small the scale, the raster has at least one pixel on each side and is not a
        // null image.
        QCOMPARE(item.renderToImage(0.001).size(), QSize(1, 1));
    }

    // The raster of a text at any scale is the same text, smaller or larger:
    // far out (below 1) as well as close up.
    void rasterKeepsTheWholeTextAtEveryScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("quarter") << 0.25;
        QTest::newRow("half") << 0.5;
        QTest::newRow("double") << 2.0;
    }
    void rasterKeepsTheWholeTextAtEveryScale()
    {
        QFETCH(double, scale);
        // Broad letters across the width leave no large empty area in which two different rasters
        // could pass as alike.
        MovableTextItem item(QStringLiteral("MMMM WWWW MMMM"));
        // An opaque background keeps transparency out of the comparison of grey levels.
        item.setBgColorOverride(QColor(0, 0, 0, 255));
        const QImage reference = item.renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
        const QImage raster = item.renderToImage(scale).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(raster.size(),
                 QSize(int(std::ceil(reference.width() * scale)), int(std::ceil(reference.height() * scale))));
        // Compared at the smaller of the two sizes: the mean difference of
        // grey levels stays small (a raster that shows only a corner of the
        // text, or the text at another size, differs everywhere).
        const QSize common = scale < 1.0 ? raster.size() : reference.size();
        // One of the two calls keeps its size: at a quarter the reference is shrunk to the raster,
        // at double the raster is shrunk to the reference.
        const QImage a = reference.scaled(common, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage b = raster.scaled(common, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double difference = 0;
        for (int y = 0; y < common.height(); ++y) {
            for (int x = 0; x < common.width(); ++x)
                difference += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        }
        // Turns the sum into a mean per pixel on the scale from 0 to 255, so the limit of 12 holds
        // for all three sizes alike.
        difference /= double(common.width()) * common.height();
        QVERIFY2(difference < 12.0, qPrintable(QString::number(difference)));
    }

    void preferencesApplyWeightButKeepBold()
    {
        TextPreferences prefs;
        MovableTextItem item(QStringLiteral("light bold"));
        QTextCursor cursor(item.document());
        // Positions 6 to 10 enclose the second word, which is made bold in the document before the
        // preferences arrive.
        cursor.setPosition(6);
        cursor.setPosition(10, QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(700);
        cursor.mergeCharFormat(bold);
        prefs.fontWeight = 400;
        item.setTextPreferences(&prefs);
        // Position 1 reads the first letter of the light word and position 8 one in the bold word:
        // the preferred weight replaces the ordinary one and leaves 700 alone.
        QCOMPARE(fontWeightAt(item, 1), 400);
        QCOMPARE(fontWeightAt(item, 8), 700);
        QCOMPARE(item.paddingH(), 7.0);
    }

    void copyKeepsContentButNotTheLink()
    {
        // The picture is in no scene, so the test has to own it.
        auto image = std::unique_ptr<MovableImageItem>(picture(100, 50));
        MovableTextItem item(QStringLiteral("copied"));
        item.setWrapWidth(80);
        item.setWrapEnabled(true);
        item.setLinksEnabled(false);
        item.setBgColorOverride(QColor(1, 2, 3));
        item.setTitleAlignment(QStringLiteral("right"));
        // Linking works in both directions: the item learns its parent and the picture lists the
        // item in titleItems, which is counted below.
        item.setTitleParent(image.get());
        item.setUserPositioned(true);
        TextPreferences prefs;
        item.setTextPreferences(&prefs);

        MovableTextItem copy(item);
        QCOMPARE(copy.plainText(), QStringLiteral("copied"));
        QVERIFY(copy.isWrapEnabled());
        QCOMPARE(copy.wrapWidth(), 80.0);
        QVERIFY(!copy.linksEnabled());
        QCOMPARE(copy.bgColorOverride(), QColor(1, 2, 3));
        QCOMPARE(copy.titleAlignment(), QStringLiteral("right"));
        QVERIFY(copy.isUserPositioned());
        QVERIFY(!copy.isTitle());
        QVERIFY(!copy.textPreferences());
        // Still one entry: the copy took over the alignment and the user's placement, but did not
        // enter itself as a second title.
        QCOMPARE(image->titleItems.size(), size_t(1));
        // Undoes the link while both ends still exist.
        item.setTitleParent(nullptr);
    }

    void copyKeepsEveryFormat_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << QStringLiteral("note");
        QTest::newRow("mixed runs") << QStringLiteral(
            "<p>a <b>bold</b> <i>slanted</i> <span style=\"color:#ff0000; font-size:30px\">red</span> "
            "<u>under</u> <span style=\"font-family:Serif; letter-spacing:150%\">face</span></p>");
        QTest::newRow("aligned blocks") << QStringLiteral(
            "<p align=\"right\">right</p><p align=\"center\" style=\"margin-top:12px\">centred</p><p>left</p>");
        QTest::newRow("list and link")
            << QStringLiteral("<ul><li>one</li><li><a href=\"https://example.org\">two</a></li></ul><ol><li>x</li></ol>");
        QTest::newRow("table")
            << QStringLiteral("<table border=\"1\"><tr><td>a</td><td><b>b</b></td></tr><tr><td>c</td><td>d</td></tr>"
                              "</table><p>after</p>");
        QTest::newRow("inline picture")
            << QStringLiteral("<p>x<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42"
                              "mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\" width=\"12\" height=\"8\">y</p>");
        // The alignment belongs to a paragraph without characters, so copying the formats of the
        // characters alone would lose it.
        QTest::newRow("empty aligned") << QStringLiteral("<p align=\"center\"></p>");
        // Empty paragraphs between others must be neither dropped nor merged.
        QTest::newRow("blank lines") << QStringLiteral("<p>a</p><p></p><p></p><p>b</p>");
    }

    void copyKeepsEveryFormat()
    {
        // A pasted copy of this window's text must look exactly like the
        // source: the same HTML, box and content as the source (also once
        // both follow the board's preferences).
        QFETCH(QString, html);
        MovableTextItem item{QString()};
        item.setHtml(html);
        item.setWrapWidth(120);
        // Only the row with the table is wrapped at 120; in the others the width is stored without
        // being applied, and the copy has to match in both states.
        item.setWrapEnabled(html.contains(QLatin1String("table")));
        MovableTextItem copy(item);
        QCOMPARE(copy.html(), item.html());
        QCOMPARE(copy.plainText(), item.plainText());
        QCOMPARE(copy.boundingRect(), item.boundingRect());

        TextPreferences prefs;
        // Differs from the default of 105, so applying the preferences really changes the letter
        // spacing on both sides.
        prefs.tracking = 110;
        item.setTextPreferences(&prefs);
        copy.setTextPreferences(&prefs);
        QCOMPARE(copy.html(), item.html());
        QCOMPARE(copy.boundingRect(), item.boundingRect());
        // Comparing the pixels also catches differences that neither the HTML nor the box shows.
        QCOMPARE(copy.renderToImage(1.0), item.renderToImage(1.0));
    }

    // ---- editing keys ----

    void editingKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expectText");
        QTest::addColumn<int>("expectCaret");

        const int none = int(Qt::NoModifier);
        const int shift = int(Qt::ShiftModifier);
        // In \"ab\\ncd\" the letters have the indexes 0, 1, 3 and 4 and the line feed has 2, so
        // the second line starts at 3 and the text ends at 5.
        QTest::newRow("home at 0 of several lines") << "ab\ncd" << 0 << int(Qt::Key_Home) << none << ""
                                                    << "ab\ncd" << 0;
        QTest::newRow("home on the second line") << "ab\ncd" << 5 << int(Qt::Key_Home) << none << ""
                                                 << "ab\ncd" << 3;
        // The caret is already at the start of its line, so Home must not carry it over the line
        // feed to the line before.
        QTest::newRow("home right after a line feed") << "ab\ncd" << 3 << int(Qt::Key_Home) << none << ""
                                                      << "ab\ncd" << 3;
        // End stops at 2, in front of the line feed, not at the end of the text.
        QTest::newRow("end on the first line") << "ab\ncd" << 1 << int(Qt::Key_End) << none << ""
                                               << "ab\ncd" << 2;
        QTest::newRow("end at the end") << "ab\ncd" << 5 << int(Qt::Key_End) << none << ""
                                        << "ab\ncd" << 5;
        QTest::newRow("backspace at 0") << "ab" << 0 << int(Qt::Key_Backspace) << none << ""
                                        << "ab" << 0;
        QTest::newRow("backspace") << "ab" << 2 << int(Qt::Key_Backspace) << none << ""
                                   << "a" << 1;
        QTest::newRow("delete at the end") << "ab" << 2 << int(Qt::Key_Delete) << none << ""
                                           << "ab" << 2;
        QTest::newRow("delete") << "ab" << 0 << int(Qt::Key_Delete) << none << ""
                                << "b" << 0;
        // Four characters go in at 1, so the caret ends at 5.
        QTest::newRow("tab inserts four blanks") << "ab" << 1 << int(Qt::Key_Tab) << none << ""
                                                 << "a    b" << 5;
        QTest::newRow("backtab does nothing") << "ab" << 1 << int(Qt::Key_Backtab) << shift << ""
                                              << "ab" << 1;
        // With Shift the key adds a line; without it the same key ends the editing.
        QTest::newRow("shift+enter inserts a line feed") << "ab" << 1 << int(Qt::Key_Return) << shift << ""
                                                         << "a\nb" << 2;
        QTest::newRow("typing") << "ab" << 1 << int(Qt::Key_X) << none << "x"
                                << "axb" << 2;
        // The event carries text, but a control character in it is not something to insert.
        QTest::newRow("a control character is not typed") << "ab" << 1 << 0 << none << "\x01"
                                                          << "ab" << 1;
        QTest::newRow("left at 0") << "ab" << 0 << int(Qt::Key_Left) << none << ""
                                   << "ab" << 0;
        QTest::newRow("right") << "ab" << 0 << int(Qt::Key_Right) << none << ""
                               << "ab" << 1;
        QTest::newRow("up on the first line") << "ab\ncd" << 1 << int(Qt::Key_Up) << none << ""
                                              << "ab\ncd" << 1;
        QTest::newRow("down on the last line") << "ab\ncd" << 4 << int(Qt::Key_Down) << none << ""
                                               << "ab\ncd" << 4;
        // Down keeps the horizontal place: from the start of the first line to the start of the
        // second, index 3.
        QTest::newRow("down to the next line") << "ab\ncd" << 0 << int(Qt::Key_Down) << none << ""
                                               << "ab\ncd" << 3;
    }

    void editingKeys()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QString, typed);
        QFETCH(QString, expectText);
        QFETCH(int, expectCaret);

        Board board;
        MovableTextItem *item = board.editing(text);
        QVERIFY(item->hasFocus());
        // Place the caret with the arrow keys, as a user would.
        press(*item, Qt::Key_Home, Qt::ControlModifier);
        // Goes on until the caret is at 0, so the test does not depend on how Ctrl+Home is
        // handled.
        while (item->cursorPosition() > 0)
            press(*item, Qt::Key_Left);
        for (int i = 0; i < caret; ++i)
            press(*item, Qt::Key_Right);
        QCOMPARE(item->cursorPosition(), caret);

        // Set up after the caret has been placed, so that only the tested key is counted.
        QSignalSpy changed(item, &MovableTextItem::contentChanged);
        press(*item, key, Qt::KeyboardModifiers(mods), typed);
        QCOMPARE(item->plainText(), expectText);
        // The item's own text and the document's must agree after each edit, as other code may
        // read either.
        QCOMPARE(item->document()->toPlainText(), expectText);
        QCOMPARE(item->cursorPosition(), expectCaret);
        QVERIFY(item->isEditing());
        // Home, End and Left are left out: they may refresh the item even when the caret stays
        // where it is.
        if (expectText == text && expectCaret == caret && key != Qt::Key_Home && key != Qt::Key_End
            && key != Qt::Key_Left)
            QCOMPARE(changed.size(), 0); // a key that does nothing does not refresh
    }

    void enterAndEscapeFinishEditing_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("escape") << int(Qt::Key_Escape);
    }

    void enterAndEscapeFinishEditing()
    {
        QFETCH(int, key);
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("ab"));
        QSignalSpy finished(item, &MovableTextItem::editingFinished);
        press(*item, key);
        // Exactly one signal, since a listener that records the edit would otherwise do so twice.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(item->plainText(), QStringLiteral("ab"));
    }

    void shortcutOverrideLetsOnlyUndoThrough()
    {
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("ab"));
        // Before a key can trigger a shortcut, Qt asks through ShortcutOverride whether the
        // focused item wants it as an ordinary key. Leaving the event unaccepted lets the undo
        // shortcut run; accepting it, as for Ctrl+A, has the key come to the text as a press.
        QKeyEvent undo(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::sendEvent(&board.scene, &undo);
        QVERIFY(!undo.isAccepted());
        QKeyEvent selectAll(QEvent::ShortcutOverride, Qt::Key_A, Qt::ControlModifier);
        QCoreApplication::sendEvent(&board.scene, &selectAll);
        QVERIFY(selectAll.isAccepted());
        press(*item, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(item->hasSelection());
        QCOMPARE(item->selectionEnd(), 2);
    }

    void boldTogglesToThePreferenceWeight()
    {
        Board board;
        TextPreferences prefs;
        MovableTextItem *item = board.editing(QStringLiteral("abc"));
        item->setTextPreferences(&prefs);
        QSignalSpy formats(item, &MovableTextItem::formatChanged);
        press(*item, Qt::Key_B, Qt::ControlModifier); // no selection: nothing
        QCOMPARE(formats.size(), 0);
        QVERIFY(!item->currentFormat().bold);

        press(*item, Qt::Key_A, Qt::ControlModifier);
        press(*item, Qt::Key_B, Qt::ControlModifier);
        // The press without a selection sent nothing, so this one signal belongs to the toggle.
        QCOMPARE(formats.size(), 1);
        QCOMPARE(fontWeightAt(*item, 2), 700);
        QVERIFY(item->currentFormat().bold);
        press(*item, Qt::Key_B, Qt::ControlModifier);
        // Taking bold away returns to the weight of the preferences, 375 by default, not to Qt's
        // normal weight of 400.
        QCOMPARE(fontWeightAt(*item, 2), prefs.fontWeight);
        QVERIFY(!item->currentFormat().bold);
    }

    void typingOverSelectionKeepsDeletedColour()
    {
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("abc"));
        QTextCursor cursor(item->document());
        // Positions 1 to 3 enclose the last two letters.
        cursor.setPosition(1);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        QTextCharFormat red;
        red.setForeground(QColor(Qt::red));
        cursor.mergeCharFormat(red);
        // Select "bc" (red) after a white "a" and type over it.
        press(*item, Qt::Key_End);
        press(*item, Qt::Key_Left, Qt::ShiftModifier);
        press(*item, Qt::Key_Left, Qt::ShiftModifier);
        type(*item, QStringLiteral("x"));
        QCOMPARE(item->plainText(), QStringLiteral("ax"));
        QTextCursor probe(item->document());
        // Position 2 reads the new letter. Its left neighbour is not red, so the colour can only
        // come from the letters it replaced.
        probe.setPosition(2);
        QCOMPARE(probe.charFormat().foreground().color(), QColor(Qt::red));
    }

    void wordAndLineSelection()
    {
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("foo_bar baz\nnext line"));
        // The underscore is no word character while an accented letter is one, which decides where
        // a double-click stops.
        QVERIFY(!MovableTextItem::isWordChar(QLatin1Char('_')));
        QVERIFY(MovableTextItem::isWordChar(QChar(0x00e9)));
        // Double-click inside "bar": the underscore ends the word.
        const QPoint at = board.view.mapFromScene(item->mapToScene(item->rectsForRange(5, 6).first().center()));
        // The point is the centre of the letter at index 5, brought from item to scene to view
        // coordinates, so it hits the letter whatever the font.
        QTest::mouseDClick(board.view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // In foo_bar the underscore is at 3, so the word after it runs from 4 to 7.
        QCOMPARE(item->selectionStart(), 4);
        QCOMPARE(item->selectionEnd(), 7);
        // A third press right away selects the whole line without its feed.
        QTest::mousePress(board.view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(item->selectionStart(), 0);
        // The first line has 11 characters and its line feed is at index 11, just outside the
        // selection.
        QCOMPARE(item->selectionEnd(), 11);
        QTest::mouseRelease(board.view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // ---- clipboard ----

    void pasteRichAndPlain_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("expectBold");
        QTest::newRow("with the marker keeps formats") << true << true;
        QTest::newRow("without the marker is plain") << false << false;
    }

    void pasteRichAndPlain()
    {
        QFETCH(bool, marked);
        QFETCH(bool, expectBold);
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("ab"));
        // Not deleted here, because the clipboard takes ownership of it.
        auto *data = new QMimeData;
        data->setHtml(QStringLiteral("<b>XY</b>"));
        data->setText(QStringLiteral("XY"));
        // The presence of this format is what marks the data as coming from a text item; its
        // content is empty and plays no part.
        if (marked)
            data->setData(QLatin1String(MovableTextItem::fragmentMimeType), QByteArray());
        QGuiApplication::clipboard()->setMimeData(data);
        QVERIFY(item->pasteFromClipboard());
        // The paste goes in at the caret, which is behind the existing letters once editing has
        // started.
        QCOMPARE(item->plainText(), QStringLiteral("abXY"));
        QCOMPARE(fontWeightAt(*item, 4) >= 600, expectBold);
    }

    void copyPasteRoundTripAndLockedCanvas()
    {
        Board board;
        MovableTextItem *item = board.editing(QStringLiteral("hello"));
        // A known text that a copy with nothing selected must not overwrite.
        QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
        item->copySelectionToClipboard(); // nothing selected
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));
        press(*item, Qt::Key_A, Qt::ControlModifier);
        press(*item, Qt::Key_C, Qt::ControlModifier);
        // The copy carries the marker, which is what lets a later paste keep its formats.
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(MovableTextItem::fragmentMimeType));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));

        // The lock is a dynamic property of the view. With it set, the paste is refused with false
        // and the text stays as it was.
        board.view.setProperty("readOnly", true);
        QVERIFY(!item->pasteFromClipboard());
        QCOMPARE(item->plainText(), QStringLiteral("hello"));
    }

    void pastedLongTextWraps()
    {
        Board board;
        MovableTextItem *item = board.editing(QString());
        // Eleven words, one more than a line may have before it is wrapped.
        QGuiApplication::clipboard()->setText(
            QStringLiteral("one two three four five six seven eight nine ten eleven"));
        QVERIFY(item->pasteFromClipboard());
        QVERIFY(item->isWrapEnabled());
    }

    // ---- contents for undo ----

    // What an undo step keeps of a text brings it back exactly, HTML for
    // HTML, back and forth as often as asked, whichever way the edit went: a
    // short text as its HTML (read back into a document of its own), a long
    // one as a place in its document's own history (the same document goes
    // back and forth, nothing is written out or read back), a long text left
    // for a short one by taking its document back.
    void contentsBringTheTextBack_data()
    {
        // longBefore and longAfter tell which way each side should be kept; edit names the branch
        // taken in the test.
        QTest::addColumn<bool>("longBefore");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("longAfter");
        QTest::newRow("short, typed") << false << QStringLiteral("type") << false;
        QTest::newRow("short, long paste") << false << QStringLiteral("paste") << true;
        QTest::newRow("long, typed") << true << QStringLiteral("type") << true;
        QTest::newRow("long, long paste") << true << QStringLiteral("paste") << true;
        QTest::newRow("long, made bold") << true << QStringLiteral("bold") << true;
        QTest::newRow("long, emptied") << true << QStringLiteral("empty") << false;
    }
    void contentsBringTheTextBack()
    {
        QFETCH(bool, longBefore);
        QFETCH(QString, edit);
        QFETCH(bool, longAfter);
        Board board;
        MovableTextItem *item = board.add(longBefore ? longProse(0) : QStringLiteral("Tab"));
        item->setFocus();
        item->startEditing(QPointF(0, 0));
        const TextContent before = item->content();
        const QString beforeHtml = item->html();
        // isWritten() is true for a text kept as HTML and false for one kept as a place in the
        // history.
        QCOMPARE(before.isWritten(), !longBefore);
        // Taking the content twice without an edit in between gives equal values, so an idle
        // editing session does not look like a change.
        QVERIFY(item->content() == before);
        if (edit == QLatin1String("type")) {
            type(*item, QStringLiteral("xyz"));
        } else if (edit == QLatin1String("paste")) {
            // Handed to the item directly, without the clipboard, so the data stays the test's own
            // and can live on the stack.
            QMimeData data;
            data.setText(longProse(1));
            QVERIFY(item->pasteRead(data));
        } else {
            // Both remaining edits begin by selecting the whole text: one makes it bold, the other
            // deletes it.
            press(*item, Qt::Key_A, Qt::ControlModifier);
            if (edit == QLatin1String("bold"))
                press(*item, Qt::Key_B, Qt::ControlModifier);
            else
                press(*item, Qt::Key_Backspace);
        }
        item->stopEditing();
        const TextContent after = item->content();
        const QString afterHtml = item->html();
        QCOMPARE(after.isWritten(), !longAfter);
        QVERIFY(after != before);
        QVERIFY(afterHtml != beforeHtml);
        // Kept to tell later whether restoring went on with this very document or put another in
        // its place.
        const QTextDocument *edited = item->document();

        // A text kept as HTML comes back as its HTML reads (Qt writes some
        // formats of an empty paragraph otherwise than it read them); one
        // kept as a place comes back as it was.
        const auto expected = [](const QString &html, bool written) {
            if (!written)
                return html;
            // The same HTML is read into a fresh item and written out again, which gives the form
            // a restored text is expected to have.
            MovableTextItem reader{QString()};
            reader.setHtml(html);
            return reader.html();
        };
        const QString beforeBack = expected(beforeHtml, before.isWritten());
        const QString afterBack = expected(afterHtml, after.isWritten());
        // The second round shows that restoring uses nothing up: each content can be brought back
        // again after the other.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(item->restore(before));
            QCOMPARE(item->html(), beforeBack);
            QCOMPARE(item->plainText(), item->document()->toPlainText());
            // With a long text on both sides one document moves through its history, so its
            // address must not change.
            if (longBefore && longAfter)
                QCOMPARE(item->document(), edited);
            QVERIFY(item->restore(after));
            QCOMPARE(item->html(), afterBack);
            QCOMPARE(item->plainText(), item->document()->toPlainText());
            // After a long paste into a short text, going back uses another document; coming
            // forward again has to return the one that was edited.
            if (longAfter)
                QCOMPARE(item->document(), edited);
        }
        // Laid out whole in the end, its box its layout's.
        QTRY_VERIFY_WITH_TIMEOUT(item->isLaidOut(), TestSupport::deadline(30000));
        QCOMPARE(item->boundingRect().height(), item->document()->size().height() + 2.0 * item->paddingV());
    }

    // A long text's place stays while the text moves on by other roads: a
    // format given to the whole text after an undo (made on a copy, so the
    // change undone stays in the history) and HTML set by another step (the
    // document left stays as it was). A place the text's own later edit
    // dropped brings nothing back and says so; the text stays as it is.
    void placesOutlastOtherChanges_data()
    {
        // Names what happens between undoing the typing and asking for it again. Two of the ways
        // leave the undone typing reachable, the third does not.
        QTest::addColumn<QString>("between");
        QTest::newRow("format to all") << QStringLiteral("format");
        QTest::newRow("HTML set") << QStringLiteral("html");
        QTest::newRow("typed over the undone edit") << QStringLiteral("typed");
    }
    void placesOutlastOtherChanges()
    {
        QFETCH(QString, between);
        Board board;
        MovableTextItem *item = board.add(longProse(0));
        item->setFocus();
        item->startEditing(QPointF(0, 0));
        const TextContent before = item->content();
        const QString beforeHtml = item->html();
        type(*item, QStringLiteral("xyz"));
        const TextContent after = item->content();
        const QString afterHtml = item->html();
        // From here on the typed letters lie ahead of the document's present state, to be reached
        // by going forward in its history.
        QVERIFY(item->restore(before));
        if (between == QLatin1String("format")) {
            QTextCharFormat italic;
            italic.setFontItalic(true);
            item->applyFormatToAll(italic);
            QVERIFY(item->html() != beforeHtml);
        } else if (between == QLatin1String("html")) {
            item->setHtml(QStringLiteral("<b>other</b>"));
        } else {
            // Typing after an undo makes Qt drop the undone steps, and with them the place that
            // the later content stands for.
            type(*item, QStringLiteral("q"));
            const QString typedHtml = item->html();
            // Has to be announced before the call. It also makes the test fail if the warning does
            // not come.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be brought back")));
            QVERIFY(!item->restore(after));
            QCOMPARE(item->html(), typedHtml);
            // With that place gone there is nothing further to bring back and forth in this row.
            return;
        }
        QVERIFY(item->restore(after));
        QCOMPARE(item->html(), afterHtml);
        QVERIFY(item->restore(before));
        QCOMPARE(item->html(), beforeHtml);
    }

    // Contents compare as the step that records an edit needs: a short text
    // by its HTML, a long one by its place, so a long text typed into and
    // taken back again counts as changed (its HTML is not written to tell).
    void contentsCompare_data()
    {
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<QStringList>("keys"); // letters typed, or "Backspace", "Left"
        QTest::addColumn<bool>("equal");
        // Typing a letter and deleting it leaves the same characters, which is equal for a short
        // text and different for a long one.
        const QStringList takenBack{QStringLiteral("x"), QStringLiteral("Backspace")};
        QTest::newRow("short, nothing") << false << QStringList() << true;
        QTest::newRow("short, typed and taken back") << false << takenBack << true;
        QTest::newRow("short, typed") << false << QStringList{QStringLiteral("x")} << false;
        QTest::newRow("long, nothing") << true << QStringList() << true;
        // The caret is no part of the content, so moving it does not count as an edit.
        QTest::newRow("long, caret moved") << true << QStringList{QStringLiteral("Left")} << true;
        QTest::newRow("long, typed and taken back") << true << takenBack << false;
    }
    void contentsCompare()
    {
        QFETCH(bool, isLong);
        QFETCH(QStringList, keys);
        QFETCH(bool, equal);
        Board board;
        MovableTextItem *item = board.editing(isLong ? longProse(0) : QStringLiteral("Tab"));
        const TextContent before = item->content();
        // An entry that is neither of the two key names is typed as it stands.
        for (const QString &key : keys) {
            if (key == QLatin1String("Backspace"))
                press(*item, Qt::Key_Backspace);
            else if (key == QLatin1String("Left"))
                press(*item, Qt::Key_Left);
            else
                type(*item, key);
        }
        QCOMPARE(item->content() == before, equal);
    }

    // ---- links ----

    void detectLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        // The full stop that ends the sentence is left out, and a host without a scheme gets https
        // in front.
        QTest::newRow("www at a sentence end") << "see www.example.com." << QStringList{"https://www.example.com"};
        // A scheme already there is kept as written, capitals included.
        QTest::newRow("upper-case scheme kept") << "HTTP://Example.com/x" << QStringList{"HTTP://Example.com/x"};
        QTest::newRow("bare io host") << "try tool.io now" << QStringList{"https://tool.io"};
        // The ending md is not taken for a domain, so file names of this kind stay plain text.
        QTest::newRow("markdown file is no link") << "read notes.md" << QStringList{};
        // The match stops after com even though letters follow, so the link covers only a part of
        // the word.
        QTest::newRow("tld needs no boundary") << "word.comparison" << QStringList{"https://word.com"};
        QTest::newRow("no link after an at sign") << "mail me@host.org" << QStringList{};
        QTest::newRow("closing parenthesis cut")
            << "(see https://en.site.org/wiki/A_(b))" << QStringList{"https://en.site.org/wiki/A_(b"};
        QTest::newRow("two links") << "a.com and https://b.net/p?q=1,"
                                   << QStringList{"https://a.com", "https://b.net/p?q=1"};
    }

    void detectLinks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        QStringList found;
        // The addresses are compared in the order found, which is their order in the text.
        for (const MovableTextItem::LinkSpan &span : MovableTextItem::detectLinks(text))
            found << span.url;
        QCOMPARE(found, urls);
    }

    void linkHitTestFollowsTheFlag()
    {
        MovableTextItem item(QStringLiteral("go to example.com today"));
        QCOMPARE(item.links().size(), 1);
        const QRectF rect = item.rectsForRange(item.links().first().start, item.links().first().end).first();
        QCOMPARE(item.urlAtItemPos(rect.center()), QStringLiteral("https://example.com"));
        // The same line but at its very start, on the first word, so only the horizontal position
        // tells it from the link.
        QCOMPARE(item.urlAtItemPos(QPointF(1, rect.center().y())), QString());
        const qint32 generation = item.contentGeneration();
        item.setLinksEnabled(false);
        // Switching links off changes how the text is drawn, so the generation goes up by one like
        // for a change of colour.
        QCOMPARE(item.contentGeneration(), generation + 1);
        QCOMPARE(item.urlAtItemPos(rect.center()), QString());
        // The links are still known; the flag only stops the hit test from reporting them.
        QCOMPARE(item.links().size(), 1);
        // A range without characters has no rectangles, so calling first() on such a result would
        // not be allowed.
        QVERIFY(item.rectsForRange(3, 3).isEmpty());
    }

    // ---- titles ----

    void titlePlacement_data()
    {
        QTest::addColumn<QString>("alignment");
        QTest::addColumn<QPointF>("origin");
        // The picture is 200 wide and the box 60, starting 7 left of the item's position. At x 7
        // the box covers 0 to 60, at 147 it covers 140 to 200 and at 77 it covers 70 to 130. The y
        // given here is not used.
        QTest::newRow("left") << "left" << QPointF(7, -24);
        QTest::newRow("right") << "right" << QPointF(147, -24);
        QTest::newRow("center") << "center" << QPointF(77, -24);
        QTest::newRow("anything else centres") << "middle" << QPointF(77, -24);
    }

    void titlePlacement()
    {
        QFETCH(QString, alignment);
        QFETCH(QPointF, origin);
        QGraphicsScene scene;
        MovableImageItem *parent = picture(200, 100);
        scene.addItem(parent);
        auto *title = new MovableTextItem(QStringLiteral("Title"));
        scene.addItem(title);
        // A box of (-7, -3, 60, 24) whatever the font: wrap to 60, one line of 18.
        title->setWrapWidth(60);
        title->setWrapEnabled(true);
        QCOMPARE(title->boundingRect().left(), -7.0);
        QCOMPARE(title->boundingRect().width(), 60.0);
        // Measured, because the height of the line depends on the font; the expected y is built
        // from it.
        const double lineHeight = title->boundingRect().height();
        title->setTitleAlignment(alignment);
        title->setTitleParent(parent);
        title->repositionTitle();
        // The box starts 3 above the item's position, so a position one box height above the
        // picture leaves its lower edge 3 clear of the picture's top.
        const QPointF expected(origin.x(), -lineHeight);
        QCOMPARE(title->titleOffset(), expected);
        QCOMPARE(title->pos(), expected);

        // The parent moves and turns: the title follows with its rotation.
        parent->setPos(300, 50);
        // Nobody calls repositionTitle() here: moving the parent alone carries the title along at
        // the same offset.
        QCOMPARE(title->pos(), QPointF(300, 50) + expected);
        parent->setRotation(90);
        QCOMPARE(title->rotation(), 90.0);
        // The offset is in the parent's coordinates, so it turns with the parent; the title's
        // place is that offset mapped to the scene.
        const QPointF turned = parent->mapToScene(expected);
        // The rotation brings in tiny rounding errors, so the places are not compared for
        // equality.
        QVERIFY(std::abs(title->pos().x() - turned.x()) < 1e-9 && std::abs(title->pos().y() - turned.y()) < 1e-9);
        // Moves made on behalf of the parent must not be mistaken for the user's own placing.
        QVERIFY(!title->isUserPositioned());
    }

    void userPlacedTitleStaysUntilRealigned()
    {
        QGraphicsScene scene;
        MovableImageItem *parent = picture(200, 100);
        parent->setScale(0); // counts as 1
        scene.addItem(parent);
        auto *title = new MovableTextItem(QStringLiteral("T"));
        scene.addItem(title);
        title->setTitleParent(parent);
        title->repositionTitle();
        title->setPos(500, 500); // a user drag
        QVERIFY(title->isUserPositioned());
        // A longer text would shift a centred title, but one the user has placed keeps its
        // position.
        title->setText(QStringLiteral("longer title"));
        QCOMPARE(title->pos(), QPointF(500, 500));
        title->setTitleAlignment(QStringLiteral("left"));
        // Choosing an alignment and repositioning puts the title back in its place by the picture
        // and takes the user's mark away.
        title->repositionTitle();
        QVERIFY(!title->isUserPositioned());
        QVERIFY(title->pos() != QPointF(500, 500));
    }

    void titleChainsNeverLoop()
    {
        QGraphicsScene scene;
        auto *a = new MovableTextItem(QStringLiteral("a"));
        auto *b = new MovableTextItem(QStringLiteral("b"));
        scene.addItem(a);
        scene.addItem(b);
        a->setTitleParent(b);
        b->setTitleParent(a); // would make a loop
        QVERIFY(a->isTitle());
        // The second link is refused because the first already makes one text follow the other.
        // With both in place each move would set off the next without end.
        QVERIFY(!b->isTitle());
        b->setPos(40, 40);
        // The two were at the same point when linked and no repositioning was asked for, so the
        // offset is zero and both end at the same place.
        QCOMPARE(a->pos(), QPointF(40, 40));
    }

    // ---- safe HTML ----

    void htmlNeverReadsLocalFiles_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("passwd file url") << "file:///etc/passwd";
        // Reading this device never comes to an end, so a document that opened it would hang
        // rather than fail.
        QTest::newRow("device path") << "/dev/zero";
        QTest::newRow("fifo-like relative path") << "fifo";
    }

    void htmlNeverReadsLocalFiles()
    {
        QFETCH(QString, source);
        MovableTextItem item{QString()};
        item.setHtml(QStringLiteral("<p>x<img src=\"%1\" width=10 height=10></p>").arg(source));
        // Drawing lays out and loads images; it must come back at once.
        const QImage image = item.renderToImage(1.0);
        QVERIFY(!image.isNull());
        QVERIFY(!TextDocument::safeResource(QTextDocument::ImageResource, QUrl(source)).isValid());
        // The source is tried both as the plain address in the HTML and as a file URL made from
        // it; neither may give any data.
        QVERIFY(!TextDocument::safeResource(QTextDocument::ImageResource, QUrl::fromLocalFile(source)).isValid());
    }

    void inlineDataUrlsAreServedWithinTheCap()
    {
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
        const QUrl small(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
        // The bytes come back as they were encoded, not as a decoded picture.
        QCOMPARE(TextDocument::safeResource(QTextDocument::ImageResource, small).toByteArray(), png);
        // The letters alone reach the limit, so together with the prefix the address is over it.
        const QUrl huge(QStringLiteral("data:image/png;base64,")
                        + QString(TextDocument::maxDataUrlSize, QLatin1Char('A')));
        QVERIFY(!TextDocument::safeResource(QTextDocument::ImageResource, huge).isValid());

        // A small data URL whose picture decodes to more than one picture
        // may take (the converted copy counted), or whose size cannot be
        // read, is not handed to the document's decoder.
        const auto dataUrl = [](const QByteArray &bytes) {
            return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()));
        };
        // The side is worked out from the limit in force, so the picture stays over the budget if
        // that limit changes.
        const quint32 side = Fixtures::greyOverBudgetSide(maxInRamSourceBytes());
        QVERIFY(!TextDocument::safeResource(QTextDocument::ImageResource,
                                            dataUrl(Fixtures::pngHeaderOnly(side, side, 8, 0)))
                     .isValid());
        QVERIFY(
            !TextDocument::safeResource(QTextDocument::ImageResource, dataUrl(Fixtures::pngHeaderOnly(200000, 200000)))
                 .isValid());
        QVERIFY(!TextDocument::safeResource(QTextDocument::ImageResource, dataUrl("not a picture")).isValid());
        // Style sheets are text, not pictures.
        const QUrl css(QStringLiteral("data:text/css,p%20%7B%20color:%20red%20%7D"));
        // The percent signs are decoded as well: %20 becomes a blank and %7B an opening brace.
        QCOMPARE(TextDocument::safeResource(QTextDocument::StyleSheetResource, css).toString(),
                 QStringLiteral("p { color: red }"));
    }

    // ---- preferences ----

    void preferencesDefaultsAndStore()
    {
        // The store has just been cleared by init(), so these are the built-in defaults.
        TextPreferences prefs;
        QCOMPARE(prefs.bgColor, QColor(0x0a, 0x0a, 0x0a));
        QCOMPARE(prefs.textColor, QColor(Qt::white));
        QCOMPARE(prefs.cornerRadius, 5);
        QCOMPARE(prefs.fontWeight, 375);
        QCOMPARE(prefs.tracking, 105.0);
        QCOMPARE(prefs.padding, 3);

        QSignalSpy changed(&prefs, &TextPreferences::changed);
        prefs.setPadding(4);
        prefs.setPadding(4);
        // Differs by one part in ten trillion, which counts as the same value; together with the
        // repeated padding, three calls give one signal.
        prefs.setTracking(105.0 * (1 + 1e-13));
        QCOMPARE(changed.size(), 1);

        prefs.setTextColor(QColor(10, 20, 30, 40));
        // The colour is stored with its alpha first: 40, 10, 20 and 30 are 28, 0a, 14 and 1e in
        // hexadecimal.
        QCOMPARE(QSettings().value("text/textColor").toString(), QStringLiteral("#280a141e"));
        // The setter wrote its own key at once and nothing else, so an untouched default is not
        // fixed in the store.
        QVERIFY(!QSettings().contains("text/bgColor"));
        prefs.setBgColor(QColor(1, 2, 3, 4));
        prefs.save();
        // A second object knows nothing of the first, so its values can come only from the store.
        TextPreferences again;
        QCOMPARE(again.bgColor, QColor(1, 2, 3, 4));
        QCOMPARE(again.textColor, QColor(10, 20, 30, 40));
        QCOMPARE(again.padding, 4);
    }
};

TAVOLIX_TEST_MAIN(tst_MovableTextItem)
#include "tst_movabletextitem.moc"
