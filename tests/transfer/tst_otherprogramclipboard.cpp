// Ctrl+V in a real window (under Xvfb, keys through xdotool) while another
// program holds the X clipboard, as the clipboard owner of this folder plays
// it: well-behaved, silent, answering only the list of its formats, stopping
// or dying half-way through a picture, slower than the read's slowest rate,
// holding a cut-off picture or a list of a million files that do not exist.
// The paste reads on a worker: while it waits the window goes on (the pill
// counts it, Escape stops it), each failure is said, and nothing half is
// placed. Pictures wait while a table may answer first, and another
// program's formats are asked off the GUI thread for the menus.
#include "common/deadline.h"
#include "common/testmain.h"
#include "clipboardownerprocess.h"

#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/clipboardread.h"
#include "transfer/clipboardservice.h"
#include "transfer/downloadpill.h"
#include "transfer/webdownloads.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUndoStack>

#include <memory>

using TestSupport::deadline;

namespace {

// One xdotool command, the window handling events while it runs.
bool xdo(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForStarted(deadline(5000)))
        return false;
    if (!QTest::qWaitFor([&tool] { return tool.state() == QProcess::NotRunning; }, deadline(20000)))
        return false;
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool key(const QString &keys)
{
    return xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys});
}

using Owner = ClipboardOwnerProcess;

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Noise compresses to nothing: a picture whose PNG is about three megabytes,
// handed over in many pieces.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(5);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (rng.generate() & 0xffffffu);
    }
    return image;
}

} // namespace

class tst_OtherProgramClipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void failedReadIsSaid_data();
    void failedReadIsSaid();
    void escapeStopsTheRead();
    void slowOwnerEndsOnlyBelowTheSlowestRate_data();
    void slowOwnerEndsOnlyBelowTheSlowestRate();
    void wellBehavedOwnerPastes_data();
    void wellBehavedOwnerPastes();
    void picturesWaitForATable_data();
    void picturesWaitForATable();
    void formatsAreAskedOffTheGuiThread();

private:
    QString file(const QString &name, const QByteArray &bytes);
    // Ctrl+V in the window, and waits until the paste has ended (its reader
    // and what it started) and the window had a turn.
    bool pasteAndSettle();
    int items() const { return int(canvas()->scene()->items().size()); }
    ImageCanvas *canvas() const { return window->imageCanvas(); }
    QString hint() const
    {
        const QLabel *label = canvas()->chrome().toolHintLabel();
        return label && label->isVisibleTo(canvas()) ? label->text() : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QStringList toasts;
    QString bigPng;
};

QString tst_OtherProgramClipboard::file(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return path;
}

void tst_OtherProgramClipboard::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    QVERIFY(dir.isValid());
    // An owner's silence ends a read sooner than in use, so that the cases
    // are quick; still far beyond what a program that answers takes.
    SelectionReader::Limits limits;
    limits.answerMs = deadline(2000);
    ClipboardRead::setPasteLimits(limits);
    bigPng = file(QStringLiteral("big.png"), png(noise(1000, 1000)));
    QVERIFY(QFileInfo(bigPng).size() > 2'500'000);

    window = std::make_unique<MainWindow>();
    window->resize(1000, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), deadline(5000)));
    connect(canvas(), &ImageCanvas::undoToastRequested, this, [this](const QString &text) { toasts << text; });
    // The keyboard comes with a click on the board, as a user gives it.
    const QPoint empty = canvas()->viewport()->mapToGlobal(QPoint(60, 60));
    QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(empty.x()), QString::number(empty.y()),
                 QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
}

void tst_OtherProgramClipboard::cleanupTestCase()
{
    ClipboardRead::setPasteLimits({});
    window.reset();
}

void tst_OtherProgramClipboard::init()
{
    canvas()->hideToolHint();
    toasts.clear();
}

