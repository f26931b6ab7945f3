// What the window says, and how long: the canvas's short notices, the help
// page, and what an open tells (runs under Xvfb; the opens are driven and
// answered with real keys and clicks through xdotool, on a bare X server and
// under a window manager).
#include "common/poolblock.h"
#include "common/realinput.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "annotate/annotationitem.h"
#include "app/mainwindow.h"
#include "app/toastnotification.h"
#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/imagecanvas.h"
#include "canvas/loadprogressdisplay.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"

#include "app/optionsmenuaction.h"
#include "app/windowactions.h"
#include "settings/actionids.h"

#include <QClipboard>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>
#include <memory>
#include <utility>

using TestSupport::deadline;

namespace {

// Runs `arrived` once when a kind of input reaches the application: a filter
// installed last sees the event before the window's own filters judge it.
class InputSeen final : public QObject
{
public:
    InputSeen(QEvent::Type type, std::function<void()> arrived)
        : type(type)
        , arrived(std::move(arrived))
    {
        qApp->installEventFilter(this);
    }

    bool seen() const { return !arrived; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == type && arrived)
            std::exchange(arrived, nullptr)();
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type;
    std::function<void()> arrived;
};

// Every message box that opens while it lives, with its title and text, each
// answered with Return typed once the box holds the keyboard, as a user
// reads it and goes on.
class BoxAnswers final
{
public:
    BoxAnswers()
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] { check(); });
        poll.start();
    }
    ~BoxAnswers()
    {
        if (tool && tool->state() != QProcess::NotRunning) {
            tool->kill();
            tool->waitForFinished(deadline(5000));
        }
    }

    struct Box
    {
        QString title;
        QString text;
    };
    QList<Box> seen;

    // No box open and no answer on its way.
    bool idle() const { return !QApplication::activeModalWidget() && (!tool || tool->state() == QProcess::NotRunning); }

private:
    void check()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!known.contains(box)) {
            known.append(box);
            seen.append({box->windowTitle(), box->text()});
        }
        if (answered.contains(box) || (tool && tool->state() != QProcess::NotRunning) || !RealInput::holdsXFocus(box))
            return;
        answered.append(box);
        tool = RealInput::typeAlong(QStringLiteral("xdotool key Return"), 60000);
    }

    QTimer poll;
    QList<QPointer<QMessageBox>> known;
    QList<QPointer<QMessageBox>> answered;
    std::unique_ptr<QProcess> tool;
};

// A board of `pictures` small pictures and `shapes` rectangles.
bool writeBoard(const QString &path, int pictures, int shapes)
{
    QGraphicsScene scene;
    for (int i = 0; i < pictures; ++i) {
        QImage image(48, 32, QImage::Format_RGBA8888);
        image.fill(QColor::fromHsv(40 * i % 360, 200, 220));
        auto *item = new MovableImageItem(image);
        item->setPos(60 * i, 0);
        scene.addItem(item);
    }
    for (int i = 0; i < shapes; ++i) {
        auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
        shape->setLocalRect(QRectF(0, 0, 20, 10));
        shape->setPos(25 * (i % 200), 50 + 15 * (i / 200));
        scene.addItem(shape);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// Runs statements on the board file behind the program's back.
bool alterBoard(const QString &path, const std::function<bool(QSqlQuery &)> &change)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alter"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            ok = change(query);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("alter"));
    return ok;
}

} // namespace

class tst_WindowNotices : public QObject
{
    Q_OBJECT

private:
    RealInput::WindowManager manager;
    QTemporaryDir home;
    std::unique_ptr<RealInput::UnexpectedBoxes> failures;

    // A window shown and given the keyboard the way a user does: a click.
    static std::unique_ptr<MainWindow> clickedWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->show();
        if (!RealInput::shownAndPlaced(window.get()))
            return nullptr;
        if (!RealInput::click(window->imageCanvas()->viewport(), QPoint(300, 250)))
            return nullptr;
        if (!QTest::qWaitFor([&window] { return window->isActiveWindow() && RealInput::holdsXFocus(window.get()); },
                             deadline(5000)))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase() { qputenv("TAVOLIX_RHI_API", "null"); }

    void init()
    {
        QSettings().clear();
        failures = std::make_unique<RealInput::UnexpectedBoxes>();
    }

    void cleanup() { failures.reset(); }

    void cleanupTestCase() { manager.stop(); }

