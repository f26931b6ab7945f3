// Reading pictures, animations and texts again from their files: the new
// content shows at once, undo brings the old one back, and sources that are
// gone or were never files are not read.
#include "common/deadline.h"
#include "common/imagefixtures.h"
#include "common/poolblock.h"
#include "common/testmain.h"

#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "canvas/reloadoperations.h"
#include "imaging/imagedatabase.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"
#include "widgets/imagepropertiesdialog.h"

#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The pixels of a QImage built from a size and format are undefined until fill() runs, so the
// colour has to be set before the image is encoded or compared.
QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// Replaces the file's whole content; the tests use it both to create a source and to stand for a
// change made by another program. A failed open or a short write returns false. The QFile closes
// as it goes out of scope, so the new bytes are flushed before the caller reloads.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One canvas with a temporary folder for its source files. The order of the members matters: they
// are destroyed in reverse, so the canvas with its items goes first and the folder is removed
// after it.
struct Board
{
    QTemporaryDir dir;
    ImageCanvas canvas;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Imports the file and returns its item, selected.
    MovableImageItem *import(const QString &name)
    {
        // The import counts as done only if the scene grew by exactly one item by the time
        // addImageFile returns; otherwise callers get nullptr and stop at their QVERIFY.
        const int before = int(canvas.scene()->items().size());
        canvas.importRoad().addImageFile(path(name), QPointF(0, 0));
        if (int(canvas.scene()->items().size()) != before + 1)
            return nullptr;
        // Exactly one selected item is demanded because the tests go on to call
        // reloadSelectedFromSource() or press F5, which work on the selection. Animations come
        // back through this pointer too, and callers cast it to AnimatedImageItem.
        const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
        return selected.size() == 1 ? dynamic_cast<MovableImageItem *>(selected.front()) : nullptr;
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. Canvases are not shared: a test that needs one builds its own on the stack, so
// undo counts and selections start afresh.
class tst_Reload : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests, so the memory level is stored before any canvas of this class is
    // built.
    void initTestCase()
    {
        // Keep pictures whole: reduced decoding is not what these tests are about.
        QSettings().setValue(QStringLiteral("memory/level"), 4);
        CanvasKeys::registerAll();
    }

    // A 64x48 red picture becomes 128x96 blue on disk. The same item object must then carry the
    // new size, pixels and file bytes, and the canvas database must agree with it. The item
    // pointer stays valid through reload, undo and redo.
    void newPixelsAndUndo()
    {
        Board board;
        const QImage red = solid({64, 48}, Qt::red);
        QVERIFY(writeFile(board.path(QStringLiteral("a.png")), Fixtures::encoded(red, "png")));
        MovableImageItem *item = board.import(QStringLiteral("a.png"));
        QVERIFY(item);
        // The import has already put a step of its own on the stack, so the count is taken here
        // and the reload is checked as exactly one more.
        const int steps = board.canvas.undoStack()->count();

        // Edited elsewhere: larger and blue.
        const QByteArray blueBytes = Fixtures::encoded(solid({128, 96}, Qt::blue), "png");
        QVERIFY(writeFile(board.path(QStringLiteral("a.png")), blueBytes));
        board.canvas.reloadSelectedFromSource();
        QCOMPARE(item->tiers().sourceSize, QSize(128, 96));
        QCOMPARE(item->tiers().displayImage.pixelColor(5, 5), QColor(Qt::blue));
        // The item keeps the encoded bytes exactly as they are in the file, not a fresh encoding
        // of the decoded pixels, so they can be compared byte for byte.
        QCOMPARE(item->tiers().cachedImageData, blueBytes);
        QVERIFY(item->changedSinceSave());
        QCOMPARE(board.canvas.undoStack()->count(), steps + 1);
        QCOMPARE(board.canvas.undoStack()->undoText(), QStringLiteral("Reload from Source"));
        // Database records are looked up by the item's uuid written without braces; with the
        // default form of toString() the key would be a different string.
        const auto record = board.canvas.imageDatabase().getImage(item->uuid.toString(QUuid::WithoutBraces));
        QVERIFY(record);
        QCOMPARE(record->original_width, 128);

        // The file still holds the blue picture at this point, so red can only come from what was
        // kept in memory, not from reading the source again.
        board.canvas.undoStack()->undo();
        QCOMPARE(item->tiers().sourceSize, QSize(64, 48));
        QCOMPARE(item->tiers().displayImage.pixelColor(5, 5), QColor(Qt::red));
        board.canvas.undoStack()->redo();
        QCOMPARE(item->tiers().displayImage.pixelColor(5, 5), QColor(Qt::blue));
    }

    // Covers a picture whose full pixels had been let go before the reload. Undo must still give
    // back the old picture exactly, although its file has been overwritten by then.
    void coldPictureGetsItsOldPixelsBackOnUndo()
    {
        Board board;
        // QImage equality also compares the pixel format, so the pattern is converted to RGBA8888
        // here to allow the whole-image comparison at the end. PNG is lossless, so the pixels
        // survive the trip through the file.
        const QImage green = Fixtures::pattern(600, 400).convertToFormat(QImage::Format_RGBA8888);
        QVERIFY(writeFile(board.path(QStringLiteral("c.png")), Fixtures::encoded(green, "png")));
        MovableImageItem *item = board.import(QStringLiteral("c.png"));
        QVERIFY(item);
        // The smaller levels are built before the item is asked to go cold. The QVERIFY on
        // dropToCold() makes sure the reload below really starts from a cold picture rather than a
        // warm one.
        item->ensureMipChain();
        QVERIFY(item->dropToCold(1));
        QVERIFY(writeFile(board.path(QStringLiteral("c.png")), Fixtures::encoded(solid({30, 20}, Qt::white), "png")));
        board.canvas.reloadItemFromSource(item);
        QVERIFY(!item->tiers().cold);
        QCOMPARE(item->tiers().sourceSize, QSize(30, 20));
        board.canvas.undoStack()->undo();
        QCOMPARE(item->tiers().displayImage, green);
    }

    // An animation of 3 frames is replaced by one of 5. Besides the frame count, this checks that
    // very short delays are raised in the item while the stored file bytes stay untouched.
    void animationTakesNewFrames()
    {
        Board board;
        QVERIFY(writeFile(board.path(QStringLiteral("g.gif")), Fixtures::gif(4, 4, 3)));
        auto *item = dynamic_cast<AnimatedImageItem *>(board.import(QStringLiteral("g.gif")));
        QVERIFY(item);
        QCOMPARE(item->frameImages().size(), 3);
        // The patterns below are built with an explicit length of 6 because they contain zero
        // bytes; a plain C string would end at the first of them and match too little.
        QByteArray quick = Fixtures::gif(4, 4, 5);
        // 10 ms a frame: faster than any player shows.
        quick.replace(QByteArray("\x21\xf9\x04\x00\x0a\x00", 6), QByteArray("\x21\xf9\x04\x00\x01\x00", 6));
        // QByteArray::replace() does nothing when the pattern is not found. Without this check the
        // delay test further down could pass on a file that was never made fast.
        QVERIFY(quick.contains(QByteArray("\x21\xf9\x04\x00\x01\x00", 6)));
        QVERIFY(writeFile(board.path(QStringLiteral("g.gif")), quick));
        board.canvas.reloadSelectedFromSource();
        QCOMPARE(item->frameImages().size(), 5);
        // (Qt's GIF reader already shows so short a delay at 100 ms.)
        for (int delay : item->frameDelays())
            QVERIFY(delay >= 20);
        // The raw data has to equal the file as written, short delays included: the lower limit
        // applies to the delays used for playing, not to the bytes that are kept.
        QCOMPARE(item->rawGifData(), quick);
        board.canvas.undoStack()->undo();
        QCOMPARE(item->frameImages().size(), 3);
    }

    // The board file already holds the animation: the frames read again
    // replace its stored ones at the next save, and their undo does too.
    void reloadedAnimationIsSaved()
    {
        Board board;
        QVERIFY(writeFile(board.path(QStringLiteral("g.gif")), Fixtures::gif(4, 4, 3)));
        auto *item = dynamic_cast<AnimatedImageItem *>(board.import(QStringLiteral("g.gif")));
        QVERIFY(item);
        const QString boardPath = board.path(QStringLiteral("board.tvx"));
        // This first save puts the 3-frame version into the board file. Only then can the later
        // saves show that stored frames are replaced and not taken over as they are.
        QVERIFY(TvxFormat::save(boardPath, &board.canvas, {}, nullptr));
        QVERIFY(writeFile(board.path(QStringLiteral("g.gif")), Fixtures::gif(4, 4, 5)));
        // Counts frames by loading the board file into a fresh canvas, so the answer comes from
        // the disk and not from the live item. A failed load gives -1 and a board without
        // animation 0; neither can be mistaken for the expected 5 or 3.
        const auto storedFrames = [&] {
            ImageCanvas reader;
            if (!TvxFormat::load(boardPath, &reader, {}))
                return -1;
            for (QGraphicsItem *candidate : reader.scene()->items()) {
                if (auto *animated = dynamic_cast<AnimatedImageItem *>(candidate))
                    return int(animated->frameImages().size());
            }
            return 0;
        };
        board.canvas.reloadSelectedFromSource();
        QCOMPARE(item->frameImages().size(), 5);
        QVERIFY(TvxFormat::save(boardPath, &board.canvas, {}, nullptr));
        QCOMPARE(storedFrames(), 5);
        // Undo comes after a save that wrote 5 frames, so the item differs from the board file
        // once more and the next save has to write the 3 old frames again.
        board.canvas.undoStack()->undo();
        QVERIFY(TvxFormat::save(boardPath, &board.canvas, {}, nullptr));
        QCOMPARE(storedFrames(), 3);
    }

    // Only an absolute path to an existing regular file may be read again. The rows use <dir> as a
    // placeholder because the temporary folder is created later, inside the test itself.
    void reloadableSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("reloadable");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("pasted") << "clipboard" << false;
        QTest::newRow("dropped") << "(dropped image)" << false;
        QTest::newRow("web") << "https://example.com/a.png" << false;
        QTest::newRow("relative") << "a.png" << false;
        QTest::newRow("folder") << "<dir>" << false;
        QTest::newRow("pipe") << "<dir>/fifo" << false;
        QTest::newRow("device") << "/dev/null" << false;
        QTest::newRow("missing") << "<dir>/gone.png" << false;
        QTest::newRow("regular file") << "<dir>/a.png" << true;
    }

