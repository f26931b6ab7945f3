// The keyboard and the window's place with a real X server (runs under Xvfb),
// driven by xdotool so the program sees real X events: without a window
// manager the file dialogs take the keyboard and give it back; with one
// (openbox, when installed) a first window shows its title bar, a right drag
// leaves the keys working, and a returning frame stays on the screen.
#include "common/deadline.h"
#include "common/poolblock.h"
#include "common/realinput.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "app/viewmanager.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/imagecanvas.h"
#include "canvas/loadprogressdisplay.h"
#include "canvas/viewchrome.h"
#include "text/tableitem.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <memory>
#include <utility>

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
    std::unique_ptr<RealInput::UnexpectedBoxes> failures;

    bool startWindowManager() { return manager.start(); }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
    }

    void init()
    {
        QSettings().clear();
        failures = std::make_unique<RealInput::UnexpectedBoxes>();
    }

    void cleanup() { failures.reset(); }

    void cleanupTestCase() { manager.stop(); }

    // The shared helpers type with key repeat off: a typist slow between a
    // key's press and its release (a second, past the server's repeat
    // delay, as a typist descheduled on a busy machine is) types each key
    // once.
    void slowTypingTypesEachKeyOnce_data()
    {
        QTest::addColumn<bool>("sendWhen");
        QTest::newRow("typeAlong") << false;
        QTest::newRow("SendWhen") << true;
    }
    void slowTypingTypesEachKeyOnce()
    {
        QFETCH(bool, sendWhen);
        if (manager.running())
            QSKIP("runs before a window manager is started");
        QLineEdit field;
        field.show();
        QVERIFY(RealInput::shownAndPlaced(&field));
        QVERIFY(RealInput::click(&field));
        QTRY_VERIFY_WITH_TIMEOUT(field.hasFocus() && RealInput::holdsXFocus(&field), deadline(5000));
        const QString script = QStringLiteral("xdotool keydown a sleep 1 keyup a key b keydown c sleep 1 keyup c");
        std::unique_ptr<QProcess> along;
        std::unique_ptr<RealInput::SendWhen> when;
        if (sendWhen)
            when = std::make_unique<RealInput::SendWhen>([] { return true; }, script);
        else
            along = typeAlong(script);
        QTRY_VERIFY_WITH_TIMEOUT(sendWhen ? when->finished() : along->state() == QProcess::NotRunning, deadline(20000));
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("abc"), deadline(5000));
    }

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
            // The keyboard is back in the window, without a click: the X
            // server sends it the keys.
            QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow() && RealInput::holdsXFocus(window.get()),
                                     deadline(5000));
            auto tool = typeAlong(QStringLiteral("xdotool key ctrl+shift+s"), 20000);
            RealInput::SendWhen typer(RealInput::modalTitled(QStringLiteral("Save Project As")), typing(board));
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(board + QStringLiteral(".tvx")),
                                      qPrintable(QStringLiteral("%1: name typed %2, dialog open now: %3")
                                                     .arg(name, typer.sent() ? QStringLiteral("yes") : QStringLiteral("no"),
                                                          QApplication::activeModalWidget()
                                                              ? QApplication::activeModalWidget()->windowTitle()
                                                              : QStringLiteral("none"))),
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
        QVERIFY(RealInput::key(QStringLiteral("F10")));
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
        QVERIFY(RealInput::key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(!modes->isFrameless(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameMargins().top() > 0, deadline(5000));
        const QRect area = window->screen()->availableGeometry();
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameGeometry().top() >= area.top(), deadline(5000));
    }

    // A frameless window dragged partly above the top of the screen, then
    // F10: the frame comes back with its top at the top of the screen, not
    // lower down by about as much as the window was above it.
    void frameComesBackAtTheTopAfterADragAboveTheScreen_data()
    {
        QTest::addColumn<int>("above");
        for (const int above : {85, 173, 260})
            QTest::addRow("%d px above", above) << above;
    }
    void frameComesBackAtTheTopAfterADragAboveTheScreen()
    {
        QFETCH(int, above);
        if (!startWindowManager())
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ViewManager *modes = window->windowModes();
        QVERIFY(RealInput::key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(modes->isFrameless(), deadline(5000));
        QTRY_COMPARE_WITH_TIMEOUT(window->windowHandle()->frameMargins().top(), 0, deadline(5000));
        QTest::qWait(300);
        const QPoint start = window->imageCanvas()->viewport()->mapToGlobal(QPoint(300, 250));
        // The first steps only tell a drag from a click: a little further.
        const int up = window->geometry().top() + above + 20;
        QStringList drag = at(start);
        drag << QStringLiteral("mousedown") << QStringLiteral("3");
        for (int step = 1; step <= 10; ++step)
            drag << QStringLiteral("sleep") << QStringLiteral("0.03") << at(start + QPoint(0, -up * step / 10));
        drag << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup") << QStringLiteral("3");
        QVERIFY(xdo(drag));
        QTRY_VERIFY2_WITH_TIMEOUT(window->geometry().top() <= -above / 2,
                                  qPrintable(QStringLiteral("window top at %1").arg(window->geometry().top())),
                                  deadline(5000));
        QTest::qWait(300);
        QVERIFY(RealInput::key(QStringLiteral("F10")));
        QTRY_VERIFY_WITH_TIMEOUT(!modes->isFrameless(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->frameMargins().top() > 0, deadline(5000));
        const QRect area = window->screen()->availableGeometry();
        const auto frameTop = [&window] { return window->windowHandle()->frameGeometry().top(); };
        QTRY_COMPARE_WITH_TIMEOUT(frameTop(), area.top(), deadline(5000));
        // And it stays there once the late checks have run.
        QTest::qWait(1000);
        QCOMPARE(frameTop(), area.top());
    }

    // While a board's table is read the window answers real input: Escape
    // and the loading pill's Cancel cancel the open (the table is left out
    // and the window says so), and closing the window stops the reading and
    // closes it. The reading waits on a held pool until the input reaches
    // the window, so each answer comes while the table is read.
    void halfReadBoardAnswersCancelAndClose_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("the pill's Cancel") << QStringLiteral("cancel");
        QTest::newRow("closing the window") << QStringLiteral("close");
    }

    void halfReadBoardAnswersCancelAndClose()
    {
        QFETCH(QString, answer);
        const bool closing = answer == QLatin1String("close");
        // The window manager closes a window on Alt+F4.
        if (closing && !startWindowManager())
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("table.tvx"));
        {
            QGraphicsScene scene;
            auto *table = new TableItem(30, 40);
            QJsonArray cells;
            for (int r = 0; r < 30; ++r) {
                QJsonArray row;
                for (int c = 0; c < 40; ++c)
                    row.append(QStringLiteral("<b>%1</b> %2").arg(r).arg(c));
                cells.append(row);
            }
            table->storeCellsHtml(cells);
            scene.addItem(table);
            TvxFormat::SaveSource source;
            source.scene = &scene;
            QVERIFY(TvxFormat::writeBoard(path, source, {}, nullptr));
        }
        std::unique_ptr<MainWindow> window = clickedWindow();
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QWidget *pill = canvas->chrome().loadingPill()->displayWidget();
        auto *cancel = pill->findChild<QToolButton *>();
        QVERIFY(cancel);
        // What the cancelled open left out is said in a box.
        failures->expect(QStringLiteral("Board Not Fully Opened"));

        TestSupport::PoolBlock busy(TableItem::cellReadingPool());
        std::unique_ptr<InputSeen> input;
        std::unique_ptr<QProcess> tool;
        bool sentWhileReading = false;
        QString notice;
        // At each turn of the events while the open runs: once the pill
        // shows, the table is being read, and the user answers.
        QTimer turns;
        turns.setInterval(20);
        connect(&turns, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                notice = box->text();
                box->close();
                return;
            }
            if (tool || !pill->isVisible())
                return;
            const TvxLoadSession *session = canvas->activeLoadSession();
            sentWhileReading = session && session->isBuilding();
            const auto letGo = [&busy] { busy.release(); };
            if (answer == QLatin1String("escape")) {
                input = std::make_unique<InputSeen>(QEvent::KeyPress, letGo);
                tool = typeAlong(QStringLiteral("xdotool key Escape"));
            } else if (answer == QLatin1String("cancel")) {
                input = std::make_unique<InputSeen>(QEvent::MouseButtonRelease, letGo);
                const QPoint on = cancel->mapToGlobal(cancel->rect().center());
                tool = typeAlong(QStringLiteral("xdotool mousemove %1 %2 click 1").arg(on.x()).arg(on.y()));
            } else {
                input = std::make_unique<InputSeen>(QEvent::Close, letGo);
                tool = typeAlong(QStringLiteral("xdotool key alt+F4"));
            }
        });
        turns.start();
        window->openFilePath(path);
        busy.release();
        QVERIFY(tool);
        QVERIFY(sentWhileReading);
        if (closing) {
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), deadline(10000));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(notice.contains(QStringLiteral("cancelled")), deadline(10000));
            QVERIFY(window->isVisible());
        }
        turns.stop();
        for (QGraphicsItem *item : canvas->scene()->items())
            QVERIFY(!qgraphicsitem_cast<TableItem *>(item));
        QVERIFY(!canvas->activeLoadSession());
        QVERIFY(pill->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(10000));
    }
};

TAVOLIX_TEST_MAIN(tst_WindowKeyboard)
#include "tst_windowkeyboard.moc"
