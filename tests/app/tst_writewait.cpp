// The window's wait before a save writes: how a wait ends, and the wait for
// another window's save of the same board to let go of the board's lock,
// driven by real keys and clicks (xdotool under Xvfb), on a bare X server
// and under openbox, with the lock held by a process that is stopped: the
// window says what it waits for and goes on answering; Escape and the
// line's Cancel end the wait with nothing written and the work kept
// unsaved; a close meanwhile asks once; the automatic backup is written
// meanwhile; and once the holder is gone, the save lands. A save through
// another name of the same file (a hard link) waits for the program saving
// it by its first name, and then asks before replacing what it wrote.
#include "common/deadline.h"
#include "common/lockholder.h"
#include "common/programprocess.h"
#include "common/realinput.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "app/writewait.h"
#include "board/crashrecovery.h"
#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

using namespace RealInput;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the board's pictures stand in the board file at path, lowest first.
QList<QPointF> positionsIn(const QString &path)
{
    QGraphicsScene scene;
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    QList<QPointF> positions;
    if (!TvxFormat::readBoard(path, target, {}))
        return positions;
    for (QGraphicsItem *item : scene.items(Qt::AscendingOrder)) {
        if (qgraphicsitem_cast<MovableImageItem *>(item))
            positions.append(item->pos());
    }
    return positions;
}

bool writeBoard(const QString &path)
{
    QGraphicsScene scene;
    for (int i = 0; i < 2; ++i) {
        QImage image(160, 110, QImage::Format_RGB32);
        image.fill(i == 0 ? Qt::darkCyan : Qt::darkMagenta);
        auto *picture = new MovableImageItem(image, QImage::Format_RGB32);
        picture->setPos(-260 + 320 * i, -60);
        scene.addItem(picture);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// A window shown and placed, with the board at path read (the view centred
// on the board's middle when asked) and the window active, by a click on
// its board; null when it does not get there.
std::unique_ptr<MainWindow> activeWindowOn(const QString &path, bool centred)
{
    auto window = std::make_unique<MainWindow>();
    window->resize(1000, 760);
    window->show();
    if (!shownAndPlaced(window.get()))
        return nullptr;
    window->openFilePath(path);
    ImageCanvas *canvas = window->imageCanvas();
    if (!QTest::qWaitFor([&] { return !canvas->activeLoadSession(); }, TestSupport::deadline(20000)))
        return nullptr;
    if (centred)
        canvas->centerOn(0, 0);
    if (!click(canvas->viewport(), QPoint(40, 40))
        || !QTest::qWaitFor([&] { return window->isActiveWindow(); }, TestSupport::deadline(5000)))
        return nullptr;
    return window;
}

// Asks the window to close through the X server, as a window manager's or
// a panel's close does (WM_DELETE_WINDOW); on a bare X server nothing else
// sends it.
bool askToClose(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof(message));
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}

// The message boxes the window shows, by title, and the answer given to
// each: Cancel, or the box's Escape.
class Questions final : public QObject
{
public:
    Questions()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || answered.contains(box))
                return;
            answered.append(box);
            titles << box->windowTitle();
            if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
                cancel->click();
            else
                box->reject();
        });
        poll.start(50);
    }
    QStringList titles;

private:
    QTimer poll;
    QList<QPointer<QMessageBox>> answered;
};

// Steps run in turn from a timer, in whatever event loop runs (a save's wait
// runs one of its own, which the case's own waits sit under): each waits
// for its condition, then acts. Its input goes out without waiting, as a
// user's would. A step not reached in time fails the script and ends a wait
// that runs, so the case fails instead of hanging.
class Script final : public QObject
{
public:
    struct Step
    {
        const char *what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Script(QList<Step> stepsArg)
        : steps(std::move(stepsArg))
        , limit(TestSupport::deadline(30000))
    {
        clock.start();
        connect(&poll, &QTimer::timeout, this, [this] { advance(); });
        poll.start(20);
    }
    bool finished() const { return next >= steps.size(); }
    QString failure() const { return failed.isEmpty() ? QStringLiteral("the script is not done") : failed; }

