// Image export: which pictures, which names and formats, what happens to
// files that exist already, that no name from a board record can make a
// file land outside the chosen folder, why a file could not be written, and
// what an export killed half way leaves behind.
#include "common/testmain.h"

#include "app/exportdirectorydialog.h"
#include "canvas/imagecanvas.h"
#include "common/boardfixtures.h"
#include "common/crashchild.h"
#include "common/deadline.h"
#include "imaging/imageexport.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QImageWriter>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace ImageExport;

namespace {

QImage solid(QColor colour, QSize size = QSize(4, 4))
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// A quality of -1 leaves the choice to the format's default.
QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Pixels that hardly compress, so that their files have a foreseeable size.
QImage noise(int side, bool transparent)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    // Seeded with the side length, so the same call gives the same pixels each time, and a file
    // made from them does not change its size from run to run.
    QRandomGenerator random(side);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        // RGBA8888 keeps alpha as the last of its four bytes, which is the top one of a
        // little-endian quint32. The mask sets it to 255 for an opaque pixel; without the mask the
        // alpha is random like the colours.
        for (int x = 0; x < side; ++x)
            line[x] = random.generate() | (transparent ? 0u : 0xff000000u);
    }
    return image;
}

// No file this process writes may grow past `bytes` while it lives: a write
// beyond fails as on a full disk (EFBIG instead of ENOSPC), for root too.
class FileSizeLimit
{
public:
    // With SIGXFSZ ignored, a write past the limit returns an error, while the default action
    // would end the process. Only the soft limit is lowered and the hard one is kept, so the
    // destructor can raise it again without special rights.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {bytes, old.rlim_max};
        // A refused limit is remembered here, so that the caller can skip its test instead of
        // running it without a limit.
        active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is lifted before the old handler returns, so no write meets the limit with the
    // default action in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    }
    // A copy would restore limit and handler a second time, perhaps while another object still
    // needs them as they are.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isActive() const { return active; }

private:
    rlimit old = {};
    sighandler_t oldHandler = SIG_DFL;
    bool active = false;
};

// Runs an export with no file allowed past `bytes` (a full disk); false,
// with nothing run, where the limit cannot be set.
bool exportWithin(rlim_t bytes, ExportResult &result, const std::function<ExportResult()> &run)
{
    // The limit holds until this function returns. It covers the export but not the checks after
    // it, whose own output may go to a file too.
    FileSizeLimit limit(bytes);
    if (!limit.isActive())
        return false;
    result = run();
    return true;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
// The callers compare with contents that are not empty, which tells a missing file from the right
// one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `root`, relative to it, sorted.
QStringList filesBelow(const QString &root)
{
    QStringList found;
    // Hidden and System bring in dot files, pipes and links without a target, so stray results of
    // an export show up as well. Links to folders are not entered.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order. Lists that tests compare with this one have to be in sorted
    // order too.
    found.sort();
    return found;
}

// The hidden files overwriting exports write their pictures into before
// they take the name, in the folder.
QStringList replacementsIn(const QString &folder)
{
    // For big.png that is a name starting with ".big.png." and ending in ".part". Without Hidden
    // the list would stay empty even while such a file exists.
    return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Runs this test program again as a child in `role` (the slot the child
// runs), with the environment given, and returns it started.
std::unique_ptr<QProcess> startChild(const QString &role, const QString &program = QString(),
                                     const QStringList &before = {}, const QProcessEnvironment &extra = {})
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The role goes out twice: in the environment, for the child to recognise what it is, and as
    // an argument, by which QtTest runs only the slot of that name.
    env.insert(QStringLiteral("TAVOLIX_TEST_CHILD"), role);
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    child->setProcessEnvironment(env);
    // Both outputs are merged, so one readAll() in the parent gives the whole log for a failure
    // message.
    child->setProcessChannelMode(QProcess::MergedChannels);
    // Without a program the test binary itself is started, and mid(1) drops its path from the list
    // so that only the role is left as argument. With unshare the whole list is kept: first its
    // options, then the binary, then the role.
    child->start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program,
                 before + QStringList{QCoreApplication::applicationFilePath(), role}.mid(program.isEmpty() ? 1 : 0));
    return child;
}

// This thread no longer writes where the permissions forbid it, as the
// owner of every file (root, or the root of a user namespace) otherwise
// would.
bool dropFileOverride()
{
    // A process id of 0 means the calling thread. This version of the interface takes two data
    // entries, one for each 32 capability bits.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Each number is split into entry and bit: CAP_DAC_OVERRIDE is 1, so it is bit 1 of entry 0.
    // Only the effective set is cut, and the permitted set is written back as it was read.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A choice of 0 cancels, 1 overwrites and 2 renames, the numbers the policies have in policyText.
// On cancel the policy is left as it was. The pointers are copied into the handler, so what they
// point to has to live until the export returns.
ConflictHandler answer(int choice, int *asked = nullptr, QStringList *seen = nullptr)
{
    return [=](const QStringList &conflicts, OverwritePolicy &policy) {
        if (asked)
            ++*asked;
        if (seen)
            *seen = conflicts;
        if (choice == 0)
            return false;
        policy = static_cast<OverwritePolicy>(choice);
        return true;
    };
}

// Clicks the button named `buttonName` in the next modal dialog that shows one.
void clickInNextDialog(const QString &buttonName, QStringList *listed = nullptr)
{
    // A modal dialog blocks its caller in an event loop of its own, so the click has to come from
    // a timer armed before the dialog opens. The timer looks every 10 ms and acts only on a modal
    // window that has a button of this name, which lets two such clicks wait side by side for
    // different dialogs.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonName, listed] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto *button = modal->findChild<QAbstractButton *>(buttonName);
        if (!button)
            return;
        if (listed) {
            if (auto *list = modal->findChild<QListWidget *>()) {
                for (int i = 0; i < list->count(); ++i)
                    listed->append(list->item(i)->text());
            }
        }
        // Stopped before the click, because the click can lead to another dialog, in whose event
        // loop a running timer would fire again.
        timer->stop();
        timer->deleteLater();
        button->click();
    });
    timer->start();
}

} // namespace

// A typical test makes its items with picture(), exports them with writeExport() into a temporary
// folder and compares the counts, the error texts and the files found there. A few tests go
// through the dialogs instead and answer them from timers. The three slots whose names begin with
// "child" do their work only in a second process, started by startChild() with the slot's name as
// role; in the ordinary run they skip.
class tst_ImageExport : public QObject
{
    Q_OBJECT

private:
    // Holds the settings files of the whole run. As a member it outlives each single test, and
    // QSettings is pointed at it before the first one.
    QTemporaryDir settingsDir;
    // Pictures that belong to no scene. They are freed by cleanup(), so a pointer from picture()
    // is good for one test or one data row.
    std::vector<std::unique_ptr<MovableImageItem>> owned;

    // The items sit behind unique_ptr, so a pointer handed out earlier stays good when the vector
    // grows.
    MovableImageItem *picture(const QImage &image)
    {
        owned.push_back(std::make_unique<MovableImageItem>(image));
        return owned.back().get();
    }