bool tst_OtherProgramClipboard::pasteAndSettle()
{
    if (!key(QStringLiteral("ctrl+v")))
        return false;
    WebDownloads &work = canvas()->webDownloads();
    QThreadPool *readers = ClipboardService::instance()->readPool();
    return QTest::qWaitFor([&] { return work.runningCount() == 0 && readers->activeThreadCount() == 0; },
                           deadline(20000));
}

void tst_OtherProgramClipboard::failedReadIsSaid_data()
{
    QTest::addColumn<QStringList>("owner");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QByteArray>("readOnce");
    // Whether the owner keeps the paste waiting long enough to see it wait.
    QTest::addColumn<bool>("waits");

    const QString noAnswer = ClipboardRead::failureText(SelectionReader::Outcome::NoAnswer);
    const QString stopped = ClipboardRead::failureText(SelectionReader::Outcome::StoppedSending);
    QTest::newRow("silent") << QStringList{QStringLiteral("silent")} << noAnswer << QByteArray() << true;
    QTest::newRow("formats only") << QStringList{QStringLiteral("formats"), QStringLiteral("UTF8_STRING"),
                                                 QStringLiteral("image/png")}
                                  << noAnswer << QByteArray() << true;
    // 1.2 MB of a 3 MB picture, then silence, or the program's end.
    QTest::newRow("stops sending") << QStringList{QStringLiteral("stop"), QStringLiteral("image/png=%1"),
                                                  QStringLiteral("1200000")}
                                   << stopped << QByteArray("image/png") << true;
    QTest::newRow("dies") << QStringList{QStringLiteral("die"), QStringLiteral("image/png=%1"),
                                         QStringLiteral("1200000")}
                          << stopped << QByteArray("image/png") << true;
    QTest::newRow("cut-off picture") << QStringList{QStringLiteral("serve"), QStringLiteral("image/png=%2")}
                                     << QStringLiteral("The picture on the clipboard is damaged.")
                                     << QByteArray("image/png") << false;
    QTest::newRow("a million missing files")
        << QStringList{QStringLiteral("serve"), QStringLiteral("text/uri-list=%3")}
        << QStringLiteral("None of the first %1 files the clipboard names could be found (the rest of its long list "
                          "was not looked at).")
               .arg(ClipboardRead::kMaxNamedFiles)
        << QByteArray("text/uri-list") << false;
}

// The window goes on while the paste waits (the pill counts it), the failure
// is said, and nothing is placed; what was read, was read once.
void tst_OtherProgramClipboard::failedReadIsSaid()
{
    QFETCH(QStringList, owner);
    QFETCH(QString, said);
    QFETCH(QByteArray, readOnce);
    QFETCH(bool, waits);

    QByteArray whole;
    QFile big(bigPng);
    QVERIFY(big.open(QIODevice::ReadOnly));
    whole = big.readAll();
    const QString cutOff = file(QStringLiteral("cut.png"), whole.left(whole.size() / 2));
    QByteArray list;
    if (QTest::currentDataTag() == QByteArrayLiteral("a million missing files")) {
        list.reserve(48'000'000);
        for (int i = 0; i < 1'000'000; ++i)
            list += "file:///nowhere/at/all/missing-" + QByteArray::number(i) + ".png\r\n";
    }
    const QString uris = file(QStringLiteral("uris.txt"), list);
    for (QString &argument : owner) {
        argument.replace(QLatin1String("%1"), bigPng);
        argument.replace(QLatin1String("%2"), cutOff);
        argument.replace(QLatin1String("%3"), uris);
    }

    Owner other;
    QVERIFY(other.start(owner));
    const int before = items();
    const int steps = canvas()->undoStack()->count();
    QVERIFY(key(QStringLiteral("ctrl+v")));
    // The owners that keep the paste waiting leave the window its turns
    // meanwhile: the pill's count is seen going up.
    if (waits)
        QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().runningCount() > 0, deadline(5000));
    QTRY_VERIFY2_WITH_TIMEOUT(hint() == said || toasts.contains(said),
                              qPrintable(hint() + QLatin1Char('|') + toasts.join(QLatin1Char('|'))), deadline(20000));
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().runningCount() == 0, deadline(10000));
    QCOMPARE(items(), before);
    QCOMPARE(canvas()->undoStack()->count(), steps);
    QVERIFY(!canvas()->webDownloads().pill()->isVisible());
    if (!readOnce.isEmpty())
        QCOMPARE(other.asked(readOnce), 1);
}