    void reloadableSources()
    {
        QFETCH(QString, source);
        QFETCH(bool, reloadable);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a.png")), Fixtures::encoded(solid({4, 4}, Qt::red), "png")));
        // A file of this name is placed in the working folder so that the "relative" row names
        // something that exists. Its refusal then comes from the path being relative, not from a
        // missing file.
        QVERIFY(writeFile(QDir::current().filePath(QStringLiteral("a.png")),
                          Fixtures::encoded(solid({4, 4}, Qt::red), "png")));
        // A real named pipe is needed here: it exists and has a path in the folder, yet opening
        // one for reading can block until a writer appears, so existence alone must not make a
        // source reloadable.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        // QFETCH made a local copy, so the replacement changes neither the table nor later rows.
        // Sources without the placeholder pass through unchanged.
        source.replace(QStringLiteral("<dir>"), dir.path());
        QCOMPARE(ReloadOperations::isReloadableSource(source), reloadable);
        QFile::remove(QDir::current().filePath(QStringLiteral("a.png")));
    }

    // One notice for everything that is gone; pasted, dropped and web
    // pictures are never missing.
    void missingNotes_data()
    {
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("note");
        const QString gone = QStringLiteral("/nonexistent-folder-of-tavolix/x.png");
        const QString goneText = QStringLiteral("/nonexistent-folder-of-tavolix/x.txt");
        // A null QString as the note means that no notice is expected; the test asks isNull() to
        // tell this case from the others.
        QTest::newRow("pasted and web") << QStringList{"clipboard", "(dropped image)", "https://a/b.png"}
                                        << QStringList{} << QString();
        QTest::newRow("picture") << QStringList{gone} << QStringList{}
                                 << "Could not locate original, keeping existing image";
        QTest::newRow("text") << QStringList{} << QStringList{goneText}
                              << "Could not locate original, keeping existing text";
        // Three missing sources, two pictures and one text, still give a single notice. More than
        // one turns "original" into "originals", and the mix of kinds turns "picture" or "text"
        // wording into "content".
        QTest::newRow("both") << QStringList{gone, gone} << QStringList{goneText}
                              << "Could not locate originals, keeping existing content";
    }

