// Pictures copied in one window while its board is still being opened (the
// pill counting, the pictures not filled in yet) and pasted in another: the
// program runs twice as a user starts it, driven through the X server. What
// the second window pastes and saves is the first one's stored pictures,
// every one of them, and the picture the copy offers other programs shows
// them.
#include "common/deadline.h"
#include "common/programprocess.h"
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "items/movableimageitem.h"
#include "transfer/selectionreader.h"
#include "transfer/tvxfragment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QTemporaryDir>

using ProgramProcess::Program;

namespace {

// The settings and recovery files of the program processes live under a
// home of this test's own.
const bool homeSet = [] {
    static QTemporaryDir dir;
    qputenv("HOME", QFile::encodeName(dir.path()));
    return true;
}();

// Noise: a picture no encoder makes smaller by much, as a photo.
QImage noise(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, format == QByteArrayView("JPG") ? 85 : -1);
    return bytes;
}

struct Stored
{
    QImage pixels;
    QByteArray bytes;
};

// A board of the pictures (each kept as the given bytes), in a row.
bool writeBoard(const QString &path, const QList<Stored> &pictures, const QString &format)
{
    QGraphicsScene scene;
    double x = 0;
    for (const Stored &stored : pictures) {
        auto *item = new MovableImageItem(stored.pixels, QImage::Format_RGB32);
        item->setCachedImageData(stored.bytes, format);
        item->setPos(x, 0);
        x += stored.pixels.width() + 20;
        scene.addItem(item);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// The pictures a saved board holds, as its file keeps them.
QList<const MovableImageItem *> picturesIn(const QString &path, QGraphicsScene &scene)
{
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    QList<const MovableImageItem *> out;
    if (!TvxFormat::readBoard(path, target, {}))
        return out;
    for (QGraphicsItem *item : scene.items(Qt::AscendingOrder)) {
        if (const auto *picture = dynamic_cast<const MovableImageItem *>(item))
            out.append(picture);
    }
    return out;
}

// Whether the display's clipboard offers the format now.
bool offers(const QString &format)
{
    SelectionReader::Session session;
    QStringList formats;
    return session.formats(formats) == SelectionReader::Outcome::Read && formats.contains(format);
}

// Removes the file it names when it goes.
struct Hold
{
    explicit Hold(const QString &path)
        : path(path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    ~Hold() { QFile::remove(path); }
    QString path;
};

} // namespace

class tst_CopyWhileOpening final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pastedPicturesAreTheStoredOnes();
    void everyPictureIsCarried();

private:
    // Opens `board` in a window whose pictures are read but not decoded
    // (so never filled in), copies everything with Ctrl+A and Ctrl+C, and
    // pastes it into a second window on an empty board, which saves it with
    // Ctrl+S. The second window's board file, or empty on failure; the
    // picture the copy offered other programs in `offered`.
    QString copyWhileOpeningAndPasteElsewhere(const QString &board, QImage *offered = nullptr);

    QTemporaryDir dir;
};

void tst_CopyWhileOpening::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
    QVERIFY(QFile::exists(QStringLiteral(TAVOLIX_PROGRAM)));
    QVERIFY(dir.isValid());
}

