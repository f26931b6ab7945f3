#include "common/contentfixtures.h"
#include "common/deadline.h"
#include "common/fixturefile.h"
#include "common/imagefixtures.h"
#include "common/poolblock.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/downloadpill.h"
#include "transfer/externalpaste.h"
#include "transfer/localhttpserver.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUndoStack>
#include <QUrl>

using namespace Fixtures;
using TestSupport::deadline;

namespace {

// What a paste put on the board, in a word.
QString kindOf(MovableImageItem *item)
{
    if (dynamic_cast<AnimatedImageItem *>(item))
        return QStringLiteral("animation");
    if (dynamic_cast<MovableTextItem *>(item))
        return QStringLiteral("text");
    return QStringLiteral("picture");
}

// Our own copied-items fragment: one 8 x 8 picture centred on the copy's centre.
QByteArray itemsFragment(const QByteArray &picture = encoded(solid(8, 8, Qt::magenta), "png"))
{
    TvxFragment::Fragment fragment;
    TvxSaveData::ImageRec rec;
    rec.bytes = picture;
    rec.format = QStringLiteral("png");
    rec.json = QJsonObject{{"x", -4.0}, {"y", -4.0}};
    fragment.data.images = {rec};
    return TvxFragment::encode(fragment);
}

// A transparent w x h sheet holding two opaque blobs apart from each other,
// as a cut-out copied from an image editor.
QImage twoCutOuts(int w, int h)
{
    QImage sheet(w, h, QImage::Format_ARGB32);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.fillRect(QRect(0, 0, w / 3, h), Qt::red);
    painter.fillRect(QRect(w - w / 3, 0, w / 3, h / 2), Qt::blue);
    return sheet;
}

// Copied items of which one part does not read: a picture whose record
// holds a number that cannot be stored (it is repaired), and a texts part
// that is no JSON.
QByteArray fragmentWithBrokenTexts()
{
    QCborMap map = QCborValue::fromCbor(itemsFragment()).toMap();
    QCborArray images = map.value(QStringLiteral("images")).toArray();
    QCborMap picture = images.at(0).toMap();
    picture.insert(QStringLiteral("meta"), QByteArray(R"({"x":-4,"y":-4,"rotation":1e999})"));
    images[0] = picture;
    map.insert(QStringLiteral("images"), images);
    map.insert(QStringLiteral("texts"), QByteArray("[{\"uuid\": \"t\", \"html\": "));
    return map.toCborValue().toCbor();
}

// An HTML table that does not read: nested deeper than any text may be.
QString deeplyNestedTable()
{
    return QStringLiteral("<table><tr><td>") + QStringLiteral("<div>").repeated(400) + QStringLiteral("x")
           + QStringLiteral("</div>").repeated(400) + QStringLiteral("</td></tr></table>");
}

// An HTML table with more rows than a table may hold.
QString tooManyRows()
{
    return QStringLiteral("<table>") + QStringLiteral("<tr><td>x</td></tr>").repeated(1001)
           + QStringLiteral("</table>");
}

} // namespace

class tst_ExternalPaste : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    LocalHttpServer server;

    QString write(const QString &name, const QByteArray &bytes) { return TestSupport::writeFixture(dir, name, bytes); }