    static void press(const QString &keys)
    {
        QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    }
    static void click(const QWidget *widget)
    {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        QProcess::startDetached(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                 QStringLiteral("click"), QStringLiteral("1")});
    }

private:
    void advance()
    {
        if (finished())
            return;
        const Step &step = steps.at(next);
        if (step.ready()) {
            ++next;
            clock.restart();
            step.act();
            return;
        }
        if (!clock.hasExpired(limit))
            return;
        failed = QStringLiteral("never came: %1").arg(QLatin1String(step.what));
        poll.stop();
        if (WriteWait *wait = WriteWait::running())
            wait->cancel();
    }

    QList<Step> steps;
    qsizetype next = 0;
    int limit;
    QElapsedTimer clock;
    QTimer poll;
    QString failed;
    NoKeyRepeat noRepeat; // a key whose release comes late is not repeated
};

} // namespace

class tst_WriteWait final : public QObject
{
    Q_OBJECT

private:
    WindowManager manager;
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        if (LockHolder::isChild())
            return;
        if (!available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        QVERIFY(home.isValid());
    }

    // Not a test of its own: the body of the process that holds the lock.
    void lockHolder()
    {
        if (!LockHolder::isChild())
            QSKIP("runs only inside a child process of this test");
        LockHolder::holdAndStop();
    }