QString tst_CopyWhileOpening::copyWhileOpeningAndPasteElsewhere(const QString &board, QImage *offered)
{
    const QString name = QFileInfo(board).fileName();
    const QString target = dir.filePath(QStringLiteral("pasted-into-") + name);
    QFile::remove(target);
    if (!writeBoard(target, {}, QStringLiteral("png")))
        return {};

    const Hold hold(dir.filePath(QStringLiteral("hold-decodes")));
    qputenv("TAVOLIX_HOLD_LOAD_DECODES", QFile::encodeName(hold.path));
    Program first;
    const bool started = first.start({board});
    qunsetenv("TAVOLIX_HOLD_LOAD_DECODES");
    if (!started || !first.shows(Program::boardTitle(name, false))) {
        qWarning("the first window did not show: %s", qPrintable(first.report()));
        return {};
    }
    // The window takes keys once the board's layout is in; its pictures stay
    // empty boxes while the hold lasts. The copied items come first, the
    // picture of them once it is drawn.
    const QString items = QLatin1String(TvxFragment::kMimeType);
    const QString png = QStringLiteral("image/png");
    if (!first.keysUntil(Program::boardTitle(name, false), {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")},
                         [&] { return offers(items); })
        || !ProgramProcess::waitFor([&] { return offers(png); }, 120000)) {
        qWarning("the copy never reached the clipboard: %s", qPrintable(first.report()));
        return {};
    }
    if (offered)
        *offered = QImage::fromData(SelectionReader::read(png, qint64(256) << 20, 30000));

    Program second;
    const QString targetName = QFileInfo(target).fileName();
    if (!second.start({target}) || !second.shows(Program::boardTitle(targetName, false))) {
        qWarning("the second window did not show: %s", qPrintable(second.report()));
        return {};
    }
    // Its empty board is in once its title shows: one Ctrl+V, which reads
    // the other window's copy and decodes it before it places anything.
    if (!second.keys(Program::boardTitle(targetName, false), {QStringLiteral("ctrl+v")})
        || !second.shows(Program::boardTitle(targetName, true), 120000)) {
        qWarning("the paste placed nothing: %s", qPrintable(second.report()));
        return {};
    }
    if (!second.keys(Program::boardTitle(targetName, true), {QStringLiteral("ctrl+s")})
        || !second.shows(Program::boardTitle(targetName, false))) {
        qWarning("the save did not end: %s", qPrintable(second.report()));
        return {};
    }
    return target;
}

// Ctrl+C on pictures the window has not filled in yet; the other window's
// paste, saved, holds each of them pixel for pixel, and the picture the
// copy offers other programs shows them, no transparent box in their place.
void tst_CopyWhileOpening::pastedPicturesAreTheStoredOnes()
{
    QList<Stored> stored;
    for (const QSize size : {QSize(400, 300), QSize(300, 200), QSize(200, 150)}) {
        const QImage pixels = noise(size, int(stored.size()));
        stored.append({pixels, encoded(pixels, "PNG")});
    }
    const QString board = dir.filePath(QStringLiteral("three.tvx"));
    QVERIFY(writeBoard(board, stored, QStringLiteral("png")));

    QImage offered;
    const QString saved = copyWhileOpeningAndPasteElsewhere(board, &offered);
    QVERIFY(!saved.isEmpty());

    // The offered picture: the three side by side, 20 apart, on nothing.
    QCOMPARE(offered.size(), QSize(400 + 20 + 300 + 20 + 200, 300));
    int x = 0;
    for (const Stored &picture : stored) {
        const QImage part =
            offered.copy(QRect(QPoint(x, 0), picture.pixels.size())).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(part, picture.pixels);
        x += picture.pixels.width() + 20;
    }

    QGraphicsScene scene;
    const QList<const MovableImageItem *> pasted = picturesIn(saved, scene);
    QCOMPARE(pasted.size(), stored.size());
    for (const Stored &picture : stored) {
        const auto same = std::find_if(pasted.cbegin(), pasted.cend(), [&](const MovableImageItem *item) {
            return item->tiers().sourceSize == picture.pixels.size();
        });
        QVERIFY(same != pasted.cend());
        QCOMPARE((*same)->tiers().cachedImageData, picture.bytes);
        QCOMPARE((*same)->tiers().displayImage.convertToFormat(QImage::Format_RGB32), picture.pixels);
    }
}

// Ctrl+A and Ctrl+C while a 6000 x 4000 picture and 200 small ones are still
// empty boxes: the other window pastes all 201, the large one with its
// stored bytes.
void tst_CopyWhileOpening::everyPictureIsCarried()
{
    QList<Stored> stored;
    const QImage large = noise(QSize(6000, 4000), 7);
    stored.append({large, encoded(large, "JPG")});
    for (int i = 0; i < 200; ++i) {
        const QImage small = noise(QSize(64, 48), 100 + i);
        stored.append({small, encoded(small, "JPG")});
    }
    const QString board = dir.filePath(QStringLiteral("many.tvx"));
    QVERIFY(writeBoard(board, stored, QStringLiteral("jpg")));

    const QString saved = copyWhileOpeningAndPasteElsewhere(board);
    QVERIFY(!saved.isEmpty());

    QGraphicsScene scene;
    const QList<const MovableImageItem *> pasted = picturesIn(saved, scene);
    QCOMPARE(pasted.size(), stored.size());
    int largeOnes = 0;
    for (const MovableImageItem *item : pasted) {
        QVERIFY(!item->tiers().cachedImageData.isEmpty());
        if (item->tiers().sourceSize == large.size()) {
            ++largeOnes;
            QCOMPARE(item->tiers().cachedImageData, stored.front().bytes);
        }
    }
    QCOMPARE(largeOnes, 1);
}

TAVOLIX_TEST_MAIN(tst_CopyWhileOpening)
#include "tst_copywhileopening.moc"