    void missingNotes()
    {
        QFETCH(QStringList, pictures);
        QFETCH(QStringList, texts);
        QFETCH(QString, note);
        Board board;
        for (const QString &source : pictures) {
            // The items are built by hand and given a source path, since a file that does not
            // exist could not be imported. All of them are selected, so one reload call covers the
            // whole row.
            auto *item = new MovableImageItem(solid({8, 8}, Qt::gray));
            item->sourcePath = source;
            board.canvas.addItemToScene(item);
            item->setSelected(true);
        }
        for (const QString &source : texts) {
            auto *item = new MovableTextItem(QStringLiteral("note"));
            item->sourcePath = source;
            board.canvas.addItemToScene(item);
            item->setSelected(true);
        }
        const int steps = board.canvas.undoStack()->count();
        QSignalSpy toasts(&board.canvas, &ImageCanvas::undoToastRequested);
        board.canvas.reloadSelectedFromSource();
        if (note.isNull()) {
            QCOMPARE(toasts.count(), 0);
        } else {
            QCOMPARE(toasts.count(), 1);
            QCOMPARE(toasts.front().front().toString(), note);
        }
        // When nothing could be read, no step may reach the undo stack; otherwise the user would
        // have an undo that changes nothing.
        QCOMPARE(board.canvas.undoStack()->count(), steps);
    }

