// The keyboard and the window's place with a real X server (runs under Xvfb),
// driven by xdotool so the program sees real X events: without a window
// manager the file dialogs take the keyboard and give it back; with one
// (openbox, when installed) a first window shows its title bar, a right drag
// leaves the keys working, and a returning frame stays on the screen.
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "app/viewmanager.h"
#include "canvas/imagecanvas.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

using RealInput::at;
using RealInput::typeAlong;
using RealInput::xdo;
using TestSupport::deadline;

// A window shown and given the keyboard the way a user does: a click.
std::unique_ptr<MainWindow> clickedWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!RealInput::shownAndPlaced(window.get()))
        return nullptr;
    const QPoint middle = window->imageCanvas()->viewport()->mapToGlobal(QPoint(300, 250));
    if (!xdo(at(middle) << QStringLiteral("click") << QStringLiteral("1")))
        return nullptr;
    if (!QTest::qWaitFor([&window] { return window->isActiveWindow(); }, deadline(5000)))
        return nullptr;
    return window;
}

} // namespace

class tst_WindowKeyboard final : public QObject
{
    Q_OBJECT

private:
    RealInput::WindowManager manager;
    QTemporaryDir home;

    bool startWindowManager() { return manager.start(); }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
    }

    void init() { QSettings().clear(); }

    void cleanupTestCase() { manager.stop(); }

    // Without a window manager: a name typed the moment Save As opens is
    // the name saved, the board's keys work again at once after it (a
    // second Save As, then Import with Return), and after Import too.
    void fileDialogsTakeAndGiveBackTheKeyboard()
    {
        if (manager.running())
            QSKIP("runs before a window manager is started");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        const QString picture = home.filePath(QStringLiteral("red.png"));
        QImage red(32, 24, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(picture));
        // Each name is typed as soon as its dialog holds the keyboard.
        const auto typing = [](const QString &text) {
            return QStringLiteral("xdotool type --delay 10 '%1' && xdotool key Return").arg(text);
        };
        for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
            const QString board = home.filePath(name);
            // The keyboard is back in the window, without a click.
            QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
            auto tool = typeAlong(QStringLiteral("xdotool key ctrl+shift+s"), 20000);
            RealInput::SendWhen typer(RealInput::modalTitled(QStringLiteral("Save Project As")), typing(board));
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(board + QStringLiteral(".tvx")), qPrintable(name),
                                      deadline(20000));
            QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(10000));
            QVERIFY(typer.succeeded());
            QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(10000));
            QCOMPARE(tool->exitCode(), 0);
        }
        const int before = int(window->imageCanvas()->scene()->items().size());
        {
            QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
            auto tool = typeAlong(QStringLiteral("xdotool key ctrl+i"), 20000);
            RealInput::SendWhen typer(RealInput::modalTitled(QStringLiteral("Import")), typing(picture));
            QTRY_VERIFY_WITH_TIMEOUT(window->imageCanvas()->scene()->items().size() > before, deadline(20000));
            QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(10000));
            QVERIFY(typer.succeeded());
            QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(10000));
            QCOMPARE(tool->exitCode(), 0);
        }
        const QString third = home.filePath(QStringLiteral("third"));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
        auto tool = typeAlong(QStringLiteral("xdotool key ctrl+shift+s"), 20000);
        RealInput::SendWhen typer(RealInput::modalTitled(QStringLiteral("Save Project As")), typing(third));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(third + QStringLiteral(".tvx")), deadline(20000));
        QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(10000));
        QVERIFY(typer.succeeded());
        QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(10000));
        QCOMPARE(tool->exitCode(), 0);
    }

    void firstWindowShowsItsTitleBar()
    {
        if (!startWindowManager())
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, deadline(5000)));
        const QRect area = window.screen()->availableGeometry();
        // The manager's frame is known once it has drawn it.
        QTRY_VERIFY_WITH_TIMEOUT(window.windowHandle()->frameMargins().top() > 0, deadline(5000));
        QVERIFY2(window.windowHandle()->frameGeometry().top() >= area.top(),
                 qPrintable(QString::number(window.windowHandle()->frameGeometry().top())));
        QVERIFY(window.windowHandle()->frameGeometry().left() >= area.left());
    }

    // Under a window manager: after a right drag of the frameless window the
    // next key works without a click, and the frame it brings back (F10)
    // has its title bar on the screen although the window was dragged to
    // the top edge.
    void rightDragLeavesTheKeysAndTheFrameOnScreen()
    {
        if (!startWindowManager())
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ViewManager *modes = window->windowModes();
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("F10")}));
        QTRY_VERIFY_WITH_TIMEOUT(modes->isFrameless(), deadline(5000));
        QTest::qWait(300);
        const QPoint start = window->imageCanvas()->viewport()->mapToGlobal(QPoint(300, 250));
        // Far enough up that the window reaches the top of the screen.
        const int up = window->geometry().top() + 40;
        QStringList drag = at(start);
        drag << QStringLiteral("mousedown") << QStringLiteral("3");
        for (int step = 1; step <= 10; ++step)
            drag << QStringLiteral("sleep") << QStringLiteral("0.03") << at(start + QPoint(8 * step, -up * step / 10));
        drag << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup") << QStringLiteral("3");
        QVERIFY(xdo(drag));
        QTRY_VERIFY_WITH_TIMEOUT(window->geometry().top() <= 0, deadline(5000));
        QTest::qWait(300);
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("F10")}));
        QTRY_VERIFY_WITH_TIMEOUT(!modes->isFrameless(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameMargins().top() > 0, deadline(5000));
        const QRect area = window->screen()->availableGeometry();
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameGeometry().top() >= area.top(), deadline(5000));
    }
};

TAVOLIX_TEST_MAIN(tst_WindowKeyboard)
#include "tst_windowkeyboard.moc"
