#include "common/fixturefile.h"
#include "common/imagefixtures.h"
#include "common/poolblock.h"
#include "common/testmain.h"

#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "canvas/viewchrome.h"
#include "edit/importitemscommand.h"
#include "imaging/imagedatabase.h"
#include "imaging/imagedecoder.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cmath>

using namespace Fixtures;

namespace {

const QString kTooLargeHint = QStringLiteral("The image is too large - please reduce the size and try again");
const QString kAnimatedHint =
    QStringLiteral("Animated images this large aren't supported - the longest side is limited to 16384 pixels");

QImage solidImage(QColor colour)
{
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// The side of a square RGBA picture just over this machine's budget.
quint32 overBudgetSide()
{
    return quint32(std::ceil(std::sqrt(double(maxInRamSourceBytes()) / 4.0))) + 1;
}

QList<MovableImageItem *> boardItems(const ImageCanvas &canvas)
{
    QList<MovableImageItem *> out;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            out << board;
    }
    return out;
}

QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> out;
    for (const QString &path : paths)
        out << QUrl::fromLocalFile(path);
    return out;
}

bool hintShown(const ImageCanvas &canvas, const QString &text)
{
    return !canvas.chrome().toolHintLabel()->isHidden() && canvas.chrome().toolHintLabel()->text() == text;
}

} // namespace