private slots:
    void initTestCase()
    {
        server.route("/moving.webp", {200, gif(10, 10, 4)}); // the bytes decide, not the name
        server.route("/still.webp", {200, encoded(solid(9, 9, Qt::red), "png")});
        server.route("/pic.png", {200, encoded(solid(9, 5, Qt::red), "png")});
        server.route("/slow.gif", {200, gif(10, 10, 4), {}, 800});
        server.route("/pic.png?a=1&b=2", {200, encoded(solid(9, 5, Qt::red), "png")});
        // Long enough that the pill shows while it downloads, however busy
        // the machine.
        server.route("/slower.gif", {200, gif(10, 10, 4), {}, 4000});
    }

    // The Paste command: our own items first, then the first format of other
    // programs that applies, whatever else the clipboard holds.
    void priority_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("count");
        QTest::newRow("our items over animation and picture")
            << QStringList{"items", "gif-anim", "png", "image"} << "picture"
            << "" << 1;
        QTest::newRow("animated gif over its still png") << QStringList{"png", "gif-anim"} << "animation"
                                                         << "clipboard" << 1;
        QTest::newRow("animation over picture and text") << QStringList{"gif-anim", "image", "text"} << "animation"
                                                         << "clipboard" << 1;
        QTest::newRow("still gif is a picture") << QStringList{"gif-still", "image"} << "picture"
                                                << "clipboard" << 1;
        QTest::newRow("animation address") << QStringList{"link-anim", "text"} << "animation"
                                           << "link" << 1;
        QTest::newRow("still webp address falls through") << QStringList{"link-still"} << "text"
                                                          << "" << 1;
        QTest::newRow("picture over files and text") << QStringList{"image", "files", "text"} << "picture"
                                                     << "clipboard" << 1;
        QTest::newRow("files: pictures only, no folder or board") << QStringList{"files", "text"} << "picture"
                                                                  << "file" << 2;
        QTest::newRow("only a folder and a board: text") << QStringList{"folder", "text"} << "text"
                                                         << "" << 1;
        QTest::newRow("text") << QStringList{"text"} << "text"
                              << "" << 1;
        QTest::newRow("blank text") << QStringList{"blank"} << ""
                                    << "" << 0;
    }
    void priority()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, kind);
        QFETCH(QString, source);
        QFETCH(int, count);

        const QString a = write(QStringLiteral("p/a.png"), encoded(solid(8, 8, Qt::red), "png"));
        const QString b = write(QStringLiteral("p/b.jpg"), encoded(solid(6, 6, Qt::blue), "jpeg"));
        const QString board = write(QStringLiteral("p/x.tvx"), "board");
        auto *mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString &what : offered) {
            if (what == QLatin1String("items"))
                mime->setData(QLatin1String(TvxFragment::kMimeType), itemsFragment());
            if (what == QLatin1String("png"))
                mime->setData(QStringLiteral("image/png"), encoded(solid(12, 7, Qt::yellow), "png"));
            if (what == QLatin1String("gif-anim"))
                mime->setData(QStringLiteral("image/gif"), gif(12, 7, 3));
            if (what == QLatin1String("gif-still"))
                mime->setData(QStringLiteral("image/gif"), gif(12, 7, 1));
            if (what == QLatin1String("image"))
                mime->setImageData(solid(20, 10, Qt::green));
            if (what == QLatin1String("text"))
                mime->setText(QStringLiteral("  a note  "));
            if (what == QLatin1String("blank"))
                mime->setText(QStringLiteral("   \n "));
            if (what == QLatin1String("link-anim"))
                mime->setData(QStringLiteral("text/uri-list"), server.url("/moving.webp").toUtf8());
            if (what == QLatin1String("link-still"))
                mime->setText(server.url("/still.webp"));
            if (what == QLatin1String("files"))
                urls << QUrl::fromLocalFile(a) << QUrl::fromLocalFile(b) << QUrl::fromLocalFile(board)
                     << QUrl::fromLocalFile(dir.filePath(QStringLiteral("p")));
            if (what == QLatin1String("folder"))
                urls << QUrl::fromLocalFile(dir.filePath(QStringLiteral("p"))) << QUrl::fromLocalFile(board);
        }
        if (!urls.isEmpty())
            mime->setUrls(urls);

        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        ClipboardOperations::pasteAt(canvas, QPointF(40, 30));
        // An animation's address arrives later, and so does whatever else
        // is pasted when none comes.
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), count, deadline(10000));
        const QList<MovableImageItem *> items = boardItems(canvas);
        if (count == 0) {
            QCOMPARE(canvas.undoStack()->count(), 0);
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toasts.front().front().toString(),
                     QStringLiteral("The clipboard holds nothing that can be pasted."));
            return;
        }
        QCOMPARE(canvas.undoStack()->count(), 1);
        for (MovableImageItem *item : items) {
            QCOMPARE(kindOf(item), kind);
            QVERIFY(item->isSelected());
        }
        if (count == 1)
            QCOMPARE(items.front()->sceneBoundingRect().center(), QPointF(40, 30));
        if (source == QLatin1String("link"))
            QCOMPARE(items.front()->sourcePath, server.url("/moving.webp"));
        else if (source == QLatin1String("file"))
            QVERIFY(items.front()->sourcePath.startsWith(dir.filePath(QStringLiteral("p"))));
        else if (!source.isEmpty())
            QCOMPARE(items.front()->sourcePath, source);
        // A board copied with pictures is named as left out.
        if (offered.contains(QStringLiteral("files")) && kind == QLatin1String("picture") && count == 2)
            QVERIFY(toasts.size() == 1 && toasts.front().front().toString().contains(QLatin1String("x.tvx")));
        if (kind == QLatin1String("text") && offered.contains(QStringLiteral("text")))
            QCOMPARE(static_cast<MovableTextItem *>(items.front())->plainText(), QStringLiteral("a note"));
        // What was pasted is one paste step (copied files are an import):
        // undo takes it off the board, redo brings it back selected.
        if (source != QLatin1String("file")) {
            QCOMPARE(canvas.undoStack()->text(0), QStringLiteral("Paste %1 item(s)").arg(count));
            canvas.scene()->clearSelection();
            canvas.undoStack()->undo();
            QVERIFY(boardItems(canvas).isEmpty());
            canvas.undoStack()->redo();
            QCOMPARE(boardItems(canvas).size(), count);
            for (MovableImageItem *item : boardItems(canvas))
                QVERIFY(item->isSelected());
        }
    }

    // A picture copied as HTML: its image's file is imported, its web
    // address downloaded; a passage of text keeps being text, and whatever
    // cannot be pasted is said.
    void htmlPictures_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("notice");
        const QString file = write(QStringLiteral("html/pic one.png"), encoded(solid(9, 5, Qt::red), "png"));
        const QString fileUrl = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        QTest::newRow("file url")
            << QStringLiteral("<meta charset='utf-8'><img src=\"%1\" alt=\"a picture\">").arg(fileUrl) << QString()
            << "picture" << file << QString();
        QTest::newRow("plain path, single quotes, entity")
            << QStringLiteral("<p>&nbsp;<img class=x src='%1'></p>").arg(file) << "  "
            << "picture" << file << QString();
        QTest::newRow("lazy image's placeholder is no source")
            << QStringLiteral("<img data-src=\"/nowhere/x.png\" src=\"%1\">").arg(fileUrl) << QString() << "picture"
            << file << QString();
        QTest::newRow("web address") << QStringLiteral("<img src=\"%1\">").arg(server.url("/pic.png")) << QString()
                                     << "picture" << server.url("/pic.png") << QString();
        // Addresses and names as pages write them: "&" as a character
        // reference, by name or by number.
        const QString query = server.url("/pic.png?a=1&b=2");
        for (const char *reference : {"&amp;", "&#38;", "&#x26;"}) {
            QString written = query;
            written.replace(QLatin1Char('&'), QLatin1String(reference));
            QTest::addRow("web address with %s", reference)
                << QStringLiteral("<img src=\"%1\">").arg(written) << QString() << "picture" << query << QString();
        }
        const QString ampersand = write(QStringLiteral("html/this&that.png"), encoded(solid(9, 5, Qt::red), "png"));
        QTest::newRow("file name with &#38;")
            << QStringLiteral("<img src='%1'>")
                   .arg(QString(ampersand).replace(QLatin1Char('&'), QLatin1String("&#38;")))
            << QString() << "picture" << ampersand << QString();
        QTest::newRow("file url with &#38;")
            << QStringLiteral("<img src=\"%1\">")
                   .arg(QUrl::fromLocalFile(ampersand).toString().replace(QLatin1Char('&'), QLatin1String("&#38;")))
            << QString() << "picture" << ampersand << QString();
        QTest::newRow("passage with a picture is text")
            << QStringLiteral("<p>Some words <img src=\"%1\"></p>").arg(fileUrl) << "Some words"
            << "text" << QString() << QString();
        QTest::newRow("file that is gone") << QStringLiteral("<img src=\"file:///nowhere/gone.png\">") << QString()
                                           << "" << QString() << "Could not import gone.png: the file does not exist.";
        QTest::newRow("a device, not a file") << QStringLiteral("<img src=\"/dev/zero\">") << QString() << ""
                                              << QString() << "The clipboard holds nothing that can be pasted.";
        QTest::newRow("relative address") << QStringLiteral("<img src=\"pic.png\">") << QString() << "" << QString()
                                          << "The clipboard holds nothing that can be pasted.";
    }
    void htmlPictures()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, source);
        QFETCH(QString, notice);
        auto *mime = new QMimeData;
        mime->setHtml(html);
        if (!text.isNull())
            mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        if (notice.startsWith(QLatin1String("Could not import")))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));
        ClipboardOperations::pasteAt(canvas, QPointF(40, 30));
        if (kind.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(boardItems(canvas).isEmpty());
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toasts.front().front().toString(), notice);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, deadline(5000));
        MovableImageItem *item = boardItems(canvas).front();
        QCOMPARE(kindOf(item), kind);
        QCOMPARE(item->sceneBoundingRect().center(), QPointF(40, 30));
        if (!source.isEmpty())
            QCOMPARE(item->sourcePath, source);
        if (kind == QLatin1String("picture"))
            QCOMPARE(item->tiers().sourceSize, QSize(9, 5));
        QCOMPARE(toasts.size(), 0);
    }

    // Copied items whose only picture cannot be held are not pasted in
    // silence, and the clipboard's other formats (the same picture) are not
    // tried instead.
    void copiedPictureOverBudget()
    {
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType), itemsFragment(pngHeaderOnly(250000, 250000)));
        mime->setImageData(solid(3, 3, Qt::red));
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
        // Copied items are decoded on a worker, as another window's are.
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().runningCount() == 0, deadline(20000));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.undoStack()->count(), 0);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.front().front().toString(),
                 QStringLiteral("The copied picture(s) could not be pasted: too large for this machine's memory, or "
                                "damaged."));
    }

    // The window goes on while outside content downloads or decodes: the
    // paste returns at once with the download pill counting it, and the item
    // comes when it is ready, as one paste step.
    void slowContentArrivesLater_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QSize>("size");
        QTest::newRow("animation address") << "address" << QSize(10, 10);
        // Large enough to take noticeably long to decode.
        QTest::newRow("large picture") << "picture" << QSize(4300, 4300);
        QTest::newRow("animation's frames") << "animation" << QSize(800, 800);
    }
    void slowContentArrivesLater()
    {
        QFETCH(QString, what);
        QFETCH(QSize, size);
        auto *mime = new QMimeData;
        if (what == QLatin1String("address")) {
            mime->setText(server.url("/slow.gif"));
        } else if (what == QLatin1String("animation")) {
            mime->setData(QStringLiteral("image/gif"), gif(size.width(), size.height(), 30));
        } else {
            QImage picture(size, QImage::Format_ARGB32);
            picture.fill(Qt::darkGreen);
            mime->setData(QStringLiteral("image/png"), encoded(picture, "png"));
        }
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.webDownloads().runningCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, deadline(20000));
        QCOMPARE(canvas.webDownloads().runningCount(), 0);
        QCOMPARE(boardItems(canvas).front()->tiers().sourceSize, size);
        QCOMPARE(canvas.undoStack()->count(), 1);
        QCOMPARE(canvas.undoStack()->text(0), QStringLiteral("Paste 1 item(s)"));
    }

    // Long text and grids are read on a worker thread: the paste returns at
    // once with the pill counting it, the window goes on, and the item comes
    // as one paste step. A grid above the table cap is said to be one and
    // arrives as text.
    void longPastesArriveLater_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("hint");
        const auto grid = [](int rows, int cols) {
            QString text;
            for (int r = 0; r < rows; ++r) {
                QStringList fields;
                for (int c = 0; c < cols; ++c)
                    fields << QStringLiteral("r%1c%2").arg(r).arg(c);
                text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
            }
            return text;
        };
        QTest::newRow("grid at the cap") << grid(1000, 100) << "table" << QString();
        QTest::newRow("grid one row over") << grid(1001, 10) << "text"
                                           << "too large for a table";
        QTest::newRow("long text") << QStringLiteral("a line of text\n").repeated(20000) << "text" << QString();
        QTest::newRow("text over the bound") << QStringLiteral("a line of text\n").repeated(80000) << "text"
                                             << "Only the first 1048576 characters";
    }
    void longPastesArriveLater()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, hint);
        auto *mime = new QMimeData;
        mime->setText(text);
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.webDownloads().runningCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, deadline(60000));
        QCOMPARE(canvas.webDownloads().runningCount(), 0);
        MovableImageItem *item = boardItems(canvas).front();
        QCOMPARE(canvas.undoStack()->count(), 1);
        QVERIFY(canvas.undoStack()->text(0).startsWith(QStringLiteral("Paste")));
        QVERIFY(item->isSelected());
        if (kind == QLatin1String("table")) {
            auto *table = qgraphicsitem_cast<TableItem *>(item);
            QVERIFY(table);
            QCOMPARE(table->rowCount(), 1000);
            QCOMPARE(table->columnCount(), 100);
            QCOMPARE(table->cellPlainText(999, 99), QStringLiteral("r999c99"));
            QVERIFY(table->rowHeight(0) >= TableItem::kDefaultRowHeight);
        } else {
            auto *pasted = qgraphicsitem_cast<MovableTextItem *>(item);
            QVERIFY(pasted);
            const QString expected = text.trimmed().left(1048576);
            QCOMPARE(pasted->plainText(), expected);
            QVERIFY(pasted->boundingRect().height() > 1000);
            // Centred on the paste point.
            QVERIFY(std::abs(item->sceneBoundingRect().center().y()) < 1.0);
        }
        if (hint.isEmpty())
            QVERIFY(canvas.chrome().toolHintLabel()->isHidden());
        else
            QVERIFY2(canvas.chrome().toolHintLabel()->text().contains(hint),
                     qPrintable(canvas.chrome().toolHintLabel()->text()));
        canvas.performUndo();
        QVERIFY(boardItems(canvas).isEmpty());
    }

    // A picture with transparent gaps is split into its cut-outs after it
    // is pasted: the paste and the separation are two steps, so the first
    // undo gives the whole picture back and the second takes it away. Small
    // pictures are placed at once, large ones after decoding in the
    // background; both take the same two steps.
    void splitOnPasteIsItsOwnStep_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("placed at once") << QSize(90, 60);
        QTest::newRow("decoded in the background") << QSize(4200, 4200);
    }
    void splitOnPasteIsItsOwnStep()
    {
        QFETCH(QSize, size);
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), encoded(twoCutOuts(size.width(), size.height()), "png"));
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        QUndoStack *stack = canvas.undoStack();
        ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
        // The split follows the placing at once.
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().runningCount() == 0 && !boardItems(canvas).isEmpty(),
                                 deadline(60000));
        QCOMPARE(stack->count(), 2);
        QCOMPARE(stack->text(0), QStringLiteral("Paste 1 item(s)"));
        QCOMPARE(stack->text(1), QStringLiteral("Separate Images (2 parts)"));
        QCOMPARE(boardItems(canvas).size(), 2);

        canvas.performUndo();
        QCOMPARE(stack->index(), 1);
        const QList<MovableImageItem *> whole = boardItems(canvas);
        QCOMPARE(whole.size(), 1);
        QCOMPARE(whole.front()->tiers().sourceSize, size);
        QCOMPARE(whole.front()->sceneBoundingRect().center(), QPointF(0, 0));
        canvas.performUndo();
        QCOMPARE(stack->index(), 0);
        QVERIFY(boardItems(canvas).isEmpty());

        canvas.performRedo();
        QCOMPARE(boardItems(canvas).size(), 1);
        canvas.performRedo();
        QCOMPARE(boardItems(canvas).size(), 2);
        QCOMPARE(stack->index(), 2);
    }

    // Copied items of which one part cannot be read: the rest is pasted, as
    // one step, and the user hears what was left out.
    void soundPartsOfAFragmentArePasted()
    {
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType), fragmentWithBrokenTexts());
        mime->setText(QStringLiteral("the same items as text"));
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        ClipboardOperations::pasteAt(canvas, QPointF(30, 40));
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().runningCount() == 0, deadline(20000));
        const QList<MovableImageItem *> items = boardItems(canvas);
        QCOMPARE(items.size(), 1);
        QCOMPARE(kindOf(items.front()), QStringLiteral("picture"));
        QCOMPARE(items.front()->tiers().sourceSize, QSize(8, 8));
        QCOMPARE(items.front()->sceneBoundingRect().center(), QPointF(30, 40));
        QCOMPARE(toasts.size(), 1);
        // What was left out comes first, before what was repaired.
        QCOMPARE(toasts.front().front().toString(),
                 QStringLiteral("Pasted with changes: The copied texts cannot be read - skipped. (and 1 more)"));
        QCOMPARE(canvas.undoStack()->count(), 1);
        canvas.performUndo();
        QVERIFY(boardItems(canvas).isEmpty());
    }

    // An HTML table that cannot be read, with nothing else on the clipboard
    // to paste instead: the user hears why, not only that nothing was pasted.
    void unreadableTableAloneSaysWhy_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("hint");
        QTest::newRow("nested too deeply")
            << deeplyNestedTable()
            << "The copied table is nested too deeply or too large to read, and the clipboard holds no plain text to "
               "paste instead.";
        QTest::newRow("too many rows") << tooManyRows()
                                       << "The copied grid is too large for a table (at most 1000 rows, 1000 "
                                          "columns and 100000 cells), and the clipboard holds no plain text to "
                                          "paste instead.";
    }
    void unreadableTableAloneSaysWhy()
    {
        QFETCH(QString, html);
        QFETCH(QString, hint);
        auto *mime = new QMimeData;
        mime->setHtml(html);
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.undoStack()->count(), 0);
        QCOMPARE(toasts.size(), 0);
        QVERIFY(canvas.chrome().toolHintLabel()->isVisibleTo(&canvas));
        QCOMPARE(canvas.chrome().toolHintLabel()->text(), hint);
    }

    // While a picture or an animation from the clipboard decodes, the pill
    // says so; only an address is downloaded.
    void pillSaysWhatRuns_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("label");
        QTest::newRow("large picture") << "picture"
                                       << "Decoding image…";
        QTest::newRow("animation's frames") << "animation"
                                            << "Decoding image…";
        QTest::newRow("animation address") << "address"
                                           << "Downloading image…";
    }
    void pillSaysWhatRuns()
    {
        QFETCH(QString, what);
        QFETCH(QString, label);
        auto *mime = new QMimeData;
        if (what == QLatin1String("address")) {
            mime->setText(server.url("/slower.gif"));
        } else if (what == QLatin1String("animation")) {
            mime->setData(QStringLiteral("image/gif"), gif(300, 300, 4));
        } else {
            QImage picture(4300, 4300, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            mime->setData(QStringLiteral("image/png"), encoded(picture, "png"));
        }
        QGuiApplication::clipboard()->setMimeData(mime);
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        {
            // The decode waits until the pill has been read.
            TestSupport::PoolBlock block(WebDownloads::decodePool());
            ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
            QCOMPARE(canvas.webDownloads().runningCount(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().pill()->isVisible(), deadline(10000));
            QCOMPARE(canvas.webDownloads().pill()->labelWidget()->text(), label);
        }
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), 1, deadline(20000));
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().pill()->isHidden(), deadline(5000));
    }

    // This process's own copy, pasted after its board was cleared (its
    // in-memory copies gone with it): the copied items decode on a worker,
    // the paste returning at once with the pill counting it; they land as
    // one step around the paste point. Escape meanwhile stops it, and
    // nothing lands when the worker is done.
    void ownCopyAfterClearingDecodesOnAWorker_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("lands") << false;
        QTest::newRow("Escape stops it") << true;
    }
    void ownCopyAfterClearingDecodesOnAWorker()
    {
        QFETCH(bool, escape);
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, deadline(5000)));
        auto *source = new MovableImageItem(solid(30, 20, Qt::darkYellow));
        canvas.addItemToScene(source);
        source->setSelected(true);
        canvas.copySelected();
        QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, deadline(20000));
        canvas.clearCanvas();
        QVERIFY(!ClipboardService::instance()->hasPrototypes());
        {
            // The decode waits until the paste has been seen waiting.
            TestSupport::PoolBlock block(ClipboardService::instance()->readPool());
            ClipboardOperations::pasteAt(canvas, QPointF(500, 300));
            QCOMPARE(canvas.webDownloads().runningCount(), 1);
            QVERIFY(boardItems(canvas).isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().pill()->isVisible(), deadline(10000));
            if (escape) {
                canvas.setFocus();
                QTest::keyClick(&canvas, Qt::Key_Escape);
                QCOMPARE(canvas.webDownloads().runningCount(), 0);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().runningCount() == 0
                                     && ClipboardService::instance()->readPool()->activeThreadCount() == 0,
                                 deadline(20000));
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().pill()->isHidden(), deadline(5000));
        if (escape) {
            QVERIFY(boardItems(canvas).isEmpty());
            QCOMPARE(canvas.undoStack()->count(), 0);
            return;
        }
        const QList<MovableImageItem *> items = boardItems(canvas);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.front()->tiers().sourceSize, QSize(30, 20));
        QCOMPARE(items.front()->sceneBoundingRect().center(), QPointF(500, 300));
        QVERIFY(items.front()->isSelected());
        QCOMPARE(canvas.undoStack()->count(), 1);
    }

    // A short grid over the cap is told of too, and pastes at once as text.
    // The notice is not covered by the new text's format bar, which sits at
    // the top of the board over a text that reaches it.
    void shortGridOverTheCapIsToldOf()
    {
        ImageCanvas canvas;
        canvas.resize(900, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas, deadline(5000)));
        QMimeData mime;
        mime.setText(QString(QStringLiteral("x\t").repeated(1001) + QLatin1Char('\n')).repeated(2));
        const QPointF top = canvas.mapToScene(canvas.viewport()->rect().center().x(), 0);
        QVERIFY(ExternalPaste::pasteFromOtherPrograms(canvas, &mime, top));
        QCOMPARE(boardItems(canvas).size(), 1);
        QVERIFY(qgraphicsitem_cast<MovableTextItem *>(boardItems(canvas).front()));
        const QLabel *hint = canvas.chrome().toolHintLabel();
        QVERIFY2(hint->text().contains(QLatin1String("too large for a table")), qPrintable(hint->text()));
        TRY_VERIFY(hint->isVisibleTo(&canvas));
        const QWidget *bar = nullptr;
        for (const QWidget *child : canvas.findChildren<QWidget *>()) {
            if (child->inherits("TextFormatBar"))
                bar = child;
        }
        QVERIFY(bar);
        TRY_VERIFY(bar->isVisibleTo(&canvas));
        const QRect barPlace(bar->mapTo(&canvas, QPoint(0, 0)), bar->size());
        QCOMPARE(barPlace.top(), 0); // the case at hand: the bar at the top
        const QRect hintPlace(hint->mapTo(&canvas, QPoint(0, 0)), hint->size());
        QVERIFY2(!barPlace.intersects(hintPlace), qPrintable(QStringLiteral("bar %1,%2 %3x%4, hint %5,%6 %7x%8")
                                                                 .arg(barPlace.x())
                                                                 .arg(barPlace.y())
                                                                 .arg(barPlace.width())
                                                                 .arg(barPlace.height())
                                                                 .arg(hintPlace.x())
                                                                 .arg(hintPlace.y())
                                                                 .arg(hintPlace.width())
                                                                 .arg(hintPlace.height())));
        QVERIFY(hintPlace.top() < canvas.height() / 2);
        // A notice longer than the board is wide wraps within it.
        QVERIFY(hintPlace.left() >= 0 && hintPlace.right() < canvas.width());
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        // The hint goes back to its place once the bar is gone.
        canvas.scene()->clearSelection();
        TRY_VERIFY(bar->isHidden());
        QCOMPARE(hint->y(), ViewChrome::toolHintTop);
    }

    void oversizedPicturesAreRefused_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hint");
        QTest::newRow("png header") << "image/png" << pngHeaderOnly(250000, 250000)
                                    << "The image is too large - please reduce the size and try again";
        QTest::newRow("animation too wide")
            << "image/gif" << gif(20000, 5, 2)
            << "Animated images this large aren't supported - the longest side is limited to 16384 pixels";
    }
    void oversizedPicturesAreRefused()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hint);
        ImageCanvas canvas;
        QMimeData mime;
        mime.setData(format, bytes);
        mime.setImageData(solid(3, 3, Qt::red));
        QVERIFY(ExternalPaste::pasteFromOtherPrograms(canvas, &mime, QPointF(0, 0)));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.chrome().toolHintLabel()->text(), hint);
    }

    // Picture bytes that hold no picture (cut off, or not what they claim)
    // are said to be damaged; nothing is placed, not even the text that
    // came with them.
    void damagedPicturesAreSaid_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray png = encoded(pattern(40, 30), "png");
        QTest::newRow("png cut off") << "image/png" << png.left(png.size() / 2);
        QTest::newRow("jpeg of nothing") << "image/jpeg" << QByteArray("no picture in here at all");
    }
    void damagedPicturesAreSaid()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        ImageCanvas canvas;
        QMimeData mime;
        mime.setData(format, bytes);
        mime.setText(QStringLiteral("a caption"));
        QVERIFY(ExternalPaste::pasteFromOtherPrograms(canvas, &mime, QPointF(0, 0)));
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.chrome().toolHintLabel()->text(), QStringLiteral("The picture on the clipboard is damaged."));
    }
};

TAVOLIX_TEST_MAIN(tst_ExternalPaste)
#include "tst_externalpaste.moc"