    void waitEnds_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("outcome");
        QTest::newRow("ready at once") << "at once" << int(WriteWait::Outcome::Ready);
        QTest::newRow("ready later") << "later" << int(WriteWait::Outcome::Ready);
        QTest::newRow("going on past the stall time") << "progress" << int(WriteWait::Outcome::Ready);
        QTest::newRow("no sign of going on") << "stalled" << int(WriteWait::Outcome::Stalled);
        QTest::newRow("cancelled") << "cancel" << int(WriteWait::Outcome::Cancelled);
        QTest::newRow("the window closed") << "close" << int(WriteWait::Outcome::Cancelled);
        QTest::newRow("the window closed, the wait going on") << "close, on" << int(WriteWait::Outcome::Ready);
    }

    // How a wait ends: when what it waits for is there (with no line shown
    // if it was there at once), never while its sign of progress changes,
    // once that sign has stood still for the time given, or cancelled (also
    // by a close of its window, when it says so). Its line and Cancel show
    // while it runs.
    void waitEnds()
    {
        QFETCH(QString, road);
        QFETCH(int, outcome);
        QWidget window;
        window.resize(400, 300);
        auto *overlay = new ProgressOverlay(&window);
        WriteWait wait(&window, overlay);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        constexpr int kStallMs = 300;
        QElapsedTimer clock;
        clock.start();
        int looks = 0;
        bool lineSeen = false;
        const auto ready = [&] {
            lineSeen = lineSeen
                       || (overlay->isVisible() && overlay->label->text() == QLatin1String("Waiting for it")
                           && overlay->cancelButton->isVisible());
            if (road == QLatin1String("at once"))
                return true;
            if (!lineSeen)
                return false;
            if (road == QLatin1String("later"))
                return true;
            if (road == QLatin1String("progress"))
                return clock.hasExpired(kStallMs * 4);
            if (road == QLatin1String("cancel"))
                wait.cancel();
            if (road == QLatin1String("close"))
                window.close();
            if (road == QLatin1String("close, on")) {
                if (window.isVisible()) {
                    window.close();
                    return false;
                }
                return true;
            }
            return false;
        };
        // Changes at every look while the road goes on.
        const auto progress = [&] {
            ++looks;
            const bool goesOn = road == QLatin1String("progress") || road == QLatin1String("close, on");
            return goesOn ? QString::number(looks) : QString();
        };
        QSignalSpy started(&wait, &WriteWait::started);
        const bool closeEnds = road == QLatin1String("close");
        const WriteWait::Outcome ended = wait.run(QStringLiteral("Waiting for it"), ready,
                                                  {.progress = progress, .stallMs = kStallMs, .onClose = closeEnds});
        QCOMPARE(int(ended), outcome);
        QCOMPARE(started.size(), road == QLatin1String("at once") ? 0 : 1);
        QCOMPARE(lineSeen, road != QLatin1String("at once"));
        QVERIFY(!overlay->isVisible());
        QVERIFY(!wait.isRunning());
        QVERIFY(!WriteWait::running());
        if (road == QLatin1String("stalled"))
            QVERIFY(clock.hasExpired(kStallMs));
    }

    // Ctrl+S after a picture's pixels were edited: its bytes are made on
    // workers while the window answers and the saving line shows; Escape
    // there cancels the save with nothing written and the work kept, and
    // the next Ctrl+S saves the edited pixels.
    void saveWaitsForTheEditedPicturesBytes()
    {
        if (!manager.use(false))
            QSKIP("the window manager did not stop");
        UnexpectedBoxes boxes;
        const QString path = home.filePath(QStringLiteral("edited.tvx"));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = activeWindowOn(path, false);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        const QByteArray saved = contentOf(path);

        // The edit, as a pixel tool makes it: new pixels, large enough to
        // take a while to encode.
        QImage pixels(4000, 2500, QImage::Format_RGBA8888);
        quint32 seed = 7;
        for (int y = 0; y < pixels.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                line[x] = (seed = seed * 1664525u + 1013904223u) | 0xff000000u;
        }
        MovableImageItem *picture = nullptr;
        for (QGraphicsItem *item : canvas->scene()->items(Qt::AscendingOrder)) {
            if (!picture)
                picture = qgraphicsitem_cast<MovableImageItem *>(item);
        }
        QVERIFY(picture);
        picture->setSourceImage(pixels);
        picture->markPixelsChanged();
        canvas->pushUndo(new QUndoCommand(QStringLiteral("edit")));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1Char('*')), TestSupport::deadline(5000));

        ProgressOverlay *overlay = canvas->progressOverlay();
        {
            Script script({{"the saving line with its Cancel",
                            [&] {
                                return overlay->isVisible() && overlay->label->text() == QLatin1String("Saving...")
                                       && overlay->cancelButton->isVisible();
                            },
                            [&] { Script::press(QStringLiteral("Escape")); }}});
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY2_WITH_TIMEOUT(script.finished(), qPrintable(script.failure()), TestSupport::deadline(60000));
            QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible(), TestSupport::deadline(10000));
            QVERIFY(window->windowTitle().endsWith(QLatin1Char('*')));
            QCOMPARE(contentOf(path), saved);
        }
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), TestSupport::deadline(60000));
        QGraphicsScene reread;
        TvxFormat::LoadTarget target;
        target.scene = &reread;
        QVERIFY(TvxFormat::readBoard(path, target, {}));
        bool found = false;
        for (QGraphicsItem *item : reread.items()) {
            auto *read = qgraphicsitem_cast<MovableImageItem *>(item);
            found = found || (read && read->tiers().displayImage.convertToFormat(QImage::Format_RGBA8888) == pixels);
        }
        QVERIFY(found);
    }

    // The program saves b.tvx (held before it writes); this window has the
    // same file open as h.tvx, a hard link, and moves its pictures. Its
    // Ctrl+S waits for the program's save, says so, and then asks before
    // replacing what the program wrote; cancelled, it writes nothing.
    void saveThroughAnotherNameOfTheFileWaits()
    {
        if (!manager.use(false))
            QSKIP("the window manager did not stop");
        UnexpectedBoxes boxes;
        boxes.expect(QStringLiteral("Save Project"));
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("b.tvx"));
        const QString second = dir.filePath(QStringLiteral("h.tvx"));
        QVERIFY(writeBoard(first));
        QCOMPARE(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
        const QList<QPointF> before = positionsIn(first);

        std::unique_ptr<MainWindow> window = activeWindowOn(second, true);
        QVERIFY(window);
        window->backupTimer()->stop();
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(key(QStringLiteral("ctrl+a shift+Right")));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1Char('*')), TestSupport::deadline(5000));

        // The program's save of b.tvx holds the file's lock, stopped
        // before it writes.
        const QString hold = dir.filePath(QStringLiteral("hold"));
        QFile holdFile(hold);
        QVERIFY(holdFile.open(QIODevice::WriteOnly));
        holdFile.close();
        // Its settings and recovery files under a home of its own.
        const QByteArray ownHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("TAVOLIX_HOLD_SAVE_WRITE", QFile::encodeName(hold));
        ProgramProcess::Program program;
        const bool started = program.start({first});
        qunsetenv("TAVOLIX_HOLD_SAVE_WRITE");
        qputenv("HOME", ownHome);
        QVERIFY(started);
        const QString title = ProgramProcess::Program::boardTitle(QStringLiteral("b.tvx"), false);
        QVERIFY(program.shows(title));
        // A window still reading its board lets keys go by.
        QVERIFY(program.keysUntil(title, {QStringLiteral("ctrl+s")},
                                  [&] { return QFileInfo::exists(hold + QStringLiteral("-reached")); }));
        const QByteArray unsaved = contentOf(first);

        // The keyboard back to this window, which the program's covers.
        const QString id = QString::number(window->winId());
        QVERIFY(xdo({QStringLiteral("windowraise"), id, QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), TestSupport::deadline(5000));
        ProgressOverlay *overlay = canvas->progressOverlay();
        const QString line = QStringLiteral("Waiting for another window or program's save of h.tvx\u2026");
        QByteArray whileWaiting;
        bool waited = false;
        {
            Questions questions;
            const auto waiting = [&] { return overlay->isVisible() && overlay->label->text() == line; };
            Script script(
                {{"the save waits, or is over",
                  [&] { return waiting() || !window->windowTitle().endsWith(QLatin1Char('*')); },
                  [&] {
                      waited = waiting();
                      whileWaiting = contentOf(first);
                      QFile::remove(hold);
                  }},
                 {"the question about the file", [&] { return !waited || !questions.titles.isEmpty(); }, [] {}}});
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY2_WITH_TIMEOUT(script.finished(), qPrintable(script.failure()), TestSupport::deadline(60000));
            QVERIFY2(waited, "the save did not wait for the program's save of the same file");
            QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible() && !QApplication::activeModalWidget(),
                                     TestSupport::deadline(10000));
            QCOMPARE(questions.titles, QStringList{QStringLiteral("Save Project")});
        }
        QCOMPARE(whileWaiting, unsaved);
        QVERIFY(window->windowTitle().endsWith(QLatin1Char('*')));
        // The file holds the program's save, not this window's move.
        QVERIFY(program.shows(title));
        QVERIFY(contentOf(first) != unsaved);
        QCOMPARE(positionsIn(second), before);
        QCOMPARE(contentOf(second), contentOf(first));
    }

    void waitForAnotherWindowsSave_data() { managerRows(); }

    void waitForAnotherWindowsSave()
    {
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        UnexpectedBoxes boxes;
        const QString name = withManager ? QStringLiteral("wm.tvx") : QStringLiteral("bare.tvx");
        const QString path = home.filePath(name);
        QVERIFY(writeBoard(path));
        const QList<QPointF> before = positionsIn(path);
        QCOMPARE(before.size(), 2);

        std::unique_ptr<MainWindow> window = activeWindowOn(path, true);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        // The backup is written only while the test lets it.
        window->backupTimer()->stop();
        const QString backup = window->recoverySession()->autoBackupPathFor(path);
        QVERIFY(!QFileInfo::exists(backup));

        QVERIFY(key(QStringLiteral("ctrl+a shift+Right")));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1Char('*')), TestSupport::deadline(5000));
        const QByteArray saved = contentOf(path);

        LockHolder holder;
        QVERIFY(holder.start(path));

        ProgressOverlay *overlay = canvas->progressOverlay();
        const QString line = QStringLiteral("Waiting for another window or program's save of %1\u2026").arg(name);
        const auto waiting = [&] { return overlay->isVisible() && overlay->label->text() == line; };
        const auto cancelButton = [&]() -> QAbstractButton * {
            for (QAbstractButton *button : overlay->findChildren<QAbstractButton *>()) {
                if (button->isVisible() && button->text().remove(QLatin1Char('&')) == QLatin1String("Cancel"))
                    return button;
            }
            return nullptr;
        };
        const auto keptUnsaved = [&] {
            return !overlay->isVisible() && window->isVisible() && window->windowTitle().endsWith(QLatin1Char('*'))
                   && contentOf(path) == saved;
        };

        // The save waits and says for what; the backup is written meanwhile;
        // Escape ends the wait: nothing written, the work kept.
        bool backedUpTheWork = false;
        {
            Script script(
                {{"the line says what the save waits for", waiting, [&] { window->backupTimer()->start(200); }},
                 {"a backup is written meanwhile", [&] { return QFileInfo::exists(backup); },
                  [&] { window->backupTimer()->stop(); }},
                 {"the backup's write over", [&] { return !window->isBackupInFlight(); },
                  [&] {
                      const QList<QPointF> backedUp = positionsIn(backup);
                      backedUpTheWork = backedUp.size() == 2 && backedUp.first().x() > before.first().x()
                                        && contentOf(path) == saved && waiting();
                      Script::press(QStringLiteral("Escape"));
                  }}});
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY2_WITH_TIMEOUT(script.finished(), qPrintable(script.failure()), TestSupport::deadline(60000));
            QVERIFY(backedUpTheWork);
            QTRY_VERIFY_WITH_TIMEOUT(keptUnsaved(), TestSupport::deadline(10000));
        }

        // So does the line's Cancel.
        {
            Script script({{"the line with its Cancel", [&] { return waiting() && cancelButton(); },
                            [&] { Script::click(cancelButton()); }}});
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY2_WITH_TIMEOUT(script.finished(), qPrintable(script.failure()), TestSupport::deadline(60000));
            QTRY_VERIFY_WITH_TIMEOUT(keptUnsaved(), TestSupport::deadline(10000));
        }

        // A close while it waits asks once about the unsaved work.
        {
            Questions questions;
            Script script({{"the line before the close", waiting, [&] {
                                if (withManager)
                                    Script::press(QStringLiteral("alt+F4"));
                                else
                                    askToClose(window.get());
                            }}});
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY2_WITH_TIMEOUT(script.finished(), qPrintable(script.failure()), TestSupport::deadline(60000));
            QTRY_VERIFY_WITH_TIMEOUT(!questions.titles.isEmpty(), TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(keptUnsaved() && !QApplication::activeModalWidget(), TestSupport::deadline(10000));
            QCOMPARE(questions.titles, QStringList{QStringLiteral("Unsaved Changes")});
            QVERIFY(holder.stopped());
        }

        // Once the holder is gone the save lands.
        holder.kill();
        QVERIFY(click(canvas->viewport(), QPoint(40, 40)));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), TestSupport::deadline(5000));
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), TestSupport::deadline(20000));
        const QList<QPointF> after = positionsIn(path);
        QCOMPARE(after.size(), 2);
        QVERIFY(after.first().x() > before.first().x());
        QCOMPARE(after.first().y(), before.first().y());
    }
};

TAVOLIX_TEST_MAIN(tst_WriteWait)
#include "tst_writewait.moc"