class tst_Import : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_dir, name, bytes);
    }

    // A board with one picture and one recorded step, to show that a refused
    // import leaves everything as it was.
    MovableImageItem *seedBoard(ImageCanvas &canvas)
    {
        QImage image(40, 30, QImage::Format_RGBA8888);
        image.fill(Qt::blue);
        auto *item = new MovableImageItem(image);
        item->setPos(-300, -200);
        canvas.addItemToScene(item);
        canvas.pushUndo(new ImportItemsCommand(&canvas, {item}));
        return item;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void folderWalk()
    {
        QTemporaryDir root;
        QTemporaryDir outside;
        auto put = [](const QString &path, const QByteArray &bytes) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        const QByteArray png = encoded(pattern(8, 6), "png");
        put(root.filePath("a.png"), png);
        put(root.filePath("sub/b.JPG"), encoded(pattern(10, 4), "jpeg"));
        put(root.filePath("sub/deeper/c.bmp"), encoded(pattern(5, 5), "bmp"));
        put(root.filePath(".hidden.png"), png);
        put(root.filePath(".hiddendir/d.png"), png);
        put(root.filePath("sub/notes.txt"), "text in a folder is not taken");
        put(root.filePath("sub/e.xyz"), png);
        put(root.filePath("noext"), png);
        put(outside.filePath("linked/f.png"), png);
        QVERIFY(QFile::link(outside.filePath("linked"), root.filePath("sub/link")));

        ImageCanvas canvas;
        canvas.importPaths(urls({root.path()}), QPointF(100, 100));

        QStringList imported;
        for (MovableImageItem *item : boardItems(canvas))
            imported << QDir(root.path()).relativeFilePath(item->sourcePath);
        imported.sort();
        QCOMPARE(imported, QStringList({"a.png", "sub/b.JPG", "sub/deeper/c.bmp"}));
        QCOMPARE(canvas.undoStack()->count(), 1);
    }

    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("animated");
        QTest::addColumn<bool>("keepsBytes");

        const QImage p = pattern(24, 16);
        QTest::newRow("png") << "f.png" << encoded(p, "png") << QSize(24, 16) << false << true;
        QTest::newRow("jpg") << "f.jpg" << encoded(p, "jpeg") << QSize(24, 16) << false << true;
        QTest::newRow("jpeg") << "f.jpeg" << encoded(p, "jpeg") << QSize(24, 16) << false << true;
        QTest::newRow("jfif") << "f.JFIF" << encoded(p, "jpeg") << QSize(24, 16) << false << true;
        QTest::newRow("bmp") << "f.bmp" << encoded(p, "bmp") << QSize(24, 16) << false << true;
        QTest::newRow("gif still") << "f.gif" << gif(7, 5, 1) << QSize(7, 5) << false << true;
        QTest::newRow("gif animated") << "g.gif" << gif(7, 5, 3) << QSize(7, 5) << true << true;
        QTest::newRow("webp") << "f.webp" << encoded(p, "webp") << QSize(24, 16) << false << true;
        QTest::newRow("tif") << "f.tif" << encoded(p, "tiff") << QSize(24, 16) << false << true;
        QTest::newRow("tiff") << "f.tiff" << encoded(p, "tiff") << QSize(24, 16) << false << true;
        QTest::newRow("tga") << "f.tga" << tga(9, 4) << QSize(9, 4) << false << true;
        QTest::newRow("ico") << "f.ico" << encoded(pattern(16, 16), "ico") << QSize(16, 16) << false << true;
        QTest::newRow("avif still") << "f.avif" << avifGrey(QSize(12, 8), 1) << QSize(12, 8) << false << true;
        QTest::newRow("avif animated") << "g.avif" << avifGrey(QSize(12, 8), 3) << QSize(12, 8) << true << true;
        QTest::newRow("psd") << "f.psd" << psd(3, 2, 1, 0, QByteArray(18, '\x7f')) << QSize(3, 2) << false << true;
        QTest::newRow("hdr") << "f.hdr" << radiance(6, 3) << QSize(6, 3) << false << true;
        QTest::newRow("exr") << "f.exr" << exr(5, 4) << QSize(5, 4) << false << true;
        QTest::newRow("svg") << "f.svg" << svg("width=\"100\" height=\"50\"") << QSize(2048, 1024) << false << false;
        QTest::newRow("svgz") << "f.svgz" << gzipStored(svg("width=\"100\" height=\"50\"")) << QSize(2048, 1024)
                              << false << false;
    }

    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(bool, animated);
        QFETCH(bool, keepsBytes);
        const QString path = write(QStringLiteral("formats/") + name, bytes);

        ImageCanvas canvas;
        canvas.importPaths(urls({path}), QPointF(10, 20));
        const QList<MovableImageItem *> items = boardItems(canvas);
        QCOMPARE(items.size(), 1);
        MovableImageItem *item = items.front();
        QCOMPARE(item->tiers().sourceSize, size);
        QCOMPARE(item->isAnimated(), animated);
        QCOMPARE(item->sourcePath, path);
        QVERIFY(item->isSelected());
        // Centred on the drop point at the item's own scale.
        QVERIFY(qAbs(item->sceneBoundingRect().center().x() - 10) < 1e-6);
        QVERIFY(qAbs(item->sceneBoundingRect().center().y() - 20) < 1e-6);
        if (!animated)
            QCOMPARE(item->tiers().cachedImageData.isEmpty(), !keepsBytes);
        if (!animated && keepsBytes)
            QCOMPARE(item->tiers().cachedImageData, bytes);
        QCOMPARE(canvas.undoStack()->count(), 1);
        QCOMPARE(canvas.undoStack()->text(0), QStringLiteral("Import 1 image(s)"));
        if (animated)
            QVERIFY(static_cast<AnimatedImageItem *>(item)->rawGifData() == bytes);
    }

    // One board holding a picture of every format import takes: after a save
    // and a load each picture has its pixels back (no placeholder) and the
    // same size and colours.
    void everyFormatSurvivesSaveAndLoad()
    {
        QList<QUrl> files;
        const QString folder = QStringLiteral("roundtrip/");
        const QStringList names = {"f.png", "f.jpg",  "f.bmp",  "f.gif", "g.gif", "f.webp", "f.tif", "f.tga",
                                   "f.ico", "f.avif", "g.avif", "f.psd", "f.hdr", "f.exr",  "f.svg", "f.svgz"};
        const QImage p = pattern(24, 16);
        const QList<QByteArray> contents = {encoded(p, "png"),
                                            encoded(p, "jpeg"),
                                            encoded(p, "bmp"),
                                            gif(7, 5, 1),
                                            gif(7, 5, 3),
                                            encoded(p, "webp"),
                                            encoded(p, "tiff"),
                                            tga(9, 4),
                                            encoded(pattern(16, 16), "ico"),
                                            avifGrey(QSize(12, 8), 1),
                                            avifGrey(QSize(12, 8), 3),
                                            psd(3, 2, 1, 0, QByteArray(18, '\x7f')),
                                            radiance(6, 3),
                                            exr(5, 4),
                                            svg("width=\"100\" height=\"50\""),
                                            gzipStored(svg("width=\"100\" height=\"50\""))};
        for (int i = 0; i < names.size(); ++i)
            files << QUrl::fromLocalFile(write(folder + names[i], contents[i]));

        ImageCanvas canvas;
        canvas.importPaths(files, QPointF(0, 0));
        const QList<MovableImageItem *> imported = boardItems(canvas);
        QCOMPARE(imported.size(), names.size());
        const QString board = m_dir.filePath(QStringLiteral("every-format.tvx"));
        TvxFormat::SaveError error;
        QVERIFY2(TvxFormat::save(board, &canvas, {}, &error), qPrintable(error.message));

        ImageCanvas reopened;
        QVERIFY(TvxFormat::load(board, &reopened, {}));
        QHash<QUuid, MovableImageItem *> loaded;
        for (MovableImageItem *item : boardItems(reopened))
            loaded.insert(item->uuid, item);
        QCOMPARE(loaded.size(), imported.size());
        for (MovableImageItem *before : imported) {
            const QString name = QFileInfo(before->sourcePath).fileName();
            MovableImageItem *after = loaded.value(before->uuid);
            QVERIFY2(after, qPrintable(name));
            QCOMPARE(after->tiers().sourceSize, before->tiers().sourceSize);
            QCOMPARE(after->isAnimated(), before->isAnimated());
            // Large pictures come back reduced; the coarsest level is there
            // to read (made again where the view's thumbnail holds it).
            const auto pixels = [](MovableImageItem *item) {
                if (item->isAnimated())
                    return item->currentFrameImage();
                item->ensureMipChain();
                const int levels = int(item->tiers().mipChain.size());
                return levels == 0 ? QImage() : item->mipImage(levels - 1);
            };
            const QImage was = pixels(before);
            const QImage now = pixels(after);
            QVERIFY2(!now.isNull(), qPrintable(name + QStringLiteral(" came back without pixels")));
            QCOMPARE(now.size(), was.size());
            // An animation's frame depends on the time it is looked at.
            const QPoint centre(was.width() / 2, was.height() / 2);
            if (!before->isAnimated())
                QCOMPARE(now.pixelColor(centre), was.pixelColor(centre));
        }
    }

    void svgSizes()
    {
        ImageCanvas canvas;
        const QString sized = write("svg/sized.svg", svg("width=\"100\" height=\"50\""));
        const QString viewBox = write("svg/viewbox.svg", svg("viewBox=\"0 0 30 60\""));
        // Qt takes the content's bounds when there is no size: only an empty
        // drawing has no size at all.
        const QString bare = write("svg/bare.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        canvas.importRoad().addImageFile(sized, QPointF());
        canvas.importRoad().addImageFile(viewBox, QPointF());
        canvas.importRoad().addImageFile(bare, QPointF());
        QHash<QString, MovableImageItem *> byPath;
        for (MovableImageItem *item : boardItems(canvas))
            byPath.insert(item->sourcePath, item);
        QCOMPARE(byPath.value(sized)->tiers().sourceSize, QSize(2048, 1024));
        QCOMPARE(byPath.value(sized)->scale(), 0.048828125);
        QCOMPARE(byPath.value(viewBox)->tiers().sourceSize, QSize(1024, 2048));
        QCOMPARE(byPath.value(viewBox)->scale(), 60.0 / 2048.0);
        // No size at all: a square raster at the drawing's own scale.
        QCOMPARE(byPath.value(bare)->tiers().sourceSize, QSize(2048, 2048));
        QCOMPARE(byPath.value(bare)->scale(), 1.0);
    }

    void svgDrawsNoOutsideFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QColor>("centre");

        const QString green = write("outside/green.png", encoded(solidImage(Qt::green), "png"));
        const QString css = write("outside/red.css", "rect { fill: #ff0000; }");
        const QByteArray open =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"10\" height=\"10\">";
        auto image = [&](const QByteArray &href) -> QByteArray {
            return open + "<image xlink:href=\"" + href + "\" width=\"10\" height=\"10\"/></svg>";
        };
        const QColor none(0, 0, 0, 0);
        QTest::newRow("absolute path") << "abs.svg" << image(QFile::encodeName(green)) << none;
        QTest::newRow("path beside the drawing") << "outside/rel.svg" << image("green.png") << none;
        QTest::newRow("compressed") << "abs.svgz" << gzipStored(image(QFile::encodeName(green))) << none;
        QTest::newRow("style sheet from a file")
            << "css.svg"
            << QByteArray("<?xml-stylesheet type=\"text/css\" href=\"" + QFile::encodeName(css) + "\"?>" + open
                          + "<rect width=\"10\" height=\"10\"/></svg>")
            << QColor(Qt::black);
        // What the drawing carries itself still shows.
        QTest::newRow("embedded picture")
            << "data.svg" << image("data:image/png;base64," + encoded(solidImage(Qt::green), "png").toBase64())
            << QColor(Qt::green);
    }

    void svgDrawsNoOutsideFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QColor, centre);
        ImageCanvas canvas;
        canvas.importRoad().addImageFile(write(name, bytes), QPointF());
        const QList<MovableImageItem *> items = boardItems(canvas);
        QCOMPARE(items.size(), 1);
        const QImage &pixels = items.front()->tiers().displayImage;
        QCOMPARE(pixels.size(), QSize(2048, 2048));
        QCOMPARE(pixels.pixelColor(1024, 1024), centre);
    }

    void hostileFilesRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hint"); // empty: refused with a toast naming the file

        const quint32 side = overBudgetSide();
        const QByteArray png = encoded(pattern(64, 64), "png");
        const QByteArray jpg = encoded(pattern(64, 64), "jpeg");
        QTest::newRow("png truncated") << "t.png" << png.left(60) << QString();
        QTest::newRow("png over budget") << "big.png" << pngHeaderOnly(side, side) << kTooLargeHint;
        // Its pixels would fit; its grey decode and the converted copy do not.
        const quint32 greySide = greyOverBudgetSide(maxInRamSourceBytes());
        QTest::newRow("grey png over budget while decoding")
            << "grey.png" << pngHeaderOnly(greySide, greySide, 8, 0) << kTooLargeHint;
        QTest::newRow("png absurd") << "absurd.png" << pngHeaderOnly(0x7fffffff, 0x7fffffff) << QString();
        QTest::newRow("jpeg truncated") << "t.jpg" << jpg.left(20) << QString();
        QTest::newRow("not a picture") << "n.webp" << QByteArray("plain text, not a picture") << QString();
        QTest::newRow("empty tiff") << "e.tif" << QByteArray() << QString();
        QTest::newRow("psd truncated") << "t.psd" << psd(4, 4, 1, 0, QByteArray(10, '\1')) << QString();
        QTest::newRow("psd wrong version") << "v.psd" << psd(2, 2, 3, 0, QByteArray(12, '\1')) << QString();
        QTest::newRow("psd absurd size") << "a.psd" << psd(300000, 300000) << QString();
        // The largest PSD is over the budget only on machines with less than 19 GiB.
        QTest::newRow("psd largest") << "b.psd" << psd(30000, 30000)
                                     << (imageWithinRamBudget(QSize(30000, 30000), 1) ? QString() : kTooLargeHint);
        {
            // Row table claims more PackBits bytes than the file holds.
            QByteArray data;
            for (int i = 0; i < 3 * 2; ++i)
                put16be(data, 0x7fff);
            data.append("\x01\x01\x01", 3);
            QTest::newRow("psd packbits overrun") << "p.psd" << psd(2, 2, 1, 1, data) << QString();
        }
        QTest::newRow("hdr truncated") << "t.hdr" << radiance(8, 8).left(60) << QString();
        QTest::newRow("hdr header only") << "h.hdr" << radiance(8, 8, false) << QString();
        QTest::newRow("hdr absurd size") << "a.hdr" << radiance(16777216, 16777216, false) << kTooLargeHint;
        const QByteArray goodExr = exr(8, 8);
        QByteArray badVersion = goodExr;
        badVersion[4] = char(9);
        QTest::newRow("exr wrong version") << "v.exr" << badVersion << QString();
        QTest::newRow("exr truncated") << "t.exr" << goodExr.left(goodExr.size() / 2) << QString();
        const QByteArray goodAvif = avifGrey(QSize(16, 16), 1);
        QTest::newRow("avif truncated") << "t.avif" << goodAvif.left(goodAvif.size() / 2) << QString();
        QTest::newRow("avif garbage") << "g.avif" << QByteArray(300, '\x11') << QString();
        QTest::newRow("svg broken") << "b.svg" << QByteArray("<svg><rect") << QString();
        QTest::newRow("gif over side limit") << "w.gif" << gif(16385, 100, 2) << kAnimatedHint;
    }

    void hostileFilesRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hint);
        const QString path = write(QStringLiteral("hostile/") + name, bytes);

        ImageCanvas canvas;
        MovableImageItem *existing = seedBoard(canvas);
        const QPointF existingPos = existing->pos();
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        if (hint.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));
        canvas.importPaths(urls({path}), QPointF(50, 50));

        QCOMPARE(boardItems(canvas), QList<MovableImageItem *>{existing});
        QCOMPARE(existing->pos(), existingPos);
        QCOMPARE(canvas.undoStack()->count(), 1);
        if (!hint.isEmpty()) {
            QVERIFY(hintShown(canvas, hint));
            QCOMPARE(toasts.size(), 0);
        } else {
            QVERIFY(canvas.chrome().toolHintLabel()->isHidden());
            QCOMPARE(toasts.size(), 1);
            QVERIFY2(toasts.front().front().toString().startsWith(QStringLiteral("Could not import %1: ").arg(name)),
                     qPrintable(toasts.front().front().toString()));
        }
    }

    // A JPEG cut short decodes with its missing part grey: a header alone is
    // refused, a picture cut in its data is imported and the user told it is
    // incomplete. The same holds when several files are decoded ahead.
    void brokenJpegs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("imported");
        QTest::addColumn<QString>("notice");
        const QByteArray jpg = encoded(pattern(64, 48), "jpeg");
        QTest::newRow("whole") << jpg << true << QString();
        QTest::newRow("header only") << jpegUpToFirstScan(jpg, false) << false
                                     << "Could not import p.jpg: the file holds no picture data.";
        QTest::newRow("scan header only")
            << jpegUpToFirstScan(jpg, true) << false << "Could not import p.jpg: the file holds no picture data.";
        QTest::newRow("cut in its data") << jpg.left(jpg.size() * 2 / 3) << true
                                         << "p.jpg is incomplete: the file ends before its picture does.";
    }
    void brokenJpegs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, imported);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        const QString path = TestSupport::writeFixture(dir, QStringLiteral("p.jpg"), bytes);
        const QString other =
            TestSupport::writeFixture(dir, QStringLiteral("other.png"), encoded(pattern(8, 8), "png"));
        for (int files : {1, 2}) {
            ImageCanvas canvas;
            QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
            canvas.importPaths(files == 1 ? urls({path}) : urls({path, other}), QPointF());
            QCOMPARE(boardItems(canvas).size(), (imported ? 1 : 0) + files - 1);
            QCOMPARE(toasts.size(), notice.isEmpty() ? 0 : 1);
            if (!notice.isEmpty()) {
                const QString told = toasts.front().front().toString();
                if (files == 1)
                    QCOMPARE(told, notice);
                else
                    QVERIFY2(told.contains(QLatin1String("p.jpg")), qPrintable(told));
            }
        }
    }

    // Whatever an import leaves out is said, once for the whole import.
    void refusalsAreSummedUp()
    {
        QTemporaryDir dir;
        const QString good = TestSupport::writeFixture(dir, QStringLiteral("good.png"), encoded(pattern(8, 8), "png"));
        const QString broken = TestSupport::writeFixture(dir, QStringLiteral("broken.png"), "not a png");
        const QString doc = TestSupport::writeFixture(dir, QStringLiteral("notes.docx"), "words");
        const QString board = TestSupport::writeFixture(dir, QStringLiteral("b.tvx"), "board");
        const QString empty = TestSupport::writeFixture(dir, QStringLiteral("empty/readme.txt"), "hi");
        const QString missing = dir.filePath(QStringLiteral("gone.jpg"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import ")));

        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.importPaths(urls({good, broken, doc, board, QFileInfo(empty).absolutePath(), missing}), QPointF());
        QCOMPARE(boardItems(canvas).size(), 1);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.front().front().toString(),
                 QStringLiteral("Could not import 5 file(s): notes.docx (not a picture or text file); "
                                "b.tvx (a board: open it with File ▸ Open); empty (the folder holds no pictures); "
                                "broken.png (not a picture that can be read) and 1 more."));
    }

    void overBudgetSkippedInMultiImport()
    {
        const quint32 side = overBudgetSide();
        const QString a = write("budget/a.png", encoded(pattern(20, 10), "png"));
        const QString big = write("budget/big.png", pngHeaderOnly(side, side));
        const QString b = write("budget/b.png", encoded(pattern(10, 20), "png"));
        ImageCanvas canvas;
        canvas.importPaths(urls({a, big, b}), QPointF());
        QCOMPARE(boardItems(canvas).size(), 2);
        QVERIFY(hintShown(canvas, kTooLargeHint));
        QCOMPARE(canvas.undoStack()->count(), 1);
        QCOMPARE(canvas.undoStack()->text(0), QStringLiteral("Import 2 image(s)"));
    }

    // A large picture decodes on a worker thread: the event loop runs (the
    // window draws, Cancel works) before the picture is on the board. Also
    // one too wide to be kept reduced, which decodes in full there.
    void largeSinglePictureDecodesWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("kept reduced") << QSize(4300, 4300);
        QTest::newRow("too wide to reduce") << QSize(17000, 1100);
    }
    void largeSinglePictureDecodesWhileTheWindowGoesOn()
    {
        QFETCH(QSize, size);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkYellow);
        const QString path = write("large/big.png", encoded(picture, "png"));
        ImageCanvas canvas;
        int itemsWhenEventsRan = -1;
        QTimer::singleShot(0, &canvas, [&] { itemsWhenEventsRan = int(boardItems(canvas).size()); });
        canvas.importPaths(urls({path}), QPointF(50, 50));
        QCOMPARE(itemsWhenEventsRan, 0);
        const QList<MovableImageItem *> items = boardItems(canvas);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.front()->tiers().sourceSize, size);
        QCOMPARE(items.front()->sourcePath, path);
        QCOMPARE(canvas.undoStack()->count(), 1);
        const QPointF centre = items.front()->sceneBoundingRect().center();
        QVERIFY(std::abs(centre.x() - 50) < 1 && std::abs(centre.y() - 50) < 1);
    }

    // An animation's frames decode on a worker while the window goes on,
    // alone or first of several files.
    void longAnimationDecodesWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<bool>("withPicture");
        QTest::newRow("alone") << false;
        QTest::newRow("first of two files") << true;
    }
    void longAnimationDecodesWhileTheWindowGoesOn()
    {
        QFETCH(bool, withPicture);
        QStringList paths{write("longanim/long.gif", gif(800, 800, 30))};
        if (withPicture)
            paths << write("longanim/still.png", encoded(pattern(20, 10), "png"));
        ImageCanvas canvas;
        int itemsWhenEventsRan = -1;
        QTimer::singleShot(0, &canvas, [&] { itemsWhenEventsRan = int(boardItems(canvas).size()); });
        canvas.importPaths(urls(paths), QPointF(50, 50));
        QCOMPARE(itemsWhenEventsRan, 0);
        QCOMPARE(boardItems(canvas).size(), paths.size());
        AnimatedImageItem *animation = nullptr;
        for (MovableImageItem *item : boardItems(canvas)) {
            if (auto *found = dynamic_cast<AnimatedImageItem *>(item))
                animation = found;
        }
        QVERIFY(animation);
        QCOMPARE(animation->frameImages().size(), 30);
        QCOMPARE(animation->tiers().sourceSize, QSize(800, 800));
        QCOMPARE(animation->sourcePath, paths.front());
        QVERIFY(animation->isPlaying());
        QCOMPARE(canvas.undoStack()->count(), 1);
        canvas.undoStack()->undo();
        QVERIFY(boardItems(canvas).isEmpty());
    }

    void animationLimits()
    {
        ImageCanvas canvas;
        // The side limit holds even for animations that fit the budget.
        canvas.importRoad().addImageFile(write("anim/edge.gif", gif(16384, 100, 2)), QPointF());
        QCOMPARE(boardItems(canvas).size(), 1);
        QCOMPARE(boardItems(canvas).front()->tiers().sourceSize, QSize(16384, 100));
        QVERIFY(canvas.chrome().toolHintLabel()->isHidden());
        QVERIFY(!canvas.importRoad().isAnimatedImportWithinLimits(QSize(16385, 100), 2));
        QVERIFY(hintShown(canvas, kAnimatedHint));

        // Every frame counts against the budget.
        const qint64 budget = maxInRamSourceBytes();
        const int side = 4000;
        const int frames = int(budget / (qint64(side) * side * 4)) + 1;
        canvas.hideToolHint();
        QVERIFY(canvas.importRoad().isAnimatedImportWithinLimits(QSize(side, side), frames - 1));
        QVERIFY(!canvas.importRoad().isAnimatedImportWithinLimits(QSize(side, side), frames));
        QVERIFY(hintShown(canvas, kTooLargeHint));
        QVERIFY(ImageCanvas::imageWithinRamBudget(QSize(-1, -1), 1));
        QVERIFY(ImageCanvas::imageWithinRamBudget(QSize(side, side), 0));
    }

    void manyFilesOneStepAroundDropPoint()
    {
        QStringList paths;
        const QList<QSize> sizes = {{120, 80}, {60, 60}, {200, 40}, {30, 90}, {75, 75}};
        for (int i = 0; i < sizes.size(); ++i)
            paths << write(QStringLiteral("many/p%1.png").arg(i),
                           encoded(pattern(sizes[i].width(), sizes[i].height()), "png"));
        ImageCanvas canvas;
        MovableImageItem *existing = seedBoard(canvas);
        existing->setSelected(true);
        const QPointF drop(1234.5, -321.0);
        canvas.importPaths(urls(paths), drop);

        QList<MovableImageItem *> created = boardItems(canvas);
        created.removeAll(existing);
        QCOMPARE(created.size(), 5);
        QCOMPARE(canvas.undoStack()->count(), 2);
        QCOMPARE(canvas.undoStack()->text(1), QStringLiteral("Import 5 image(s)"));
        QVERIFY(!existing->isSelected());
        QRectF block;
        for (MovableImageItem *item : created) {
            QVERIFY(item->isSelected());
            for (MovableImageItem *other : created) {
                if (other != item)
                    QVERIFY(!item->sceneBoundingRect().intersects(other->sceneBoundingRect()));
            }
            block = block.isNull() ? item->sceneBoundingRect() : block.united(item->sceneBoundingRect());
        }
        QVERIFY(qAbs(block.center().x() - drop.x()) < 1e-6);
        QVERIFY(qAbs(block.center().y() - drop.y()) < 1e-6);
        QVERIFY(canvas.progressOverlay()->isHidden());

        // One undo takes the whole block away, one redo brings it back in place.
        QHash<MovableImageItem *, QPointF> positions;
        for (MovableImageItem *item : created)
            positions.insert(item, item->pos());
        canvas.performUndo();
        QCOMPARE(boardItems(canvas), QList<MovableImageItem *>{existing});
        canvas.performRedo();
        QCOMPARE(boardItems(canvas).size(), 6);
        for (MovableImageItem *item : created)
            QCOMPARE(item->pos(), positions.value(item));
    }

    // The progress says what is read, and its bar follows the frames of a
    // long animation as they decode instead of sitting at 0 % until the
    // end; in a batch it names each file with its place.
    void progressSaysWhatIsReadAndMoves_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<bool>("moves"); // within one file
        QTest::newRow("one long animation") << QStringList{"long.gif"} << QStringList{"Reading long.gif…"} << true;
        QTest::newRow("a batch") << QStringList{"p0.png", "p1.png", "p2.png"}
                                 << QStringList{"Reading p0.png (1 of 3)…", "Reading p1.png (2 of 3)…",
                                                "Reading p2.png (3 of 3)…"}
                                 << false;
    }
    void progressSaysWhatIsReadAndMoves()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, captions);
        QFETCH(bool, moves);
        QStringList paths;
        for (const QString &name : names) {
            paths << write(QStringLiteral("progress/") + name,
                           name.endsWith(QLatin1String(".gif")) ? gif(64, 64, 40) : encoded(pattern(16, 16), "png"));
        }
        ImageCanvas canvas;
        ProgressOverlay *overlay = canvas.progressOverlay();
        QList<int> values;
        QStringList shownCaptions;
        connect(overlay->bar, &QProgressBar::valueChanged, this, [&](int value) {
            if (!overlay->isVisibleTo(&canvas))
                return;
            values << value;
            const QString caption = overlay->label->isVisibleTo(overlay) ? overlay->label->text() : QString();
            if (shownCaptions.isEmpty() || shownCaptions.back() != caption)
                shownCaptions << caption;
        });
        if (moves) {
            // The frames wait until the import waits for them, so every
            // report of their progress comes while it does.
            TestSupport::PoolBlock block(ImageDecoder::reducedDecodePool());
            QTimer::singleShot(0, this, [&block] { block.release(); });
            canvas.importPaths(urls(paths), QPointF(0, 0));
        } else {
            canvas.importPaths(urls(paths), QPointF(0, 0));
        }
        QCOMPARE(boardItems(canvas).size(), names.size());
        QVERIFY(overlay->isHidden());
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.back(), overlay->bar->maximum());
        QCOMPARE(shownCaptions, captions);
        if (moves) {
            const auto between = std::count_if(values.cbegin(), values.cend(),
                                               [&](int v) { return v > 0 && v < overlay->bar->maximum(); });
            QVERIFY2(between >= 10, qPrintable(QString::number(between)));
            QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
        }
    }

    void escapeKeepsWhatWasCreated()
    {
        QStringList paths;
        for (int i = 0; i < 6; ++i)
            paths << write(QStringLiteral("cancel/p%1.png").arg(i), encoded(pattern(16, 16), "png"));
        ImageCanvas canvas;
        // Delivered at the first event pass, after the first file.
        QCoreApplication::postEvent(canvas.progressOverlay(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        canvas.importPaths(urls(paths), QPointF(5, 5));
        QCOMPARE(boardItems(canvas).size(), 1);
        QCOMPARE(canvas.undoStack()->count(), 1);
        QVERIFY(boardItems(canvas).front()->isSelected());
        QVERIFY(canvas.progressOverlay()->isHidden());
        QVERIFY(!canvas.progressOverlay()->label->isHidden());
    }

    void reducedDecoding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        const QImage big = pattern(3000, 2000);
        QTest::newRow("jpeg") << "r.jpg" << encoded(big, "jpeg") << "jpg";
        QTest::newRow("png") << "r.png" << encoded(big, "png") << "png";
    }

    void reducedDecoding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        const QString path = write(QStringLiteral("reduced/") + name, bytes);

        ImageCanvas canvas;
        canvas.sourceCache()->setActive(true);
        const int maxDim = canvas.sourceCache()->bornColdMaxDim();
        QVERIFY(maxDim > 0 && maxDim < 3000);
        canvas.importRoad().addImageFile(path, QPointF());
        QCOMPARE(boardItems(canvas).size(), 1);
        MovableImageItem *item = boardItems(canvas).front();
        QCOMPARE(item->tiers().sourceSize, QSize(3000, 2000));
        QVERIFY(item->tiers().cold);
        QVERIFY(item->tiers().displayImage.isNull());
        // The floor is the finest level whose longer side fits the limit.
        const int floor = SourceCache::floorLevelForSize(QSize(3000, 2000), maxDim);
        QCOMPARE(item->tiers().coldLevels, floor);
        // Read the chain directly: the level accessors would restore detail.
        QCOMPARE(int(item->tiers().mipChain.size()), MovableImageItem::mipChainLengthFor(QSize(3000, 2000)));
        const QImage kept = item->tiers().mipChain[size_t(floor)];
        QVERIFY(!kept.isNull());
        QVERIFY(std::max(kept.width(), kept.height()) <= maxDim);
        QVERIFY(std::max(kept.width(), kept.height()) * 2 > maxDim);
        for (int level = 0; level < floor; ++level)
            QVERIFY(item->tiers().mipChain[size_t(level)].isNull());
        QCOMPARE(item->tiers().cachedImageData, bytes);
        QCOMPARE(item->tiers().cachedImageFormat, format);
        QVERIFY(item->tiers().exifOrientation);
        QCOMPARE(item->sourcePath, path);

        // Off: the same file comes in at full size, still with its bytes.
        ImageCanvas full;
        full.sourceCache()->setActive(false);
        QCOMPARE(full.sourceCache()->bornColdMaxDim(), 0);
        full.importRoad().addImageFile(path, QPointF());
        MovableImageItem *whole = boardItems(full).front();
        QVERIFY(!whole->tiers().cold);
        QCOMPARE(whole->tiers().displayImage.size(), QSize(3000, 2000));
        QCOMPARE(whole->tiers().cachedImageData, bytes);
    }

    void multiFileMixedRoads()
    {
        // Reduced pictures are decoded ahead on worker threads; the other
        // roads (animations, our own readers, refusals) must keep their order
        // and their checks among them.
        const QByteArray jpg = encoded(pattern(3000, 2000), "jpeg");
        const QStringList paths = {
            write("mixed/1.jpg", jpg),
            write("mixed/2.gif", gif(7, 5, 3)),
            write("mixed/3.psd", psd(3, 2, 1, 0, QByteArray(18, '\x7f'))),
            write("mixed/4.png", pngHeaderOnly(overBudgetSide(), overBudgetSide())),
            write("mixed/5.png", encoded(pattern(20, 10), "png")),
            write("mixed/6.jpg", jpg),
        };
        ImageCanvas canvas;
        canvas.sourceCache()->setActive(true);
        QVERIFY(canvas.sourceCache()->bornColdMaxDim() > 0);
        canvas.importPaths(urls(paths), QPointF());

        QHash<QString, MovableImageItem *> byPath;
        for (MovableImageItem *item : boardItems(canvas))
            byPath.insert(QFileInfo(item->sourcePath).fileName(), item);
        QCOMPARE(byPath.size(), 5);
        QVERIFY(!byPath.contains("4.png"));
        QVERIFY(hintShown(canvas, kTooLargeHint));
        for (const char *name : {"1.jpg", "6.jpg"}) {
            MovableImageItem *item = byPath.value(name);
            QVERIFY(item->tiers().cold);
            QCOMPARE(item->tiers().sourceSize, QSize(3000, 2000));
            QCOMPARE(item->tiers().cachedImageData, jpg);
        }
        QVERIFY(byPath.value("2.gif")->isAnimated());
        QCOMPARE(byPath.value("3.psd")->tiers().sourceSize, QSize(3, 2));
        QVERIFY(!byPath.value("5.png")->tiers().cold);
        const auto *step = dynamic_cast<const ImportItemsCommand *>(canvas.undoStack()->command(0));
        QVERIFY(step);
        // Creation order is the order of the files.
        QStringList order;
        for (MovableImageItem *item : step->importedItems())
            order << QFileInfo(item->sourcePath).fileName();
        QCOMPARE(order, QStringList({"1.jpg", "2.gif", "3.psd", "5.png", "6.jpg"}));
    }

    void metadataRecordedAndCleared()
    {
        const QString path = write("meta/m.png", encoded(pattern(30, 20), "png"));
        ImageCanvas canvas;
        canvas.importRoad().addImageFile(path, QPointF());
        MovableImageItem *item = boardItems(canvas).front();
        const QString key = item->uuid.toString(QUuid::WithoutBraces);
        const auto record = canvas.imageDatabase().getImage(key);
        QVERIFY(record.has_value());
        QCOMPARE(record->source_path, path);
        canvas.clearCanvas();
        QVERIFY(!canvas.imageDatabase().getImage(key).has_value());
    }

    void textFiles()
    {
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        const QString utf8 = write("text/a.txt", "first\r\nline two\rthree\n\n");
        const QString latin = write("text/b.md", QByteArray("caf\xe9 au lait"));
        const QString utf16 = write("text/c.log", QByteArray("\xff\xfeh\0i\0", 6));
        const QString breaks = write("text/d.txt", "\n\r\n");
        const QString exact = write("text/e.txt", QByteArray(1048576, 'x'));
        const QString over = write("text/f.txt", QByteArray(1048577, 'x'));
        canvas.importPaths(urls({utf8, latin, utf16, breaks, exact, over}), QPointF(0, 0));

        // The file that holds only line breaks is left out too: one notice
        // tells both.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.front().front().toString(),
                 QStringLiteral("Could not import 2 file(s): d.txt (the file holds no text); "
                                "f.txt (unreadable, or over 1 MB)."));
        QHash<QString, MovableTextItem *> byPath;
        for (MovableImageItem *item : boardItems(canvas))
            byPath.insert(item->sourcePath, dynamic_cast<MovableTextItem *>(item));
        QCOMPARE(byPath.size(), 4);
        QCOMPARE(byPath.value(utf8)->plainText(), QStringLiteral("first\nline two\nthree"));
        QCOMPARE(byPath.value(latin)->plainText(), QStringLiteral("caf\u00e9 au lait"));
        QCOMPARE(byPath.value(utf16)->plainText(), QStringLiteral("hi"));
        QCOMPARE(byPath.value(exact)->plainText().size(), 1048576);
        QCOMPARE(canvas.undoStack()->count(), 1);
        for (MovableTextItem *text : byPath)
            QVERIFY(text->isSelected());
        canvas.performUndo();
        QVERIFY(boardItems(canvas).isEmpty());

        // Alone, the text file too large to read gets its own notice.
        toasts.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not import f.txt")));
        canvas.importPaths(urls({over}), QPointF(0, 0));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.front().front().toString(),
                 QStringLiteral("Could not read f.txt (text files over 1 MB are skipped)"));
    }

    // File > Import takes a whole folder: selected in the list, it is
    // imported with the button rather than opened.
    void folderFromTheImportDialog()
    {
        QTemporaryDir root;
        TestSupport::writeFixture(root, QStringLiteral("refs/a.png"), encoded(pattern(8, 6), "png"));
        TestSupport::writeFixture(root, QStringLiteral("refs/deeper/b.jpg"), encoded(pattern(6, 6), "jpeg"));
        QSettings().setValue(QStringLiteral("lastImportDir"), root.path());
        ImageCanvas canvas;
        canvas.resize(400, 300);
        QString buttonText;
        int ticks = 0;
        bool clicked = false;
        auto *timer = new QTimer(&canvas);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, timer, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++ticks;
            if (clicked) { // still open: the folder was only entered
                if (ticks > 40)
                    dialog->reject();
                return;
            }
            auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QPushButton *button = box ? box->button(QDialogButtonBox::Open) : nullptr;
            if (!button)
                return;
            dialog->selectFile(root.filePath(QStringLiteral("refs")));
            QCoreApplication::processEvents();
            if (button->text() != QLatin1String("Import") && ticks < 20)
                return; // relabelled after the selection settles
            buttonText = button->text();
            clicked = true;
            ticks = 0;
            QTest::mouseClick(button, Qt::LeftButton);
        });
        timer->start();
        canvas.importImages();
        QCOMPARE(buttonText, QStringLiteral("Import"));
        QStringList sources;
        for (MovableImageItem *item : boardItems(canvas))
            sources << QFileInfo(item->sourcePath).fileName();
        sources.sort();
        QCOMPARE(sources, QStringList({"a.png", "b.jpg"}));
        QCOMPARE(canvas.undoStack()->count(), 1);
        QCOMPARE(QSettings().value(QStringLiteral("lastImportDir")).toString(), root.path());
    }

    void lockedCanvasImportsNothing()
    {
        const QString path = write("locked/l.png", encoded(pattern(8, 8), "png"));
        ImageCanvas canvas;
        canvas.toggleCanvasLockAction();
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.importPaths(urls({path, path}), QPointF());
        QVERIFY(boardItems(canvas).isEmpty());
        QCOMPARE(canvas.undoStack()->count(), 0);
        QCOMPARE(toasts.size(), 1);
    }

    void importedTitleFollowsItsParent()
    {
        ImageCanvas canvas;
        MovableImageItem *picture = seedBoard(canvas);
        auto *title = new MovableTextItem(QStringLiteral("label"));
        title->setPos(picture->pos() + QPointF(7, 55));
        canvas.addItemToScene(title);
        title->setTitleParent(picture);
        const QPointF offset = title->titleOffset();
        canvas.pushUndo(new ImportItemsCommand(&canvas, {title}));

        canvas.performUndo();
        QVERIFY(!title->scene());
        QVERIFY(!title->isTitle());
        QVERIFY(picture->titleItems.empty());
        canvas.performRedo();
        QVERIFY(title->scene());
        QCOMPARE(title->titleParent(), picture);
        QVERIFY(qAbs(title->titleOffset().x() - offset.x()) < 1e-9);
        QVERIFY(qAbs(title->titleOffset().y() - offset.y()) < 1e-9);
        QCOMPARE(title->pos(), picture->pos() + QPointF(7, 55));
    }
};

TAVOLIX_TEST_MAIN(tst_Import)
#include "tst_import.moc"