    // The canvas's short notices come and go in 1.5 s; a long one (the files
    // an import left out, and why) stays up long enough to be read.
    void longNoticesStayLonger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("shownMs");
        QTest::newRow("short") << QStringLiteral("Canvas locked — unlock it from View ▸ Lock Canvas.") << 1500;
        QTest::newRow("long") << QStringLiteral("Could not import 3 file(s): a.jpg (the file holds no picture data); "
                                                "b.png (not a picture that can be read); c.docx (not a picture or "
                                                "text file).")
                              << 1500 + 60 * (144 - 60);
        QTest::newRow("very long") << QString(600, QLatin1Char('x')) << 9000;
    }
    void longNoticesStayLonger()
    {
        QFETCH(QString, text);
        QFETCH(int, shownMs);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
        ToastNotification *toast = window.toastNotification();
        qint64 now = 0;
        toast->setTimeSource([&now] { return now; });
        emit window.imageCanvas()->undoToastRequested(text);
        QCOMPARE(toast->text(), text);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(toast->graphicsEffect());
        QVERIFY(effect);
        now = shownMs - 1;
        toast->tick();
        QCOMPARE(effect->opacity(), 1.0);
        now = shownMs;
        toast->tick(); // the fade out starts
        now = shownMs + 350;
        toast->tick();
        QVERIFY(effect->opacity() < 1.0);
    }

    void helpPageSaysWhatHappened_data()
    {
        QTest::addColumn<QString>("opener"); // the desktop opener's script; empty: there is none
        QTest::addColumn<bool>("opened");
        QTest::newRow("no opener, no browser") << QString() << false;
        QTest::newRow("the opener finds no browser") << QStringLiteral("exit 3") << false;
        QTest::newRow("a browser takes the page") << QStringLiteral("exit 0") << true;
    }
    // F1 always shows something: that the page is opening, or that no browser
    // could open it, with its address to copy.
    void helpPageSaysWhatHappened()
    {
        QFETCH(QString, opener);
        QFETCH(bool, opened);
        QTemporaryDir bin;
        if (!opener.isEmpty()) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n" + opener.toUtf8() + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
        ToastNotification *toast = window.toastNotification();
        window.windowActions().action(ActionId::HelpDocs)->trigger();
        qputenv("PATH", oldPath);
        if (opened) {
            QVERIFY(toast->isVisible());
            QVERIFY(toast->text().contains(QLatin1String("docs/")));
            QTest::qWait(300); // the opener's exit changes nothing
            QCOMPARE(toast->currentMode(), ToastNotification::Transient);
            return;
        }
        TRY_COMPARE(toast->currentMode(), ToastNotification::Persistent);
        QVERIFY(toast->isVisible());
        QVERIFY(toast->text().contains(QLatin1String("No web browser")));
        QVERIFY(toast->text().contains(QLatin1String("docs/")));
        toast->button()->click();
        QVERIFY(QGuiApplication::clipboard()->text().endsWith(QLatin1String("docs/")));
    }

    // A board with two descriptions and a picture whose data is no picture,
    // opened with Ctrl+O: what the open found (the one found as the layout
    // is read, the other as the pictures fill in) is said in one notice,
    // each thing once.
    void oneOpenOneNotice_data() { RealInput::managerRows(); }
    void oneOpenOneNotice()
    {
        QFETCH(bool, withManager);
        if (!RealInput::available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("twice.tvx"));
        QVERIFY(writeBoard(path, 3, 0));
        QVERIFY(alterBoard(path, [](QSqlQuery &query) {
            if (!query.exec(
                    QStringLiteral("INSERT INTO manifest (id, data) SELECT 2, data FROM manifest WHERE id = 1")))
                return false;
            query.prepare(QStringLiteral("UPDATE images SET image_data = ? WHERE id = (SELECT MAX(id) FROM images)"));
            query.addBindValue(QByteArray("plain words, not a picture ").repeated(20));
            return query.exec() && query.numRowsAffected() == 1;
        }));
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();

        failures->expect(QStringLiteral("Board Not Fully Opened"));
        BoxAnswers boxes;
        auto opener = RealInput::typeAlong(QStringLiteral("xdotool key ctrl+o"), 60000);
        RealInput::SendWhen typer(
            [] {
                return RealInput::modalTitled(QStringLiteral("Open Project"))()
                       && RealInput::holdsXFocus(QApplication::activeModalWidget());
            },
            QStringLiteral("xdotool type --delay 10 '%1' && xdotool key Return").arg(path));
        QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(30000));
        QVERIFY(typer.succeeded());
        // The open is over: its pictures are in and what it found was said.
        QTRY_VERIFY_WITH_TIMEOUT(window->currentFilePath() == path && !canvas->activeLoadSession()
                                     && !boxes.seen.isEmpty() && boxes.idle(),
                                 deadline(30000));
        // Whatever the end of the load left queued has its turn.
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.idle(), deadline(30000));
        QStringList titles;
        for (const BoxAnswers::Box &box : std::as_const(boxes.seen))
            titles << box.title;
        QCOMPARE(titles, QStringList{QStringLiteral("Board Not Fully Opened")});
        const QString text = boxes.seen.first().text;
        for (const char *said : {"were repaired.", "board descriptions", "its stored data is not a picture"})
            QVERIFY2(text.count(QLatin1String(said)) == 1, qPrintable(QStringLiteral("\"%1\" in: %2").arg(said, text)));
    }

    // Every cancelled open says so: an Escape while the board's description
    // is read (before the loading pill shows), one while the layout is put
    // on the board (nothing is left to read by then, the pictures stay
    // unfilled), and the pill's Cancel or Escape while the pictures fill in.
    void cancelledOpenSaysSo_data()
    {
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QString>("when");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X server";
            QTest::addRow("%s: Escape while read", where) << withManager << QStringLiteral("reading");
            QTest::addRow("%s: Escape while laid out", where) << withManager << QStringLiteral("laying out");
            QTest::addRow("%s: Cancel while filled in", where) << withManager << QStringLiteral("filling in");
            QTest::addRow("%s: Escape while filled in", where) << withManager << QStringLiteral("filling in, Escape");
        }
    }
    void cancelledOpenSaysSo()
    {
        QFETCH(bool, withManager);
        QFETCH(QString, when);
        if (!RealInput::available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        // The shapes take a while to read and to lay out.
        const QString path = home.filePath(QStringLiteral("shapes.tvx"));
        if (!QFile::exists(path))
            QVERIFY(writeBoard(path, 6, 20000));
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        ToastNotification *toast = window->toastNotification();
        QWidget *pill = canvas->chrome().loadingPill()->displayWidget();
        auto *cancel = pill->findChild<QToolButton *>();
        QVERIFY(cancel);

        BoxAnswers boxes;
        // Filling in waits until the Cancel has come: the pictures are
        // decoded on the pool of reduced decoding.
        const bool filling = when.startsWith(QLatin1String("filling in"));
        std::unique_ptr<TestSupport::PoolBlock> decodes;
        if (filling)
            decodes = std::make_unique<TestSupport::PoolBlock>(TvxCodec::bornColdDecodePool());
        const auto letGo = [&decodes] {
            if (decodes)
                decodes->release();
        };
        // While the open reads and lays out the board, the user presses
        // Escape at the step the row names; the open waits until the key
        // has reached the window.
        std::unique_ptr<InputSeen> escape;
        bool sent = false;
        QTimer turns;
        turns.setInterval(5);
        connect(&turns, &QTimer::timeout, this, [&] {
            const TvxLoadSession *session = canvas->activeLoadSession();
            if (sent || !session || !session->isBuilding())
                return;
            if (pill->isVisible() != (when == QLatin1String("laying out")))
                return;
            sent = true;
            escape = std::make_unique<InputSeen>(QEvent::KeyPress, [] {});
            const RealInput::NoKeyRepeat noRepeat;
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
            if (!QTest::qWaitFor([&escape] { return escape->seen(); }, deadline(10000)))
                qWarning("Escape did not reach the program");
        });
        if (!filling)
            turns.start();
        window->openFilePath(path);
        turns.stop();
        if (filling) {
            // Nothing is decoded yet: the pill counts, and its Cancel is
            // clicked or Escape pressed.
            QVERIFY(canvas->activeLoadSession());
            QTRY_VERIFY_WITH_TIMEOUT(pill->isVisible(), deadline(10000));
            if (when.endsWith(QLatin1String("Escape"))) {
                // Escape acts as it goes down, a click as it comes up.
                InputSeen key(QEvent::KeyPress, letGo);
                QVERIFY(RealInput::key(QStringLiteral("Escape")));
                QTRY_VERIFY_WITH_TIMEOUT(key.seen(), deadline(10000));
            } else {
                InputSeen click(QEvent::MouseButtonRelease, letGo);
                QVERIFY(RealInput::click(cancel));
                QTRY_VERIFY_WITH_TIMEOUT(click.seen(), deadline(10000));
            }
        } else {
            QVERIFY2(sent, "the open was over before the key could be sent");
            QVERIFY(escape->seen());
        }
        letGo();
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession(), deadline(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(toast->text().contains(QLatin1String("was cancelled")),
                                  qPrintable(QStringLiteral("the toast says: %1").arg(toast->text())), deadline(10000));
        QVERIFY(toast->text().contains(QFileInfo(path).fileName()));
        // Pictures left unfilled are counted; a board left as it was has none.
        if (window->currentFilePath() == path)
            QVERIFY2(toast->text().contains(QLatin1String("picture(s) not filled in")), qPrintable(toast->text()));
        else
            QCOMPARE(when, QStringLiteral("reading"));
        QTRY_VERIFY_WITH_TIMEOUT(boxes.idle(), deadline(10000));
        for (const BoxAnswers::Box &box : std::as_const(boxes.seen))
            QFAIL(qPrintable(QStringLiteral("a box came: %1: %2").arg(box.title, box.text)));
    }
};

TAVOLIX_TEST_MAIN(tst_WindowNotices)
#include "tst_windownotices.moc"