    static void resetSettings()
    {
        QSettings settings;
        settings.clear();
        // Writes the emptied settings out, so a test starts with no stored policy and no
        // remembered folder.
        settings.sync();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        // The native format is the default of QSettings, and the INI format is redirected with it,
        // so that neither reaches the settings of the user who runs the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    // Runs before each data row too, so no row sees a setting left by the one before.
    void init() { resetSettings(); }
    void cleanup() { owned.clear(); }

    // How each picture is written: original bytes, encoded, and in which format.
    void formats_data()
    {
        QTest::addColumn<QString>("keptFormat"); // "" for no kept bytes
        QTest::addColumn<bool>("transparent");   // one see-through pixel in the last row
        QTest::addColumn<bool>("greyscale");
        QTest::addColumn<bool>("pngOnly");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expect"); // "original", "jpeg95", or a reader format

        QTest::newRow("opaque, no bytes: JPEG q95") << "" << false << false << false << ""
                                                    << "image_0000.jpg"
                                                    << "jpeg95";
        QTest::newRow("one transparent pixel: PNG") << "" << true << false << false << ""
                                                    << "image_0000.png"
                                                    << "png";
        QTest::newRow("png only setting") << "" << false << false << true << ""
                                          << "image_0000.png"
                                          << "png";
        // Kept bytes are written out as they are, without encoding the picture again, as long as
        // their format suits the request.
        QTest::newRow("kept jpg bytes copied") << "jpg" << false << false << false << ""
                                               << "image_0000.jpg"
                                               << "original";
        QTest::newRow("kept bytes win over png only") << "jpg" << false << false << true << ""
                                                      << "image_0000.jpg"
                                                      << "original";
        QTest::newRow("kept png bytes copied") << "png" << true << false << false << ""
                                               << "image_0000.png"
                                               << "original";
        // The kept bytes still hold the colours, so a picture shown in grey is encoded anew. As it
        // is opaque, it becomes a JPEG although its bytes were PNG.
        QTest::newRow("greyscale never copies") << "png" << false << true << false << ""
                                                << "image_0000.jpg"
                                                << "jpeg95";
        // A typed suffix decides the format even against transparency and against the kept PNG. In
        // the file name it is written in the short form, .jpg.
        QTest::newRow("typed .JPEG encodes a png") << "png" << true << false << false << "holiday.JPEG"
                                                   << "holiday.jpg"
                                                   << "jpeg95";
        QTest::newRow("typed .jpeg copies a jpg") << "jpg" << false << false << false << "holiday.jpeg"
                                                  << "holiday.jpg"
                                                  << "original";
        // With nothing before the suffix the generated name stays and only the format changes, so
        // the kept JPEG bytes cannot be copied.
        QTest::newRow("typed .png only sets format") << "jpg" << false << false << false << ".png"
                                                     << "image_0000.png"
                                                     << "png";
        QTest::newRow("typed .tif encodes TIFF") << "" << false << false << false << "scan.tif"
                                                 << "scan.tif"
                                                 << "tiff";
        QTest::newRow("typed .tiff copies a tif") << "tif" << false << false << false << "scan.tiff"
                                                  << "scan.tif"
                                                  << "original";
        QTest::newRow("unknown kept format: PNG") << "xyz" << false << false << false << ""
                                                  << "image_0000.png"
                                                  << "png";
        // A format that contains a path is treated like an unknown one: none of it gets into the
        // file name, and the picture is encoded as PNG.
        QTest::newRow("hostile kept format: PNG") << "png/../../x" << false << false << false << ""
                                                  << "image_0000.png"
                                                  << "png";
    }

    void formats()
    {
        QFETCH(QString, keptFormat);
        QFETCH(bool, transparent);
        QFETCH(bool, greyscale);
        QFETCH(bool, pngOnly);
        QFETCH(QString, request);
        QFETCH(QString, fileName);
        QFETCH(QString, expect);
        const bool needsTiff = keptFormat == QLatin1String("tif") || expect == QLatin1String("tiff");
        if (needsTiff && !QImageWriter::supportedImageFormats().contains("tif"))
            QSKIP("no TIFF writer");

        QImage image = solid(QColor(200, 80, 40), QSize(6, 5));
        // This is the last pixel of the 6 x 5 picture, and its alpha of 254 is one step short of
        // opaque. Looking at only some pixels, or rounding the alpha, would miss it.
        if (transparent)
            image.setPixelColor(5, 4, QColor(1, 2, 3, 254));
        MovableImageItem *item = picture(image);
        QByteArray kept;
        if (!keptFormat.isEmpty()) {
            // Formats other than jpg and tif, the made-up ones included, get real PNG bytes. Those
            // rows therefore turn on the name of the format and not on broken data.
            const QByteArray writeAs = keptFormat == QLatin1String("jpg")   ? QByteArray("JPEG")
                                       : keptFormat == QLatin1String("tif") ? QByteArray("TIFF")
                                                                            : QByteArray("PNG");
            kept = encode(image, writeAs.constData());
            item->setCachedImageData(kept, keptFormat);
        }
        item->greyscale = greyscale;

        QTemporaryDir dir;
        // The handler would cancel, so a result that ran also shows that an empty folder raises no
        // question.
        const ExportResult result = writeExport({item}, dir.path(), requestFromText(request), pngOnly, answer(0));
        QVERIFY(result.ran);
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.exported, 1);
        QCOMPARE(filesBelow(dir.path()), QStringList{fileName});

        const QString path = dir.filePath(fileName);
        const QByteArray written = readAll(path);
        if (expect == QLatin1String("original")) {
            QCOMPARE(written, kept);
        } else if (expect == QLatin1String("jpeg95")) {
            QImage source = greyscale ? MovableImageItem::toGreyscale(image) : image;
            // The expected file is built by hand: grey first if asked for, alpha dropped by RGB32,
            // then quality 95. The bytes are compared exactly, so a change in any of these steps
            // shows.
            QCOMPARE(written, encode(source.convertToFormat(QImage::Format_RGB32), "JPEG", 95));
        } else {
            QCOMPARE(QImageReader(path).format(), expect.toLatin1());
            QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGBA8888), image);
        }
    }

    // Names in export order; the pictures are told apart by their colour.
    void naming_data()
    {
        QTest::addColumn<QStringList>("exportNames");
        QTest::addColumn<QStringList>("sourcePaths");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<int>("choice"); // answer to a conflict: 0 cancel, 1 overwrite, 2 rename
        QTest::addColumn<QStringList>("expected");

        const QStringList none3 = {QString(), QString(), QString()};
        QTest::newRow("unnamed pictures") << none3 << none3 << "" << QStringList() << 0
                                          << QStringList{"image_0000.png", "image_0001.png", "image_0002.png"};
        // The number is the picture's place in the export and not a count of the unnamed ones: the
        // second picture is image_0001 although there is no image_0000.
        QTest::newRow("index counts named ones")
            << QStringList{"first", QString()} << QStringList{QString(), QString()} << "" << QStringList() << 0
            << QStringList{"first.png", "image_0001.png"};
        // Folder and suffix of the sources differ, but both pictures would become cat.png, so the
        // second one gets _01.
        QTest::newRow("same source name twice")
            << QStringList{QString(), QString()} << QStringList{"/pics/cat.png", "/other/cat.jpg"} << ""
            << QStringList() << 0 << QStringList{"cat.png", "cat_01.png"};
        QTest::newRow("typed name for three") << none3 << none3 << "holiday" << QStringList() << 0
                                              << QStringList{"holiday.png", "holiday_01.png", "holiday_02.png"};
        QTest::newRow("reserved characters dropped") << QStringList{QString()} << QStringList{QString()} << "a/b:c?"
                                                     << QStringList() << 0 << QStringList{"abc.png"};
        QTest::newRow("blanks trimmed") << QStringList{QString()} << QStringList{QString()} << "  spaced  "
                                        << QStringList() << 0 << QStringList{"spaced.png"};
        QTest::newRow("unknown suffix kept in name") << QStringList{QString()} << QStringList{QString()} << "my.version"
                                                     << QStringList() << 0 << QStringList{"my.version.png"};
        // A suffix that names a readable picture format is taken off without choosing the output
        // format. In the row before, "version" names none and so stays part of the name.
        QTest::newRow("readable suffix dropped") << QStringList{QString()} << QStringList{QString()} << "icon.gif"
                                                 << QStringList() << 0 << QStringList{"icon.png"};
        QTest::newRow("trailing dot kept") << QStringList{QString()} << QStringList{QString()} << "notes."
                                           << QStringList() << 0 << QStringList{"notes..png"};
        // Such a name would come out changed if it were used as a pattern for QString::arg().
        QTest::newRow("percent stays") << QStringList{"100%1%2"} << QStringList{QString()} << "" << QStringList() << 0
                                       << QStringList{"100%1%2.png"};
        QTest::newRow("rename past existing") << QStringList{"cat"} << QStringList{QString()} << ""
                                              << QStringList{"cat.png", "cat_01.png"} << 2 << QStringList{"cat_02.png"};
        // The file cat.png exists and cat_01.png is planned for the second picture, so the first
        // moves on to cat_02.png and the second keeps its free name.
        QTest::newRow("rename keeps free planned name")
            << QStringList{"cat", "cat_01"} << QStringList{QString(), QString()} << "" << QStringList{"cat.png"} << 2
            << QStringList{"cat_02.png", "cat_01.png"};
        QTest::newRow("overwrite") << QStringList{"cat", "dog"} << QStringList{QString(), QString()} << ""
                                   << QStringList{"cat.png"} << 1 << QStringList{"cat.png", "dog.png"};
        QTest::newRow("cancel writes nothing") << QStringList{"cat", "dog"} << QStringList{QString(), QString()} << ""
                                               << QStringList{"cat.png"} << 0 << QStringList();
    }

    void naming()
    {
        QFETCH(QStringList, exportNames);
        QFETCH(QStringList, sourcePaths);
        QFETCH(QString, request);
        QFETCH(QStringList, existing);
        QFETCH(int, choice);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        const QByteArray oldBytes("not a picture");
        for (const QString &name : std::as_const(existing)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(oldBytes);
        }
        QList<MovableImageItem *> items;
        for (int i = 0; i < exportNames.size(); ++i) {
            // Red grows by 40 from one picture to the next, so a file that holds the wrong picture
            // fails the comparison of pixels below.
            MovableImageItem *item = picture(solid(QColor(10 + 40 * i, 200, 30), QSize(2, 2)));
            item->exportName = exportNames.at(i);
            item->sourcePath = sourcePaths.at(i);
            items.append(item);
        }
        int asked = 0;
        QStringList conflicts;
        // PNG only, so the written pixels can be compared exactly and the expected names all end
        // in .png.
        const ExportResult result =
            writeExport(items, dir.path(), requestFromText(request), true, answer(choice, &asked, &conflicts));
        // One question covers the whole export, however many names are taken; in the row with two
        // existing files it is still asked once.
        QCOMPARE(asked, existing.isEmpty() ? 0 : 1);
        // An empty list stands for the cancelled export: nothing ran, and the folder holds just
        // what was there before.
        if (expected.isEmpty()) {
            QVERIFY(!result.ran);
            QCOMPARE(filesBelow(dir.path()), existing);
            return;
        }
        QVERIFY(result.ran);
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.exported, items.size());
        for (int i = 0; i < items.size(); ++i) {
            const QImage written(dir.filePath(expected.at(i)));
            QCOMPARE(written.convertToFormat(QImage::Format_RGBA8888), items.at(i)->tiers().displayImage);
        }
        // An overwritten name is in both lists and has to count once. A file beyond this union
        // would be a leftover of the export.
        QStringList all = expected + existing;
        all.removeDuplicates();
        all.sort();
        QCOMPARE(filesBelow(dir.path()), all);
        for (const QString &name : std::as_const(existing)) {
            // A file that was not to be replaced keeps its bytes, as cat.png does when the new
            // picture is renamed to cat_02.png.
            if (!expected.contains(name))
                QCOMPARE(readAll(dir.filePath(name)), oldBytes);
        }
    }

    void numberedNamesGrowPastTwoDigits()
    {
        QTemporaryDir dir;
        QList<MovableImageItem *> items;
        // The first picture is photo.png and the next ones count from _01, so the last of 101 is
        // photo_100.png. Two digits are the least a number has and not its limit.
        for (int i = 0; i < 101; ++i) {
            items.append(picture(solid(Qt::blue, QSize(1, 1))));
            items.back()->exportName = QStringLiteral("photo");
        }
        const ExportResult result = writeExport(items, dir.path(), {}, true, answer(0));
        QCOMPARE(result.exported, 101);
        QVERIFY(QFileInfo::exists(dir.filePath("photo_99.png")));
        QVERIFY(QFileInfo::exists(dir.filePath("photo_100.png")));
    }

    // Names and suffixes a crafted board could carry: the file still lands
    // directly in the chosen folder, visible, under a cleaned name.
    void hostileNamesStayInFolder_data()
    {
        QTest::addColumn<QString>("exportName");
        QTest::addColumn<QString>("sourcePath");
        QTest::addColumn<QString>("keptFormat");
        QTest::addColumn<QString>("fileName");

        QTest::newRow("parent folder") << "../x"
                                       << ""
                                       << ""
                                       << "x.png";
        QTest::newRow("absolute path") << "/etc/passwd"
                                       << ""
                                       << ""
                                       << "etcpasswd.png";
        QTest::newRow("hidden file") << ".hidden"
                                     << ""
                                     << ""
                                     << "hidden.png";
        QTest::newRow("only dots") << ".."
                                   << ""
                                   << ""
                                   << "image_0000.png";
        QTest::newRow("backslashes") << "..\\..\\x"
                                     << ""
                                     << ""
                                     << "x.png";
        QTest::newRow("hidden source file") << ""
                                            << "/pics/../.secret.jpg"
                                            << ""
                                            << "secret.png";
        QTest::newRow("suffix with path") << "x"
                                          << ""
                                          << "png/../../x"
                                          << "x.png";
        QTest::newRow("suffix going up") << "x"
                                         << ""
                                         << "../png"
                                         << "x.png";
        QTest::newRow("suffix with slash only") << "x"
                                                << ""
                                                << "/png"
                                                << "x.png";
    }

    void hostileNamesStayInFolder()
    {
        QFETCH(QString, exportName);
        QFETCH(QString, sourcePath);
        QFETCH(QString, keptFormat);
        QFETCH(QString, fileName);

        QTemporaryDir root;
        // The export folder lies three levels below the root that is searched, so a file placed
        // one or two levels too high would still turn up in the listing.
        QVERIFY(QDir(root.path()).mkpath("a/b/out"));
        const QString folder = root.filePath("a/b/out");
        // Half transparent, so PNG is the format expected in each row.
        MovableImageItem *item = picture(solid(QColor(255, 0, 0, 128), QSize(3, 3)));
        item->exportName = exportName;
        item->sourcePath = sourcePath;
        // These bytes are no picture. If they were copied out, the reader at the end of the test
        // would find no PNG.
        if (!keptFormat.isEmpty())
            item->setCachedImageData(QByteArray("kept bytes from a record"), keptFormat);

        const ExportResult result = writeExport({item}, folder, {}, false, answer(1));
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(filesBelow(root.path()), QStringList{"a/b/out/" + fileName});
        QCOMPARE(QImageReader(QDir(folder).filePath(fileName)).format(), QByteArray("png"));
    }

    void missingFolderFailsEachPicture()
    {
        QTemporaryDir root;
        const QString folder = root.filePath("gone");
        QList<MovableImageItem *> items = {picture(solid(Qt::red)), picture(solid(Qt::green))};
        // One picture has to be encoded and the other has bytes to copy, so both ways of writing
        // have to report the missing folder, and neither may create it.
        items.at(1)->setCachedImageData(encode(solid(Qt::green), "PNG"), "png");
        const ExportResult result = writeExport(items, folder, {}, false, answer(0));
        QVERIFY(result.ran);
        QCOMPARE(result.total, 2);
        QCOMPARE(result.exported, 0);
        QCOMPARE(result.errors, (QStringList{"Failed to save: image_0000.jpg (the folder does not exist)",
                                             "Failed to save: image_0001.png (the folder does not exist)"}));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A disk that fills up during the export: each picture whose bytes do not
    // all reach the disk is counted as failed, whether the write fails at
    // once (a large file) or only when the file's buffer goes out as it
    // closes (a small one), and leaves no cut-off file under its name.
    void failedWritesAreCountedAndLeaveNothing()
    {
        QTemporaryDir dir;
        // The two 4 x 4 pictures fit into 4096 bytes and the noise does not: 48 x 48 pixels of 4
        // random bytes are 9216 bytes, which a PNG can hardly shrink. The five cover encoded and
        // kept pictures on both sides of the limit.
        MovableImageItem *small = picture(solid(Qt::red));
        MovableImageItem *seeThrough = picture(noise(48, true));
        MovableImageItem *kept = picture(noise(128, false));
        kept->setCachedImageData(encode(kept->tiers().displayImage, "PNG"), "png");
        MovableImageItem *opaque = picture(noise(64, false));
        MovableImageItem *smallKept = picture(solid(Qt::blue));
        smallKept->setCachedImageData(encode(solid(Qt::blue), "PNG"), "png");
        constexpr rlim_t kLimit = 4096;
        // The test would show nothing if the kept bytes fitted into the limit.
        QVERIFY(kept->tiers().cachedImageData.size() > qsizetype(kLimit));

        ExportResult result;
        if (!exportWithin(kLimit, result, [&] {
                return writeExport({small, seeThrough, kept, opaque, smallKept}, dir.path(), {}, false, answer(0));
            }))
            QSKIP("the file size limit cannot be set here");

        QVERIFY(result.ran);
        QCOMPARE(result.total, 5);
        // The export goes on after a failure, and the numbers are not closed up: the last picture
        // is still image_0004.
        QCOMPARE(result.exported, 2);
        QCOMPARE(result.errors, (QStringList{"Failed to save: image_0001.png (the file is too large for the disk)",
                                             "Failed to save: image_0002.png (the file is too large for the disk)",
                                             "Failed to save: image_0003.jpg (the file is too large for the disk)"}));
        QCOMPARE(filesBelow(dir.path()), (QStringList{"image_0000.jpg", "image_0004.png"}));
        QCOMPARE(QImage(dir.filePath("image_0000.jpg")).size(), QSize(4, 4));
        QCOMPARE(readAll(dir.filePath("image_0004.png")), smallKept->tiers().cachedImageData);
    }

    // Not a test of its own: the body of failuresSayWhy's child, which runs
    // in a user and mount namespace of its own and so can make a full and a
    // read-only disk.
    void childExportsOntoBadDisks()
    {
        if (CrashChild::role() != "childExportsOntoBadDisks")
            QSKIP("runs only inside the child process of failuresSayWhy");
        QTemporaryDir root;
        const QString full = root.filePath("full");
        const QString readOnly = root.filePath("readonly");
        const QString denied = root.filePath("denied");
        for (const QString &folder : {full, readOnly, denied})
            QVERIFY(QDir().mkpath(folder));
        // The disk has 64 KB, while 256 x 256 pixels of noise hold 196608 random bytes even
        // without alpha. The mounts belong to the child's own namespace, so the parent does not
        // see them and they end with the child.
        QVERIFY(::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=64k") == 0);
        QVERIFY(::mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_RDONLY, nullptr) == 0);
        QVERIFY(::chmod(QFile::encodeName(denied).constData(), 0555) == 0);
        // The root of the namespace could write into the 0555 folder all the same; without the
        // override the folder's mode counts for it too.
        QVERIFY(dropFileOverride());

        // Too big for the small disk, both as kept bytes and encoded.
        MovableImageItem *kept = picture(noise(256, false));
        kept->setCachedImageData(encode(kept->tiers().displayImage, "PNG"), "png");
        kept->exportName = QStringLiteral("kept");
        MovableImageItem *drawn = picture(noise(256, true));
        drawn->exportName = QStringLiteral("drawn");
        // Both pictures are expected to fail for the same cause, in export order: first the copied
        // bytes, then the encoded picture.
        const auto failures = [](const QString &cause) {
            return QStringList{"Failed to save: kept.png (" + cause + ")", "Failed to save: drawn.png (" + cause + ")"};
        };
        QCOMPARE(writeExport({kept, drawn}, full, {}, false, answer(0)).errors, failures("the disk is full"));
        // No cut-off file may remain. This also leaves the small disk free for the old file that
        // is written further down.
        QCOMPARE(filesBelow(full), QStringList());
        QCOMPARE(writeExport({kept, drawn}, readOnly, {}, false, answer(0)).errors, failures("the disk is read-only"));
        QCOMPARE(writeExport({kept, drawn}, denied, {}, false, answer(0)).errors,
                 failures("no permission to write in the folder"));

        // Overwriting on the full disk: the old file stays as it was, and
        // the message says why.
        QFile old(QDir(full).filePath("kept.png"));
        // The count of 12 is the length of the text. With a smaller one the later comparison would
        // be made against a file that was cut off from the start.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old file") == 12);
        old.close();
        const ExportResult over = writeExport({kept}, full, {}, false, answer(int(OverwritePolicy::Overwrite)));
        QCOMPARE(over.errors, QStringList{"Failed to save: kept.png (the disk is full)"});
        QCOMPARE(filesBelow(full), QStringList{"kept.png"});
        QCOMPARE(readAll(QDir(full).filePath("kept.png")), QByteArray("the old file"));
    }

    // Each file an export cannot write is named with the reason: a full
    // disk, a read-only disk, a folder without permission to write.
    void failuresSayWhy()
    {
        // A trial run with the same options. A value other than 0 also comes back when unshare
        // cannot be started at all.
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-Urm"), QStringLiteral("true")}) != 0)
            QSKIP("no user and mount namespaces here to make a full and a read-only disk in");
        const std::unique_ptr<QProcess> child =
            startChild(QStringLiteral("childExportsOntoBadDisks"), QStringLiteral("unshare"), {QStringLiteral("-Urm")});
        QVERIFY(child->waitForFinished(TestSupport::deadline(60000)));
        const QByteArray output = child->readAll();
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0, output.constData());
        // A slot that skips also ends with exit code 0, so only the PASS line proves that the
        // checks in the child really ran.
        QVERIFY2(output.contains("PASS   : tst_ImageExport::childExportsOntoBadDisks()"), output.constData());
    }

    // Not a test of its own: the body of the child of replacementsLeftByAKill,
    // which overwrites one big picture in the folder it is given.
    void childOverwritesSlowly()
    {
        if (CrashChild::role() != "childOverwritesSlowly")
            QSKIP("runs only inside the child process of replacementsLeftByAKill");
        // These are 36 million bytes that hardly compress, so writing them takes long enough for
        // the parent to find the replacement file and act while it grows.
        MovableImageItem *big = picture(noise(3000, true));
        big->exportName = QStringLiteral("big");
        const ExportResult result = writeExport({big}, qEnvironmentVariable("TAVOLIX_TEST_EXPORT_FOLDER"), {}, true,
                                                answer(int(OverwritePolicy::Overwrite)));
        QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(QLatin1Char('\n'))));
        QCOMPARE(result.exported, 1);
    }

    // Not a test of its own: the body of the child of
    // overwritesMeetCleaningsUnharmed, which overwrites one small picture
    // again and again until the folder holds a file named "stop".
    void childOverwritesOften()
    {
        if (CrashChild::role() != "childOverwritesOften")
            QSKIP("runs only inside the child process of overwritesMeetCleaningsUnharmed");
        const QString folder = qEnvironmentVariable("TAVOLIX_TEST_EXPORT_FOLDER");
        MovableImageItem *small = picture(solid(Qt::blue));
        small->exportName = QStringLiteral("small");
        int rounds = 0;
        // The parent makes this file when its own rounds are over. The number of rounds here is
        // therefore open, and the child keeps overwriting for as long as the parent exports.
        while (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("stop")))) {
            const ExportResult result = writeExport({small}, folder, {}, true, answer(int(OverwritePolicy::Overwrite)));
            QVERIFY2(result.errors.isEmpty(),
                     qPrintable(QStringLiteral("round %1: %2").arg(rounds).arg(result.errors.join(QLatin1Char('\n')))));
            ++rounds;
        }
    }

    // Exports into one folder from two processes at once: each export
    // first cleans the folder of leftovers, and a replacement the other
    // process has only just made (not claimed yet) is never taken for one,
    // nor does its overwrite fail when a cleaning came first.
    void overwritesMeetCleaningsUnharmed()
    {
        QTemporaryDir dir;
        MovableImageItem *cat = picture(solid(Qt::red));
        cat->exportName = QStringLiteral("cat");
        MovableImageItem *first = picture(solid(Qt::blue));
        first->exportName = QStringLiteral("small");
        // Makes small.png beforehand, so that each export of the child replaces a file and goes
        // through a hidden replacement.
        QVERIFY(writeExport({first}, dir.path(), {}, true, answer(0)).errors.isEmpty());
        QProcessEnvironment env;
        env.insert(QStringLiteral("TAVOLIX_TEST_EXPORT_FOLDER"), dir.path());
        const std::unique_ptr<QProcess> child = startChild(QStringLiteral("childOverwritesOften"), {}, {}, env);
        QVERIFY(child->waitForStarted(TestSupport::deadline(10000)));
        QStringList errors;
        // After the first round cat.png exists, so the later rounds overwrite it, and both
        // processes then make replacements in the same folder.
        for (int round = 0; round < 1500 && child->state() == QProcess::Running; ++round) {
            const ExportResult result =
                writeExport({cat}, dir.path(), {}, true, answer(int(OverwritePolicy::Overwrite)));
            // Errors are collected here and checked after the loop, since a failed check would
            // return before the child is told to stop.
            errors << result.errors;
        }
        {
            // Opening for writing is enough to create the file the child waits for; its content
            // does not matter.
            QFile stop(dir.filePath(QStringLiteral("stop")));
            QVERIFY(stop.open(QIODevice::WriteOnly));
        }
        QVERIFY(child->waitForFinished(TestSupport::deadline(60000)));
        const QByteArray output = child->readAll();
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0, output.constData());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        // Both processes are done by now, so a file that still matches would be a replacement that
        // neither took its name nor was removed.
        QCOMPARE(replacementsIn(dir.path()), QStringList());
    }

    // An overwriting export killed while it writes leaves its hidden
    // replacement file behind; the next export into the folder removes it,
    // but never the one another window's export is writing at that moment.
    void replacementsLeftByAKill()
    {
        QTemporaryDir dir;
        const QString bigPath = dir.filePath("big.png");
        {
            QFile old(bigPath);
            // The count of 15 is the length of the text, so the old picture is known to be
            // complete before a child starts to replace it.
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old picture") == 15);
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("TAVOLIX_TEST_EXPORT_FOLDER"), dir.path());
        // Another window overwrites big.png; `meanwhile` runs once its
        // replacement is being written.
        const auto whileAnotherOverwrites = [&](const std::function<void(QProcess &)> &meanwhile) {
            const std::unique_ptr<QProcess> child = startChild(QStringLiteral("childOverwritesSlowly"), {}, {}, env);
            QVERIFY(child->waitForStarted(TestSupport::deadline(10000)));
            QElapsedTimer clock;
            clock.start();
            // The loop ends when a replacement appears, when the child is gone or when time runs
            // out; the check after it tells the first case from the other two.
            while (replacementsIn(dir.path()).isEmpty() && child->state() == QProcess::Running
                   && !clock.hasExpired(TestSupport::deadline(60000)))
                QThread::msleep(2);
            QVERIFY2(!replacementsIn(dir.path()).isEmpty(), child->readAll().constData());
            meanwhile(*child);
        };
        // A failed check inside a lambda leaves only the lambda, so the test has to ask for itself
        // whether it may go on.
        const auto failedSoFar = [] { return QTest::currentTestFailed(); };
        MovableImageItem *cat = picture(solid(Qt::red));
        cat->exportName = QStringLiteral("cat");

        whileAnotherOverwrites([](QProcess &other) {
            // On Unix this is SIGKILL, so the child gets no chance to remove its file.
            other.kill();
            QVERIFY(other.waitForFinished(TestSupport::deadline(10000)));
        });
        if (failedSoFar())
            return;
        const QStringList left = replacementsIn(dir.path());
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(".big.png."), qPrintable(left.first()));
        // The name big.png passes to the new picture only once the replacement is complete, so
        // after the kill it still holds the old bytes.
        QCOMPARE(readAll(bigPath), QByteArray("the old picture"));

        // There is no cat.png yet, so no question comes up and answer(0) cannot cancel. The export
        // of a different picture is enough to clear away what the kill left.
        ExportResult result = writeExport({cat}, dir.path(), {}, true, answer(0));
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(replacementsIn(dir.path()), QStringList());
        QCOMPARE(filesBelow(dir.path()), (QStringList{"big.png", "cat.png"}));

        whileAnotherOverwrites([&](QProcess &other) {
            // Runs while the child is still writing its replacement. If this export removed that
            // file, the child would end with an error or big.png would not become the 3000 x 3000
            // picture checked below.
            result = writeExport({cat}, dir.path(), {}, true, answer(int(OverwritePolicy::Overwrite)));
            QVERIFY(other.waitForFinished(TestSupport::deadline(60000)));
            QVERIFY2(other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0, other.readAll().constData());
        });
        if (failedSoFar())
            return;
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(QImage(bigPath).size(), QSize(3000, 3000));
        QCOMPARE(filesBelow(dir.path()), (QStringList{"big.png", "cat.png"}));
    }

    void gatherTakesPicturesBottomToTop()
    {
        QGraphicsScene scene;
        auto *bottom = new MovableImageItem(solid(Qt::red));
        auto *top = new MovableImageItem(solid(Qt::blue));
        auto *middle = new MovableImageItem(solid(Qt::green));
        bottom->setZValue(1);
        middle->setZValue(2);
        top->setZValue(3);
        auto *text = new MovableTextItem(QStringLiteral("note"));
        auto *frame = new QGraphicsRectItem(0, 0, 10, 10);
        // Added in an order unlike that of the z values, so the expected result cannot come from
        // the order of adding. The scene takes ownership, and the text and the plain rectangle
        // must not be gathered.
        for (QGraphicsItem *item : std::initializer_list<QGraphicsItem *>{top, text, bottom, frame, middle})
            scene.addItem(item);

        QCOMPARE(gatherExportImages(&scene), (QList<MovableImageItem *>{bottom, middle, top}));

        // Without this flag setSelected() has no effect on an item.
        top->setFlag(QGraphicsItem::ItemIsSelectable);
        bottom->setFlag(QGraphicsItem::ItemIsSelectable);
        top->setSelected(true);
        bottom->setSelected(true);
        // A selection limits the export to the pictures in it. Their order is still that of the
        // stack, although top was selected first.
        QCOMPARE(gatherExportImages(&scene), (QList<MovableImageItem *>{bottom, top}));

        scene.clearSelection();
        text->setFlag(QGraphicsItem::ItemIsSelectable);
        text->setSelected(true);
        // A selection without pictures gives an empty list and does not fall back to all the
        // pictures of the scene.
        QVERIFY(gatherExportImages(&scene).isEmpty());
    }

    // The board's scene keeps no index, so its plain item list is in the
    // order the items arrived; the files must still be numbered from the
    // bottom of the stack to the top, group members where their group stacks.
    void gatherFollowsTheBoardsStacking()
    {
        ImageCanvas canvas;
        MovableImageItem *top = Fixtures::picture(&canvas, {0, 0}, {10, 10}, 5);
        MovableImageItem *bottom = Fixtures::picture(&canvas, {20, 0}, {10, 10}, -3);
        MovableImageItem *upperMember = Fixtures::picture(&canvas, {40, 0}, {10, 10}, 2);
        MovableImageItem *lowerMember = Fixtures::picture(&canvas, {60, 0}, {10, 10}, 1);
        MovableImageItem *middle = Fixtures::picture(&canvas, {80, 0}, {10, 10}, 0);
        GroupItem *group = Fixtures::groupOf(&canvas, {upperMember, lowerMember});
        // The group stands at 1, between middle at 0 and top at 5. Its members come together at
        // that place, the one at 1 before the one at 2.
        group->setZValue(1);

        QCOMPARE(gatherExportImages(canvas.scene()),
                 (QList<MovableImageItem *>{bottom, middle, lowerMember, upperMember, top}));
        // A member can be selected without its group, and it keeps its place between the pictures
        // around the group.
        for (MovableImageItem *item : {top, lowerMember, bottom})
            item->setSelected(true);
        QCOMPARE(gatherExportImages(canvas.scene()), (QList<MovableImageItem *>{bottom, lowerMember, top}));
    }

    // A symbolic link in the folder holds its name like a file does, and no
    // policy writes through it: not into a missing target (which would make a
    // file outside the folder) and not over an existing one outside.
    void linksInTheFolderAreNeverWrittenThrough_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("written"); // new files in the folder
        QTest::newRow("dangling, rename") << false << 2 << QStringList{"cat_01.png"};
        // Overwrite does not replace a link: the picture gets the next free name, just as with
        // rename.
        QTest::newRow("dangling, overwrite") << false << 1 << QStringList{"cat_01.png"};
        QTest::newRow("dangling, cancel") << false << 0 << QStringList();
        QTest::newRow("outside file, overwrite") << true << 1 << QStringList{"cat_01.png"};
        QTest::newRow("outside file, rename") << true << 2 << QStringList{"cat_01.png"};
    }

    void linksInTheFolderAreNeverWrittenThrough()
    {
        QFETCH(bool, targetExists);
        QFETCH(int, choice);
        QFETCH(QStringList, written);

        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("out"));
        const QString folder = root.filePath("out");
        const QString outside = root.filePath("outside.png");
        if (targetExists) {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        // The link is made in each row; where no file was written at its target, it dangles.
        QVERIFY(QFile::link(outside, QDir(folder).filePath("cat.png")));

        MovableImageItem *item = picture(solid(Qt::red));
        item->exportName = QStringLiteral("cat");
        int asked = 0;
        QStringList conflicts;
        const ExportResult result = writeExport({item}, folder, {}, true, answer(choice, &asked, &conflicts));

        // A dangling link has to count as a taken name too, although QFileInfo::exists() says
        // false for it.
        QCOMPARE(asked, 1);
        QCOMPARE(conflicts, QStringList{QDir(folder).filePath("cat.png")});
        QCOMPARE(result.errors, QStringList());
        // On cancel the list is empty and nothing is exported, and the cancelled picture is not
        // reported as an error.
        QCOMPARE(result.exported, written.size());
        QCOMPARE(QFileInfo::exists(outside), targetExists);
        if (targetExists)
            QCOMPARE(readAll(outside), QByteArray("precious"));
        // The link is still there with its old target, so it was neither replaced by the picture
        // nor removed.
        QCOMPARE(QFileInfo(QDir(folder).filePath("cat.png")).symLinkTarget(), outside);
        QStringList inFolder = QStringList{"cat.png"} + written;
        inFolder.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name), inFolder);
        for (const QString &name : std::as_const(written))
            QVERIFY(!QFileInfo(QDir(folder).filePath(name)).isSymbolicLink());
    }

    // A link that appears after the names were planned (here while the user
    // answers the conflict question) is not written through either.
    void linkAppearingAfterPlanningIsNotFollowed()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("out"));
        const QString folder = root.filePath("out");
        const QString outside = root.filePath("outside.png");
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
            // Only a name that is already taken leads to the question, so this file has to exist
            // for the handler to run at all.
            QFile existing(QDir(folder).filePath("cat.png"));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("old");
        }
        MovableImageItem *cat = picture(solid(Qt::red));
        cat->exportName = QStringLiteral("cat");
        MovableImageItem *dog = picture(solid(Qt::blue));
        dog->exportName = QStringLiteral("dog");
        const ConflictHandler linkThenOverwrite = [&](const QStringList &, OverwritePolicy &policy) {
            // The name dog.png was free when the names were planned and is a link by the time it
            // is written. The picture is therefore expected under the next name, dog_01.png, and
            // the link's target stays as it was.
            QFile::link(outside, QDir(folder).filePath("dog.png"));
            policy = OverwritePolicy::Overwrite;
            return true;
        };
        const ExportResult result = writeExport({cat, dog}, folder, {}, true, linkThenOverwrite);

        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.exported, 2);
        QCOMPARE(readAll(outside), QByteArray("precious"));
        QCOMPARE(QImage(QDir(folder).filePath("cat.png")).pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(QImage(QDir(folder).filePath("dog_01.png")).pixelColor(0, 0), QColor(Qt::blue));
    }

    // Overwriting on a disk that fills up: the picture that does not fit
    // fails and leaves the file it was to replace as it was (not emptied),
    // with nothing half-written beside it; the one that fits replaces its
    // file and keeps that file's permissions.
    void failedOverwriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        // Gives the file mode 0640, which the end of the test looks for on the file that was
        // replaced.
        const auto put = [&](const QString &name, const QByteArray &bytes) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
                   && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        };
        QVERIFY(put("cat.png", "the old cat"));
        QVERIFY(put("dog.png", "the old dog"));
        // The noise is too large for the limit, while the 4 x 4 dog fits. The cat comes first, so
        // its failure must not keep the dog from being written.
        MovableImageItem *cat = picture(noise(128, false));
        cat->setCachedImageData(encode(cat->tiers().displayImage, "PNG"), "png");
        cat->exportName = QStringLiteral("cat");
        MovableImageItem *dog = picture(solid(Qt::blue));
        dog->setCachedImageData(encode(solid(Qt::blue), "PNG"), "png");
        dog->exportName = QStringLiteral("dog");
        constexpr rlim_t kLimit = 4096;
        QVERIFY(cat->tiers().cachedImageData.size() > qsizetype(kLimit));

        ExportResult result;
        if (!exportWithin(kLimit, result, [&] {
                return writeExport({cat, dog}, dir.path(), {}, true, answer(int(OverwritePolicy::Overwrite)));
            }))
            QSKIP("the file size limit cannot be set here");

        QVERIFY(result.ran);
        QCOMPARE(result.exported, 1);
        QCOMPARE(result.errors, QStringList{"Failed to save: cat.png (the file is too large for the disk)"});
        // The listing includes hidden files, so a half-written replacement beside cat.png would
        // show up here.
        QCOMPARE(filesBelow(dir.path()), (QStringList{"cat.png", "dog.png"}));
        QCOMPARE(readAll(dir.filePath("cat.png")), QByteArray("the old cat"));
        QCOMPARE(readAll(dir.filePath("dog.png")), dog->tiers().cachedImageData);
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath("dog.png")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
    }

    // Overwrite replaces regular files only: a named pipe holding the name
    // fails that picture at once instead of stalling the export on it.
    void overwriteLeavesSpecialFilesAlone()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath("cat.png");
        // Opening a pipe for writing normally waits until someone opens it for reading, and here
        // no one does.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        MovableImageItem *cat = picture(solid(Qt::red));
        cat->exportName = QStringLiteral("cat");
        MovableImageItem *dog = picture(solid(Qt::blue));
        dog->exportName = QStringLiteral("dog");
        const ExportResult result = writeExport({cat, dog}, dir.path(), {}, true, answer(1));
        QCOMPARE(result.exported, 1);
        QCOMPARE(result.errors, QStringList{"Failed to save: cat.png (something that is no file holds its name)"});
        QVERIFY(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile());
        QCOMPARE(QImage(dir.filePath("dog.png")).pixelColor(0, 0), QColor(Qt::blue));
    }

    // The box listing what failed is wide enough for its title beside a
    // window frame's icon and buttons, however short its text: a window
    // manager cut it to "Export Co…ith Errors".
    void errorBoxShowsItsWholeTitle()
    {
        // The result is made by hand with one short line, so that the text alone would not make
        // the box wide.
        ExportResult result;
        result.ran = true;
        result.total = 1;
        result.errors = QStringList{QStringLiteral("Failed to save: a.png")};
        QString title;
        int width = 0;
        QFont font;
        auto *closer = new QTimer(this);
        closer->setInterval(10);
        connect(closer, &QTimer::timeout, closer, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The box gets its final width when it is shown, so one that is not visible yet is
            // left for the next round.
            if (!box || !box->isVisible())
                return;
            closer->stop();
            closer->deleteLater();
            // Title, width and font are copied before accept(), because showExportErrors() then
            // returns and the box can no longer be asked.
            title = box->windowTitle();
            width = box->width();
            font = box->font();
            box->accept();
        });
        closer->start();
        QWidget parent;
        showExportErrors(&parent, result);
        QCOMPARE(title, QStringLiteral("Export Complete with Errors"));
        // The frame's bold title, its icon and three buttons, each at least
        // as wide as a line of text is tall.
        font.setBold(true);
        const QFontMetrics metrics(font);
        QVERIFY2(
            width >= metrics.horizontalAdvance(title) + 4 * metrics.height(),
            qPrintable(QStringLiteral("%1 px for a title of %2 px").arg(width).arg(metrics.horizontalAdvance(title))));
    }

    // The message box blocks exportImages(), so a timer reads its text and closes it. After that
    // the result has to say that nothing ran.
    void nothingToExportSaysSo()
    {
        QGraphicsScene scene;
        scene.addItem(new MovableTextItem(QStringLiteral("only text")));
        QString shown;
        auto *closer = new QTimer(this);
        closer->setInterval(10);
        connect(closer, &QTimer::timeout, closer, [closer, &shown] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                closer->stop();
                closer->deleteLater();
                box->close();
            }
        });
        closer->start();
        QWidget parent;
        const ExportResult result = ImageExport::exportImages(&scene, &parent);
        QVERIFY(!result.ran);
        QCOMPARE(shown, QStringLiteral("No images to export."));
    }

    // The whole export through its folder dialog: the typed name sets name and
    // format, and the folder is remembered for the next export.
    void folderDialogExportsIntoChosenFolder()
    {
        QTemporaryDir dir;
        // The dialog starts in the remembered folder, so accepting it without choosing another
        // exports there.
        QSettings().setValue("lastExportDir", dir.path());
        QGraphicsScene scene;
        scene.addItem(new MovableImageItem(solid(Qt::red)));
        scene.addItem(new MovableImageItem(solid(Qt::blue)));

        QString acceptLabel;
        auto *driver = new QTimer(this);
        driver->setInterval(10);
        connect(driver, &QTimer::timeout, driver, [driver, &acceptLabel] {
            // Other modal windows give a null pointer here and are passed over until the folder
            // dialog is open.
            auto *dialog = qobject_cast<ExportDirectoryDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            driver->stop();
            driver->deleteLater();
            acceptLabel = dialog->labelText(QFileDialog::Accept);
            // The text joins three rules: blanks are trimmed, the leading "../" is dropped, and
            // .PNG sets the format. Two pictures then become shot.png and shot_01.png; being
            // opaque, they would otherwise be written as JPEG.
            if (dialog->nameField())
                dialog->nameField()->setText(QStringLiteral(" ../shot.PNG "));
            dialog->accept();
        });
        driver->start();
        QWidget parent;
        const ExportResult result = ImageExport::exportImages(&scene, &parent);
        QCOMPARE(acceptLabel, QStringLiteral("Export Here"));
        QVERIFY(result.ran);
        QCOMPARE(result.exported, 2);
        // Cleaning both paths evens out differences in spelling, such as a slash at the end.
        QCOMPARE(QDir::cleanPath(result.folder), QDir::cleanPath(dir.path()));
        QCOMPARE(filesBelow(dir.path()), (QStringList{"shot.png", "shot_01.png"}));
        QCOMPARE(QDir::cleanPath(QSettings().value("lastExportDir").toString()), QDir::cleanPath(dir.path()));
    }

    void policyText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("policy");
        QTest::newRow("overwrite") << "overwrite" << 1;
        QTest::newRow("rename") << "rename" << 2;
        QTest::newRow("ask") << "ask" << 0;
        // The text has to match exactly, so another case counts as unknown and gives the policy
        // that asks.
        QTest::newRow("other case") << "Rename" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void policyText()
    {
        QFETCH(QString, text);
        QFETCH(int, policy);
        QCOMPARE(int(policyFromString(text)), policy);
        // The round trip starts from the policy and not from the text, because unknown texts such
        // as "Rename" come back as "ask".
        QCOMPARE(policyFromString(policyToString(static_cast<OverwritePolicy>(policy))),
                 static_cast<OverwritePolicy>(policy));
        // A number that is no policy is written as "ask" as well.
        QCOMPARE(policyToString(static_cast<OverwritePolicy>(7)), QStringLiteral("ask"));
        QSettings().setValue("export/overwritePolicy", text);
        QCOMPARE(int(loadPolicy()), policy);
    }

    // The first conflict asks for a lasting policy; "rename" then acts silently.
    void firstConflictAsksForPolicy()
    {
        QWidget parent;
        const ConflictHandler question = conflictQuestion(&parent);
        OverwritePolicy policy = OverwritePolicy::Ask;
        // Armed before the question, whose call returns only when the dialog is closed.
        clickInNextDialog("alwaysRenameButton");
        QVERIFY(question({"/x/cat.png"}, policy));
        QCOMPARE(policy, OverwritePolicy::Rename);
        QSettings settings;
        QCOMPARE(settings.value("export/overwritePolicy").toString(), QStringLiteral("rename"));
        // Kept apart from the policy, since "ask" can be what the user chose as well as what
        // applies when nothing is stored.
        QCOMPARE(settings.value("export/policyChosen").toBool(), true);

        // Set back, so that the Rename found afterwards can only come from the stored setting.
        policy = OverwritePolicy::Ask;
        QVERIFY(question({"/x/cat.png"}, policy)); // no dialog: nothing would answer it
        QCOMPARE(policy, OverwritePolicy::Rename);
    }

    // "Always ask" stores "ask" and asks about this export at once; Cancel
    // there cancels the export.
    void askPolicyConfirmsEachExport()
    {
        QWidget parent;
        const ConflictHandler question = conflictQuestion(&parent);
        // Starts from a policy other than the expected one, so Overwrite has to come from the
        // confirmation.
        OverwritePolicy policy = OverwritePolicy::Rename;
        QStringList listed;
        clickInNextDialog("alwaysAskButton");
        // Runs in the event loop of the first dialog. The second click waits there for its own
        // button name, so it acts only when the confirmation has opened.
        QTimer::singleShot(0, [&] {
            // The confirmation opens inside the policy question's caller.
            clickInNextDialog("overwriteButton", &listed);
        });
        QVERIFY(question({"/x/cat.png", "/x/dog.jpg"}, policy));
        QCOMPARE(policy, OverwritePolicy::Overwrite);
        // The conflicts are handed over with their folder, but the confirmation lists only the
        // file names.
        QCOMPARE(listed, (QStringList{"cat.png", "dog.jpg"}));
        QCOMPARE(QSettings().value("export/overwritePolicy").toString(), QStringLiteral("ask"));
        QCOMPARE(QSettings().value("export/policyChosen").toBool(), true);

        QTemporaryDir dir;
        QFile existing(dir.filePath("cat.png"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        existing.close();
        MovableImageItem *item = picture(solid(Qt::red));
        item->exportName = QStringLiteral("cat");
        // Closing the confirmation without a choice cancels the export.
        auto *closer = new QTimer(this);
        closer->setInterval(10);
        connect(closer, &QTimer::timeout, closer, [closer] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                closer->stop();
                closer->deleteLater();
                modal->close();
            }
        });
        closer->start();
        // The policy is stored as "ask" and marked as chosen by now, so the confirmation comes at
        // once, without the question about a lasting policy. The timer closes it, which has to
        // cancel the export and leave the old file as it was.
        const ExportResult result = writeExport({item}, dir.path(), {}, true, question);
        QVERIFY(!result.ran);
        QCOMPARE(readAll(dir.filePath("cat.png")), QByteArray("old"));
    }
};

TAVOLIX_TEST_MAIN(tst_ImageExport)
#include "tst_imageexport.moc"