    // A text item that came from a file takes the file's new text in its own
    // look; undo and redo swap the texts; a file grown past 1 MB is left alone.
    void textTakesTheFileAndUndoBringsItBack()
    {
        Board board;
        const QString path = board.path(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(path, "first words\n"));
        auto *item = new MovableTextItem(QStringLiteral("first words"));
        item->sourcePath = path;
        QTextCharFormat red;
        // Colour and weight are set on the item only. A plain text file cannot carry them, so
        // finding them after the reload shows that the item's own look was applied to the new
        // text.
        red.setForeground(QColor(Qt::red));
        red.setFontWeight(QFont::Bold);
        item->applyFormatToAll(red);
        board.canvas.addItemToScene(item);
        item->setSelected(true);
        const int steps = board.canvas.undoStack()->count();

        // The Windows line ending becomes a single \n and the newline at the end of the file is
        // dropped: "second\r\nthird line\n" has to arrive as "second\nthird line".
        QVERIFY(writeFile(path, "second\r\nthird line\n"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        QApplication::sendEvent(&board.canvas, &press);
        QCOMPARE(item->plainText(), QStringLiteral("second\nthird line"));
        // Reads the format at the very end of the document. After the reload that is the second
        // line, which the old one-line text did not have, so the look must have reached all the
        // way through.
        const auto lastCharFormat = [item] {
            QTextCursor cursor(item->document());
            cursor.movePosition(QTextCursor::End);
            return cursor.charFormat();
        };
        QCOMPARE(lastCharFormat().foreground().color(), QColor(Qt::red));
        QCOMPARE(lastCharFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(board.canvas.undoStack()->count(), steps + 1);
        QCOMPARE(board.canvas.undoStack()->undoText(), QStringLiteral("Reload from Source"));

        board.canvas.undoStack()->undo();
        QCOMPARE(item->plainText(), QStringLiteral("first words"));
        QCOMPARE(lastCharFormat().foreground().color(), QColor(Qt::red));
        board.canvas.undoStack()->redo();
        QCOMPARE(item->plainText(), QStringLiteral("second\nthird line"));

        // 1048577 is 1024 * 1024 + 1, one byte past the limit. The text and the number of undo
        // steps must both stay as they were.
        QVERIFY(writeFile(path, QByteArray(1048577, 'x')));
        board.canvas.reloadSelectedFromSource();
        QCOMPARE(item->plainText(), QStringLiteral("second\nthird line"));
        QCOMPARE(board.canvas.undoStack()->count(), steps + 1);
    }

    void f5ReloadsAndLockRefuses()
    {
        Board board;
        QVERIFY(writeFile(board.path(QStringLiteral("k.png")), Fixtures::encoded(solid({16, 16}, Qt::red), "png")));
        MovableImageItem *item = board.import(QStringLiteral("k.png"));
        QVERIFY(item);
        // The file is already blue before the lock goes on, so a picture that stays red under F5
        // shows the lock at work and not an unchanged source.
        QVERIFY(writeFile(board.path(QStringLiteral("k.png")), Fixtures::encoded(solid({16, 16}, Qt::blue), "png")));

        // sendEvent() delivers the key straight to the canvas and returns after it was handled, so
        // the pixels can be checked on the next line.
        const auto pressF5 = [&board] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
            QApplication::sendEvent(&board.canvas, &press);
        };
        board.canvas.toggleCanvasLockAction();
        pressF5();
        QCOMPARE(item->tiers().displayImage.pixelColor(1, 1), QColor(Qt::red));
        board.canvas.toggleCanvasLockAction();
        item->setSelected(true); // the lock took the selection away
        QVERIFY(item->isSelected());
        pressF5();
        QCOMPARE(item->tiers().displayImage.pixelColor(1, 1), QColor(Qt::blue));
    }

    // F5 on a long animation: the progress says what is read again, and its
    // bar follows the frames as they decode instead of sitting at 0 %.
    void f5ProgressSaysWhatIsReadAndMoves_data()
    {
        // A single animation is named by its file, while several are only counted. The captions
        // must match the texts built by the reload exactly, including the ellipsis character.
        QTest::addColumn<int>("animations");
        QTest::addColumn<QString>("caption");
        QTest::newRow("one") << 1 << "Reloading long0.gif…";
        QTest::newRow("two") << 2 << "Reloading 2 animations…";
    }
    void f5ProgressSaysWhatIsReadAndMoves()
    {
        QFETCH(int, animations);
        QFETCH(QString, caption);
        Board board;
        QList<AnimatedImageItem *> items;
        // Each file is imported with 3 frames and then rewritten with 40, so only the reload has a
        // long decode to do. An import leaves just its own item selected, which is why all of them
        // are selected again after the loop.
        for (int i = 0; i < animations; ++i) {
            const QString name = QStringLiteral("long%1.gif").arg(i);
            QVERIFY(writeFile(board.path(name), Fixtures::gif(8, 8, 3)));
            auto *item = dynamic_cast<AnimatedImageItem *>(board.import(name));
            QVERIFY(item);
            items << item;
            QVERIFY(writeFile(board.path(name), Fixtures::gif(64, 64, 40)));
        }
        for (AnimatedImageItem *item : std::as_const(items))
            item->setSelected(true);
        ProgressOverlay *overlay = board.canvas.progressOverlay();
        QList<int> values;
        QStringList captions;
        // The canvas is never shown in this test, so isVisible() would be false throughout;
        // isVisibleTo() asks whether the overlay would show if its parent did. A hidden label is
        // recorded as an empty caption, which makes the comparison at the end fail.
        connect(overlay->bar, &QProgressBar::valueChanged, this, [&](int value) {
            if (!overlay->isVisibleTo(&board.canvas))
                return;
            values << value;
            captions << (overlay->label->isVisibleTo(overlay) ? overlay->label->text() : QString());
        });
        {
            // The frames wait until the reload waits for them, so every
            // report of their progress comes while it does.
            TestSupport::PoolBlock block;
            // A zero timer fires only once events are processed. It is set before the key is sent,
            // so the block is lifted from within the reload's own waiting and not before the
            // reload has begun.
            QTimer::singleShot(0, this, [&block] { block.release(); });
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
            QApplication::sendEvent(&board.canvas, &press);
        }
        for (AnimatedImageItem *item : std::as_const(items))
            QCOMPARE(item->frameImages().size(), 40);
        QVERIFY(overlay->isHidden());
        QVERIFY(!values.isEmpty());
        // The bar has to finish full and never step back; is_sorted() accepts equal neighbours but
        // no smaller value after a larger one.
        QCOMPARE(values.back(), overlay->bar->maximum());
        QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
        // Counts the reports strictly between empty and full. A bar that jumped from 0 to its
        // maximum would give 0 here, whereas 40 or 80 decoded frames leave ample room for the 10
        // demanded.
        const auto between =
            std::count_if(values.cbegin(), values.cend(), [&](int v) { return v > 0 && v < overlay->bar->maximum(); });
        QVERIFY2(between >= 10, qPrintable(QString::number(between)));
        // Putting the captions into a set checks two things at once: the expected text was shown,
        // and no other text, not even an empty one, appeared with any value.
        QCOMPARE(QSet<QString>(captions.cbegin(), captions.cend()), QSet<QString>{caption});
        // Each import adds one step and the reload adds a single step for all items together, so
        // two animations give 3 and not 4.
        QCOMPARE(board.canvas.undoStack()->count(), animations + 1);
    }

    // Pictures and texts with a source file have properties, typed text has none. With all three
    // kinds selected, the typed one must be left out without hiding the other two.
    void propertiesTargets()
    {
        Board board;
        QVERIFY(writeFile(board.path(QStringLiteral("p.png")), Fixtures::encoded(solid({40, 30}, Qt::red), "png")));
        MovableImageItem *picture = board.import(QStringLiteral("p.png"));
        QVERIFY(picture);
        auto *text = new MovableTextItem(QStringLiteral("from a file"));
        text->sourcePath = board.path(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(text->sourcePath, "from a file"));
        board.canvas.addItemToScene(text);
        auto *plain = new MovableTextItem(QStringLiteral("typed"));
        board.canvas.addItemToScene(plain);

        // The import left the picture selected, so the selection is emptied first to test the
        // typed text alone.
        board.canvas.scene()->clearSelection();
        plain->setSelected(true);
        QVERIFY(!ReloadOperations::canShowProperties(board.canvas));
        QVERIFY(ReloadOperations::propertiesTargets(board.canvas).isEmpty());

        picture->setSelected(true);
        text->setSelected(true);
        QVERIFY(ReloadOperations::canShowProperties(board.canvas));
        const QList<ReloadOperations::PropertiesTarget> targets = ReloadOperations::propertiesTargets(board.canvas);
        QCOMPARE(targets.size(), 2);
        // The targets are told apart by isText, so the test does not depend on the order in which
        // they are returned.
        for (const ReloadOperations::PropertiesTarget &target : targets) {
            if (target.isText) {
                QCOMPARE(target.item, text);
                QCOMPARE(target.metadata.original_format, QStringLiteral("txt"));
                // "from a file" is 11 characters, all ASCII, so the file is 11 bytes long.
                QCOMPARE(target.metadata.original_file_size, qint64(11));
                QVERIFY(target.metadata.addition_date.isEmpty());
            } else {
                QCOMPARE(target.item, picture);
                QCOMPARE(target.metadata.original_width, 40);
                // The expected anchor is the middle of the picture's right edge, taken from scene
                // to viewport and then to screen coordinates, since the window is placed on the
                // screen.
                const QPoint right = board.canvas.viewport()->mapToGlobal(board.canvas.mapFromScene(
                    QPointF(picture->sceneBoundingRect().right(), picture->sceneBoundingRect().center().y())));
                QCOMPARE(target.anchor, right);
            }
        }

        // Properties opens one window per target, and none without one.
        board.canvas.showProperties();
        QList<ImagePropertiesDialog *> windows = board.canvas.findChildren<ImagePropertiesDialog *>();
        QCOMPARE(windows.size(), 2);
        for (ImagePropertiesDialog *window : windows)
            QVERIFY(window->isVisible());
        // Deleting the windows takes them off the canvas's list of children at once. The search at
        // the end therefore finds only what the second showProperties() call might have opened.
        qDeleteAll(windows);
        plain->setSelected(false);
        picture->setSelected(false);
        text->setSelected(false);
        board.canvas.showProperties();
        QVERIFY(board.canvas.findChildren<ImagePropertiesDialog *>().isEmpty());
    }

    // Properties of a picture near the top of the board's window opens in
    // the middle of the window, not over its title bar; of a picture lower
    // down, beside the picture.
    void propertiesWindowPlace_data()
    {
        QTest::addColumn<int>("viewY"); // where the picture's middle shows
        QTest::addColumn<bool>("centred");
        // At 15 pixels below the top, a window centred beside the picture would begin above the
        // board's view as soon as it is taller than 30 pixels. At 300 there is room for it.
        QTest::newRow("picture at the top") << 15 << true;
        QTest::newRow("picture lower down") << 300 << false;
    }

    void propertiesWindowPlace()
    {
        QFETCH(int, viewY);
        QFETCH(bool, centred);
        Board board;
        QVERIFY(writeFile(board.path(QStringLiteral("p.png")), Fixtures::encoded(solid({40, 30}, Qt::red), "png")));
        MovableImageItem *picture = board.import(QStringLiteral("p.png"));
        QVERIFY(picture);
        const QRect area = board.canvas.screen()->availableGeometry();
        // The board is shown at a known place and size so that screen positions are real; the
        // margins keep it clear of the top left corner of the usable screen.
        board.canvas.setGeometry(area.left() + 40, area.top() + 60, 640, 500);
        board.canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board.canvas, TestSupport::deadline(5000)));
        const QPointF target = board.canvas.mapToScene(QPoint(200, viewY));
        // Moves the item by the distance from its present centre to the wanted point. This works
        // whatever offset there is between pos() and the middle of the bounding rectangle.
        picture->setPos(picture->pos() + target - picture->sceneBoundingRect().center());

        board.canvas.showProperties();
        const QList<ImagePropertiesDialog *> windows = board.canvas.findChildren<ImagePropertiesDialog *>();
        QCOMPARE(windows.size(), 1);
        // The geometry is copied before the windows are deleted, and deleting them ahead of the
        // checks means that a failing check leaves none open.
        const QRect placed = windows.front()->geometry();
        const QRect window = board.canvas.geometry();
        qDeleteAll(windows);
        if (centred) {
            // One pixel of difference is allowed because the centre of a QRect is rounded to whole
            // pixels when a side is even.
            QVERIFY2(std::abs(placed.center().x() - window.center().x()) <= 1, qPrintable(QString::number(placed.x())));
            QVERIFY2(std::abs(placed.center().y() - window.center().y()) <= 1, qPrintable(QString::number(placed.y())));
        } else {
            const QPoint anchor = board.canvas.viewport()->mapToGlobal(board.canvas.mapFromScene(
                QPointF(picture->sceneBoundingRect().right(), picture->sceneBoundingRect().center().y())));
            // The window starts 12 pixels to the right of the anchor and is centred on its height:
            // with the anchor at y 360 and a window 200 high, the top is at 260.
            QCOMPARE(placed.topLeft(), QPoint(anchor.x() + 12, anchor.y() - placed.height() / 2));
        }
    }