// Escape while the paste waits for a silent owner stops it: the pill goes,
// and nothing is said or placed when the owner's time would have run out.
void tst_OtherProgramClipboard::escapeStopsTheRead()
{
    Owner other;
    QVERIFY(other.start({QStringLiteral("silent")}));
    const int before = items();
    QVERIFY(key(QStringLiteral("ctrl+v")));
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().pill()->isVisible(), deadline(5000));
    QVERIFY(key(QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().runningCount() == 0, deadline(5000));
    QVERIFY(!canvas()->webDownloads().pill()->isVisible());
    // The reader ends soon after, without a word.
    QTRY_VERIFY_WITH_TIMEOUT(ClipboardService::instance()->readPool()->activeThreadCount() == 0, deadline(5000));
    QCoreApplication::processEvents();
    QCOMPARE(hint(), QString());
    QVERIFY(toasts.isEmpty());
    QCOMPARE(items(), before);
}

void tst_OtherProgramClipboard::slowOwnerEndsOnlyBelowTheSlowestRate_data()
{
    QTest::addColumn<qint64>("slowestBytesPerSecond");
    QTest::addColumn<bool>("ends");
    // The owner sends 64 KiB every 200 ms: 320 KiB a second, for about 10 s.
    QTest::newRow("slower than the slowest rate") << qint64(1024 * 1024) << true;
    QTest::newRow("steady, long past the time allowed") << qint64(64 * 1024) << false;
}

// An owner that keeps sending is judged by what it sends: one slower than
// the slowest rate is ended, and that is said; one that sends steadily goes
// on as long as it takes, however much longer than the time a read is
// allowed without any bytes.
void tst_OtherProgramClipboard::slowOwnerEndsOnlyBelowTheSlowestRate()
{
    QFETCH(qint64, slowestBytesPerSecond);
    QFETCH(bool, ends);
    SelectionReader::Limits limits = ClipboardRead::pasteLimits();
    const SelectionReader::Limits kept = limits;
    limits.overallMs = 1500;
    limits.slowestBytesPerSecond = slowestBytesPerSecond;
    ClipboardRead::setPasteLimits(limits);
    Owner other;
    QVERIFY(other.start({QStringLiteral("slow"), QStringLiteral("image/png=%1").arg(bigPng), QStringLiteral("200")}));
    const int before = items();
    const bool pasted = pasteAndSettle();
    ClipboardRead::setPasteLimits(kept);
    QVERIFY(pasted);
    if (ends) {
        QCOMPARE(hint(), ClipboardRead::failureText(SelectionReader::Outcome::OutOfTime));
        QCOMPARE(items(), before);
    } else {
        QCOMPARE(hint(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(items(), before + 1, deadline(10000));
    }
}

void tst_OtherProgramClipboard::wellBehavedOwnerPastes_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("made");

    QTest::newRow("text") << QStringLiteral("UTF8_STRING") << QByteArray("a note from elsewhere")
                          << QStringLiteral("text");
    QTest::newRow("big picture") << QStringLiteral("image/png") << QByteArray() << QStringLiteral("picture");
    QTest::newRow("copied files") << QStringLiteral("text/uri-list") << QByteArray("files")
                                  << QStringLiteral("picture");
}

// What a program that answers holds is pasted, also a picture handed over
// in many pieces and files named in a list.
void tst_OtherProgramClipboard::wellBehavedOwnerPastes()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, made);
    QString path = bigPng;
    if (bytes == "files") {
        const QString picture = file(QStringLiteral("listed.png"), png(noise(40, 30)));
        path = file(QStringLiteral("list.txt"),
                    "file:///nowhere/gone.png\r\n" + QUrl::fromLocalFile(picture).toEncoded() + "\r\n");
    } else if (!bytes.isEmpty()) {
        path = file(QStringLiteral("held.txt"), bytes);
    }
    Owner other;
    QVERIFY(other.start({QStringLiteral("serve"), format + QLatin1Char('=') + path}));
    const int steps = canvas()->undoStack()->count();
    QVERIFY(key(QStringLiteral("ctrl+v")));
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->undoStack()->count() == steps + 1, deadline(20000));
    const QList<QGraphicsItem *> selected = canvas()->scene()->selectedItems();
    QCOMPARE(selected.size(), 1);
    auto *text = qgraphicsitem_cast<MovableTextItem *>(selected.front());
    if (made == QLatin1String("text")) {
        QVERIFY(text);
        QCOMPARE(text->plainText(), QString::fromUtf8(bytes));
    } else {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(selected.front());
        QVERIFY(picture && !text);
        QCOMPARE(picture->tiers().sourceSize, bytes == "files" ? QSize(40, 30) : QSize(1000, 1000));
    }
    QCOMPARE(hint(), QString());
}

