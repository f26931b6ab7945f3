// Reading another program's clipboard over the program's own X connection
// (under Xvfb, another process holding the clipboard): the bytes come whole,
// both when the owner hands them over at once and when it hands them over in
// pieces, on a worker thread as on this one; what is not offered, or more
// than the limit, comes as nothing, or cut at the limit when asked so. A picture pasted that way arrives with
// its levels, made on the worker.
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/trywait.h"
#include "clipboardholderprocess.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "imaging/mipchain.h"
#include "items/movableimageitem.h"
#include "transfer/selectionreader.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using TestSupport::deadline;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(17);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(rng.generate() & 0xff);
    return bytes;
}

} // namespace

class tst_SelectionReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatAnotherProgramHolds_data();
    void readsWhatAnotherProgramHolds();
    void pastedPictureComesWithItsLevels();
};

void tst_SelectionReader::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    // The program's own clipboard is not read this way.
    auto *mine = new QMimeData;
    mine->setText(QStringLiteral("mine"));
    QGuiApplication::clipboard()->setMimeData(mine);
    QVERIFY(!SelectionReader::available());
}

void tst_SelectionReader::readsWhatAnotherProgramHolds_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("onWorker");
    // The owner hands small data over at once, data beyond what one X
    // request carries (16 MiB here) in pieces.
    QTest::newRow("at once") << qsizetype(40000) << false;
    QTest::newRow("in pieces") << qsizetype(20 * 1024 * 1024 + 17) << false;
    QTest::newRow("in pieces, on a worker") << qsizetype(20 * 1024 * 1024 + 17) << true;
}

void tst_SelectionReader::readsWhatAnotherProgramHolds()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, onWorker);
    const QByteArray held = randomBytes(size);
    ClipboardHolderProcess holder;
    QVERIFY(holder.start(QStringLiteral("image/png"), held));
    const QString png = QStringLiteral("image/png");
    QByteArray read;
    if (onWorker) {
        QFuture<QByteArray> future = QtConcurrent::run([png] { return SelectionReader::read(png, 64 << 20); });
        QVERIFY(QTest::qWaitFor([&future] { return future.isFinished(); }, deadline(20000)));
        read = future.takeResult();
    } else {
        read = SelectionReader::read(png, 64 << 20);
    }
    QCOMPARE(read.size(), held.size());
    QVERIFY(read == held);
    // Not offered, or beyond the limit: nothing.
    QVERIFY(SelectionReader::read(QStringLiteral("image/jpeg"), 64 << 20).isEmpty());
    QVERIFY(SelectionReader::read(png, size - 1).isEmpty());
    // Or, when asked so, as much as the limit takes, and no more.
    SelectionReader::Session session;
    QByteArray first;
    bool cut = false;
    QCOMPARE(session.read(png, size / 2 + 1, first, true, &cut), SelectionReader::Outcome::Read);
    QVERIFY(cut);
    QVERIFY(first == held.left(size / 2 + 1));
    QStringList formats;
    QCOMPARE(session.formats(formats), SelectionReader::Outcome::Read);
    QVERIFY(formats.contains(png));
}

// A large picture another program holds: the paste reads and decodes it on a
// worker, and it arrives whole with its levels.
void tst_SelectionReader::pastedPictureComesWithItsLevels()
{
    QImage picture(2400, 2000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = 0xff000000u | quint32(x * 7 + y * 13);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG", 90));
    ClipboardHolderProcess holder;
    QVERIFY(holder.start(QStringLiteral("image/png"), png));

    ImageCanvas canvas;
    ClipboardOperations::pasteAt(canvas, QPointF(0, 0));
    MovableImageItem *pasted = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
            pasted = selected.size() == 1 ? pixelPicture(selected.front()) : nullptr;
            return pasted != nullptr;
        },
        deadline(20000)));
    QCOMPARE(pasted->tiers().displayImage, picture.convertToFormat(QImage::Format_RGBA8888));
    QCOMPARE(pasted->tiers().mipChain.size(), size_t(MipChain::lengthFor(picture.size())));
    QCOMPARE(pasted->tiers().mipChain.front().cacheKey(), pasted->tiers().displayImage.cacheKey());
}

TAVOLIX_TEST_MAIN(tst_SelectionReader)
#include "tst_selectionreader.moc"