    // After a crop the window tells the size the picture has now, and the
    // one it came in with.
    void propertiesAfterACrop()
    {
        Board board;
        QVERIFY(writeFile(board.path(QStringLiteral("p.png")), Fixtures::encoded(solid({40, 30}, Qt::red), "png")));
        MovableImageItem *picture = board.import(QStringLiteral("p.png"));
        QVERIFY(picture);
        board.canvas.resize(400, 300);
        QWidget *vp = board.canvas.viewport();
        // Takes scene positions and sends the event to the viewport with the matching local and
        // screen positions, so the crop can be described in the picture's own surroundings.
        const auto mouse = [&](QEvent::Type type, QPointF scene, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPoint at = board.canvas.mapFromScene(scene);
            QMouseEvent event(type, QPointF(at), QPointF(vp->mapToGlobal(at)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(vp, &event);
        };
        // Only the press of C is sent and no release, so the key counts as held during the whole
        // drag that follows.
        QKeyEvent hold(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier);
        QApplication::sendEvent(&board.canvas, &hold);
        // The drag runs from 5,5 to 35,25 inside the 40x30 picture, which leaves 30x20. The moves
        // go in quarters of the way with the left button held, and the last one already reaches
        // the end point.
        const QPointF from = picture->sceneBoundingRect().topLeft() + QPointF(5, 5);
        const QPointF to = from + QPointF(30, 20);
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 4; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(picture->tiers().sourceSize, QSize(30, 20));

        // The crop's effect on the selection is not relied on: it is set anew so that exactly one
        // window opens.
        board.canvas.scene()->clearSelection();
        picture->setSelected(true);
        board.canvas.showProperties();
        const QList<ImagePropertiesDialog *> windows = board.canvas.findChildren<ImagePropertiesDialog *>();
        QCOMPARE(windows.size(), 1);
        // The text is looked for among all the labels of the window, so the test does not depend
        // on the layout; the label must match as a whole, with the present size first and the
        // added size in brackets.
        QStringList texts;
        for (const QLabel *label : windows.front()->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("30 x 20 pixels (40 x 30 when added)")), qPrintable(texts.join('|')));
        qDeleteAll(windows);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code is included below,
// where the full class definition is already known.
TAVOLIX_TEST_MAIN(tst_Reload)
#include "tst_reload.moc"