void tst_OtherProgramClipboard::picturesWaitForATable_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<bool>("table");
    QTest::newRow("a table") << QByteArray("<table><tr><td>a</td><td>b</td></tr></table>") << true;
    QTest::newRow("no table after all") << QByteArray("<TABLE></TABLE>") << false;
    // Spelled as Qt's reader reads it, not as a look for "<table" finds it.
    QTest::newRow("space after <") << QByteArray("< table><tr><td>a</td><td>b</td></tr></table>") << true;
    QTest::newRow("name in entities") << QByteArray("<&#116;able><tr><td>a</td><td>b</td></tr></table>") << true;
}

// Text that may make a table is read first; the picture offered with it is
// asked for only when no table comes of the text.
void tst_OtherProgramClipboard::picturesWaitForATable()
{
    QFETCH(QByteArray, html);
    QFETCH(bool, table);
    const QString htmlFile = file(QStringLiteral("table.html"), html);
    const QString pictureFile = file(QStringLiteral("small.png"), png(noise(30, 20)));
    Owner other;
    QVERIFY(other.start({QStringLiteral("serve"), QStringLiteral("text/html=") + htmlFile,
                         QStringLiteral("image/png=") + pictureFile}));
    const int steps = canvas()->undoStack()->count();
    QVERIFY(pasteAndSettle());
    QCOMPARE(canvas()->undoStack()->count(), steps + 1);
    const QList<QGraphicsItem *> selected = canvas()->scene()->selectedItems();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(qgraphicsitem_cast<TableItem *>(selected.front()) != nullptr, table);
    QCOMPARE(other.asked("text/html"), 1);
    QCOMPARE(other.asked("image/png"), table ? 0 : 1);
}

// Which formats another program offers is asked on a worker when the
// clipboard changes hands; the menus judge Paste by that.
void tst_OtherProgramClipboard::formatsAreAskedOffTheGuiThread()
{
    Owner other;
    QVERIFY(other.start({QStringLiteral("formats"), QStringLiteral("UTF8_STRING"), QStringLiteral("text/uri-list")}));
    ClipboardService *service = ClipboardService::instance();
    const QStringList offered{QStringLiteral("text/plain"), QStringLiteral("text/uri-list")};
    QTRY_VERIFY_WITH_TIMEOUT(service->otherProgramFormats() == offered, deadline(10000));
    QVERIFY(canvas()->hasClipboardContent());
    QVERIFY(other.asked("TARGETS") >= 1);
}

TAVOLIX_TEST_MAIN(tst_OtherProgramClipboard)
#include "tst_otherprogramclipboard.moc"
