// What the user gives the window while an edit waits for a picture's full
// pixels (dropped to save memory, restored on a worker), in a real window
// driven by real keys and clicks (xdotool under Xvfb), on a bare X server and
// under openbox: the board's keys and clicks, the window's shortcuts, its
// menus by key, tool keys and the window's close are kept and act after the
// edit, once each and in order, as if the pixels had been there; a close
// asks about the unsaved edit first; round corners on a large cold picture
// followed at once by the eraser make both, and the Escape after the stroke
// ends the eraser instead of the corners. A save that comes from elsewhere
// while an edit waits waits for the edit, which Escape cancels.
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"
#include "common/restoregate.h"

#include "app/inputgate.h"
#include "app/mainwindow.h"
#include "app/writewait.h"
#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "transfer/clipboardservice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QWindow>

#include <memory>

using RealInput::xdo;

using TestSupport::RestoreGate;

namespace {

// The large picture goes cold; its pixels are more than a worker's share,
// so round corners on it wait for a worker too.
const QSize kLarge(2000, 1500);
const QSize kSmall(200, 150);
const QPointF kLargeAt(0, 0);
const QPointF kSmallAt(2200, 600);

QImage largeImage()
{
    QImage image(kLarge, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | quint32((x * 7) & 0xff) << 8 | quint32((y * 3) & 0xff) << 16 | 0x40u;
    }
    return image;
}

bool writeBoard(const QString &path)
{
    ImageCanvas canvas;
    canvas.resize(1000, 700);
    auto *large = new MovableImageItem(largeImage());
    large->setPos(kLargeAt);
    canvas.addItemToScene(large);
    QImage small(kSmall, QImage::Format_RGBA8888);
    small.fill(QColor(200, 60, 40));
    auto *other = new MovableImageItem(small);
    other->setPos(kSmallAt);
    canvas.addItemToScene(other);
    return TvxFormat::save(path, &canvas, {}, nullptr);
}

MovableImageItem *pictureSized(const QGraphicsScene *scene, QSize size)
{
    for (QGraphicsItem *item : scene->items()) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
        if (picture && picture->tiers().sourceSize == size)
            return picture;
    }
    return nullptr;
}

// A picture of a board as its file keeps it: its size, whether strokes of
// the eraser cleared some of it, whether its corners were rounded.
QString describePicture(const MovableImageItem *picture)
{
    const QImage pixels = picture->currentFrameImage().convertToFormat(QImage::Format_RGBA8888);
    int cleared = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar *row = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x)
            cleared += row[4 * x + 3] < 128 ? 1 : 0;
    }
    const bool rounded = pixels.width() > 2 && qAlpha(pixels.pixel(0, 0)) < 128
                         && qAlpha(pixels.pixel(pixels.width() - 1, pixels.height() - 1)) < 128;
    // Rounded corners clear a few pixels in each corner; a stroke many more.
    const int corners = rounded ? 4 * 2000 : 0;
    QString line = QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height());
    if (rounded)
        line += QStringLiteral(" rounded");
    if (cleared > corners)
        line += QStringLiteral(" erased");
    return line;
}

QStringList describeFile(const QString &path)
{
    ImageCanvas reopened;
    reopened.resize(800, 600);
    if (!TvxFormat::load(path, &reopened, {}, nullptr))
        return {QStringLiteral("(the file does not open)")};
    QStringList lines;
    for (QGraphicsItem *item : reopened.scene()->items()) {
        if (auto *picture = qgraphicsitem_cast<MovableImageItem *>(item))
            lines << describePicture(picture);
    }
    lines.sort();
    return lines;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList stepsOf(const QUndoStack *stack)
{
    QStringList steps;
    for (int i = 0; i < stack->count(); ++i)
        steps << stack->text(i);
    return steps;
}

// What of the user's input has reached the program: key presses and button
// presses at a window, and the window's close; seen before anything else
// takes them.
class InputSeen final : public QObject
{
public:
    explicit InputSeen(QWidget *mainWindow)
        : window(mainWindow)
    {
        qApp->installEventFilter(this);
    }
    ~InputSeen() override { qApp->removeEventFilter(this); }
    int presses = 0;
    int clicks = 0;
    int closes = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched->isWindowType() && event->type() == QEvent::KeyPress)
            ++presses;
        else if (watched->isWindowType() && event->type() == QEvent::MouseButtonPress)
            ++clicks;
        else if (watched == window && event->type() == QEvent::Close)
            ++closes;
        return false;
    }

private:
    QWidget *window;
};

// Answers the window's questions as they come with the button named, and
// remembers their titles.
class Answers final : public QObject
{
public:
    explicit Answers(QString buttonArg)
        : button(std::move(buttonArg))
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last)
                return;
            last = box;
            titles << box->windowTitle();
            for (QAbstractButton *each : box->buttons()) {
                if (each->text().remove(QLatin1Char('&')) == button) {
                    each->click();
                    return;
                }
            }
            box->reject();
        });
        poll.start(50);
    }
    QStringList titles;

private:
    QString button;
    QPointer<QMessageBox> last;
    QTimer poll;
};

enum class Given {
    Delete,
    ClickOtherThenDelete,
    EditMenuDelete,
    EraserDrag,
    Save,
    Quit,
    CloseByManager,
    RoundCornersThenEraser,
};

} // namespace

Q_DECLARE_METATYPE(Given)

class tst_WindowHeldEdit final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    int files = 0;
    RealInput::WindowManager manager;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RestoreGate> restores;
    QString path;

    ImageCanvas *canvas() const { return window->imageCanvas(); }
    HeldEdit &held() const { return canvas()->tools().heldEdit(); }

    QPoint globalOf(QPointF scenePoint) const
    {
        return canvas()->viewport()->mapToGlobal(canvas()->mapFromScene(scenePoint));
    }

    // The window on the board's file, the large picture cold (its pixels
    // dropped, its file's bytes kept) and its restores held until released,
    // the whole board in view, and the keyboard given to the board by a
    // click on an empty spot.
    bool openWithColdPicture()
    {
        restores = std::make_unique<RestoreGate>();
        path = home.filePath(QStringLiteral("held-%1.tvx").arg(++files));
        if (!writeBoard(path))
            return false;
        window = std::make_unique<MainWindow>();
        window->resize(1000, 760);
        window->show();
        if (!RealInput::shownAndPlaced(window.get()))
            return false;
        window->openFilePath(path);
        ImageCanvas *board = canvas();
        if (!QTest::qWaitFor([board] { return !board->activeLoadSession(); }, TestSupport::deadline(20000)))
            return false;
        MovableImageItem *large = pictureSized(board->scene(), kLarge);
        if (!large || !pictureSized(board->scene(), kSmall))
            return false;
        board->resetTransform();
        board->scale(0.3, 0.3);
        board->centerOn(QPointF(1200, 750));
        if (!QTest::qWaitFor([large] { return large->tiers().cold || large->dropToCold(2); },
                             TestSupport::deadline(20000)))
            return false;
        return RealInput::click(globalOf(QPointF(1200, -200)))
               && QTest::qWaitFor([board] { return board->hasFocus(); }, TestSupport::deadline(5000));
    }

    MovableImageItem *large() const { return pictureSized(canvas()->scene(), kLarge); }

    // The large picture selected and cropped by a drag of the crop tool:
    // the crop waits for the picture's pixels, which the gate holds back.
    bool cropTheColdPicture()
    {
        MovableImageItem *picture = large();
        canvas()->scene()->clearSelection();
        picture->setSelected(true);
        canvas()->updateGizmo();
        canvas()->enterCropModeAction();
        if (!QTest::qWaitFor([this] { return canvas()->interactionMode() == ImageCanvas::Crop; },
                             TestSupport::deadline(5000)))
            return false;
        const QPoint from = globalOf(QPointF(300, 250));
        const QPoint to = globalOf(QPointF(1700, 1250));
        const QPoint mid = (from + to) / 2;
        if (!xdo(RealInput::at(from) << QStringLiteral("mousedown") << QStringLiteral("1")
                                     << QStringLiteral("mousemove") << QString::number(mid.x())
                                     << QString::number(mid.y()) << QStringLiteral("mousemove")
                                     << QString::number(to.x()) << QString::number(to.y())
                                     << QStringLiteral("mouseup") << QStringLiteral("1")))
            return false;
        const bool holding = QTest::qWaitFor([this] { return held().holding(); }, TestSupport::deadline(5000));
        if (!holding)
            qWarning("no hold: cold %d, mode %d, steps %s", int(large() && large()->tiers().cold), canvas()->interactionMode(),
                     qPrintable(stepsOf(canvas()->undoStack()).join(QLatin1String(", "))));
        return holding;
    }

    // An eraser stroke across the large picture, as the user drags it.
    QStringList eraserStroke() const
    {
        const QPoint from = globalOf(QPointF(500, 700));
        const QPoint to = globalOf(QPointF(1500, 760));
        QStringList steps = RealInput::at(from) << QStringLiteral("mousedown") << QStringLiteral("1");
        for (int i = 1; i <= 4; ++i) {
            const QPoint at = from + (to - from) * i / 4;
            steps << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y());
        }
        return steps << QStringLiteral("mouseup") << QStringLiteral("1");
    }

private slots:
    void initTestCase()
    {
        if (!RealInput::available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        QSettings().clear();
        QSettings().setValue(QStringLiteral("roundCorners/radius"), 100);
    }

    void cleanup()
    {
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        if (window) {
            window->imageCanvas()->undoStack()->setClean();
            window->close();
            window.reset();
        }
        restores.reset();
        qunsetenv("TAVOLIX_HOLD_LOAD_READS");
        QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(30000));
        manager.stop();
    }

    void commandsWaitForTheEdit_data()
    {
        QTest::addColumn<Given>("given");
        QTest::addColumn<bool>("openbox");
        // The steps the history holds in the end, in order, and the
        // pictures the file holds.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<bool>("closes");

        const QString cropped = QStringLiteral("1400x1000");
        const QString small = QStringLiteral("200x150");
        const QString crop = QStringLiteral("Crop");
        const QString erase = QStringLiteral("Erase");
        const QString corners = QStringLiteral("Round Corners");
        const QString deleted = QStringLiteral("Delete 1 item(s)");
        for (const bool openbox : {false, true}) {
            const auto row = [openbox](const char *name) -> QTestData & {
                return QTest::addRow("%s%s", name, openbox ? ", openbox" : "");
            };
            row("Delete") << Given::Delete << openbox << QStringList{crop, deleted} << QStringList{small} << false;
            row("click on the other picture, Delete")
                << Given::ClickOtherThenDelete << openbox << QStringList{crop, deleted} << QStringList{cropped}
                << false;
            row("Edit > Delete by Alt+E, L")
                << Given::EditMenuDelete << openbox << QStringList{crop, deleted} << QStringList{small} << false;
            row("Shift+E and a drag") << Given::EraserDrag << openbox << QStringList{crop, erase}
                                      << QStringList{cropped + QStringLiteral(" erased"), small} << false;
            row("Ctrl+S") << Given::Save << openbox << QStringList{crop} << QStringList{cropped, small} << false;
            row("Ctrl+Q") << Given::Quit << openbox << QStringList{crop} << QStringList{cropped, small} << true;
            row("Ctrl+Alt+R, Shift+E and a drag")
                << Given::RoundCornersThenEraser << openbox << QStringList{crop, corners, erase}
                << QStringList{cropped + QStringLiteral(" rounded erased"), small} << false;
        }
        QTest::newRow("Alt+F4, openbox") << Given::CloseByManager << true << QStringList{QStringLiteral("Crop")}
                                         << QStringList{QStringLiteral("1400x1000"), QStringLiteral("200x150")}
                                         << true;
    }

    // During the wait of a crop for its picture's pixels, each command is
    // kept and acts once the crop is made, as if the pixels had been there;
    // the file saved in the end holds both, and a close asks first.
    void commandsWaitForTheEdit()
    {
        QFETCH(Given, given);
        QFETCH(bool, openbox);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, file);
        QFETCH(bool, closes);
        if (!manager.use(openbox))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        QVERIFY(openWithColdPicture());
        QUndoStack *stack = canvas()->undoStack();
        const QByteArray before = contentOf(path);
        Answers answers(QStringLiteral("Save"));
        {
            QVERIFY(cropTheColdPicture());
            InputSeen seen(window.get());
            int presses = 0;
            int clicks = 0;
            switch (given) {
            case Given::Delete:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Delete")}));
                presses = 1;
                break;
            case Given::ClickOtherThenDelete:
                QVERIFY(RealInput::click(globalOf(kSmallAt + QPointF(100, 75))));
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Delete")}));
                presses = 1;
                clicks = 1;
                break;
            case Given::EditMenuDelete:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"),
                             QStringLiteral("alt+e"), QStringLiteral("l")}));
                presses = 2;
                break;
            case Given::EraserDrag:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("shift+e")}));
                QVERIFY(xdo(eraserStroke()));
                presses = 1;
                clicks = 1;
                break;
            case Given::Save:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
                presses = 1;
                break;
            case Given::Quit:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
                presses = 1;
                break;
            case Given::CloseByManager:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("alt+F4")}));
                QTRY_VERIFY_WITH_TIMEOUT(seen.closes > 0, TestSupport::deadline(10000));
                break;
            case Given::RoundCornersThenEraser:
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+alt+r")}));
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("shift+e")}));
                QVERIFY(xdo(eraserStroke()));
                presses = 2;
                clicks = 1;
                break;
            }
            // Everything given has reached the program, and nothing has
            // acted: the crop still waits.
            QTRY_VERIFY_WITH_TIMEOUT(seen.presses >= presses && seen.clicks >= clicks, TestSupport::deadline(10000));
            QCoreApplication::processEvents();
            QVERIFY(held().holding());
            QCOMPARE(stack->count(), 0);
            QVERIFY(window->isVisible());
            QVERIFY(answers.titles.isEmpty());
            QVERIFY(contentOf(path) == before);
            restores->release();
        }
        // The pixels are back: the crop is made, then what was given.
        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), TestSupport::deadline(20000));
            QCOMPARE(answers.titles, QStringList{QStringLiteral("Unsaved Changes")});
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(stack->count(), steps.size(), TestSupport::deadline(20000));
            QTRY_VERIFY_WITH_TIMEOUT(!held().holdsInput() && !window->inputGate().keepsInput(),
                                     TestSupport::deadline(10000));
            if (given != Given::Save) {
                QVERIFY(stack->isClean() == false);
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
            }
            QTRY_VERIFY_WITH_TIMEOUT(stack->isClean(), TestSupport::deadline(20000));
            QVERIFY(answers.titles.isEmpty());
        }
        QCOMPARE(stepsOf(stack), steps);
        QCOMPARE(describeFile(path), file);
    }

    // Round corners on a large cold picture wait for its pixels and then
    // for a worker; the eraser chosen meanwhile, its stroke and the Escape
    // that ends it come after the corners, in order: both edits are made,
    // and the eraser has ended.
    void roundCornersThenTheEraser_data() { RealInput::managerRows(); }
    void roundCornersThenTheEraser()
    {
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        QVERIFY(openWithColdPicture());
        QUndoStack *stack = canvas()->undoStack();
        MovableImageItem *picture = large();
        canvas()->scene()->clearSelection();
        picture->setSelected(true);
        canvas()->updateGizmo();
        {
            QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+alt+r")}));
            QTRY_VERIFY_WITH_TIMEOUT(held().holding(), TestSupport::deadline(10000));
            InputSeen seen(window.get());
            QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("shift+e")}));
            QVERIFY(xdo(eraserStroke()));
            QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(seen.presses >= 2 && seen.clicks >= 1, TestSupport::deadline(10000));
            QCoreApplication::processEvents();
            QVERIFY(held().holding());
            QCOMPARE(stack->count(), 0);
            restores->release();
        }
        QTRY_COMPARE_WITH_TIMEOUT(stack->count(), 2, TestSupport::deadline(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!held().holdsInput() && !window->inputGate().keepsInput(),
                                 TestSupport::deadline(10000));
        QCOMPARE(stepsOf(stack), (QStringList{QStringLiteral("Round Corners"), QStringLiteral("Erase")}));
        QCOMPARE(canvas()->interactionMode(), int(ImageCanvas::None));
        QCOMPARE(describePicture(picture), QStringLiteral("2000x1500 rounded erased"));
    }

    // A save that does not come through the window's input (a script, the
    // session ending) while an edit waits waits for the edit, saying so, and
    // saves it; Escape during that wait cancels the edit, and the save goes
    // on without it.
    void saveFromElsewhereWaitsForTheEdit_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("the pixels come") << false;
        QTest::newRow("Escape") << true;
    }
    void saveFromElsewhereWaitsForTheEdit()
    {
        QFETCH(bool, escape);
        QVERIFY(openWithColdPicture());
        QUndoStack *stack = canvas()->undoStack();
        QVERIFY(cropTheColdPicture());
        bool lineShown = false;
        QTimer::singleShot(0, window.get(), [this, &lineShown, escape] {
            // Runs in the save's wait: the window answers meanwhile.
            QVERIFY(QTest::qWaitFor([] { return WriteWait::running() != nullptr; }, TestSupport::deadline(10000)));
            lineShown = QTest::qWaitFor([this] { return canvas()->progressOverlay()->isVisible(); },
                                        TestSupport::deadline(10000));
            if (escape)
                QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
            else
                restores->release();
        });
        window->save();
        QVERIFY(lineShown);
        QVERIFY(stack->isClean());
        QCOMPARE(stepsOf(stack), escape ? QStringList{} : QStringList{QStringLiteral("Crop")});
        QCOMPARE(describeFile(path), escape ? (QStringList{QStringLiteral("2000x1500"), QStringLiteral("200x150")})
                                            : (QStringList{QStringLiteral("1400x1000"), QStringLiteral("200x150")}));
    }
    // A copy of pictures a board still being opened has not read waits for
    // their stored bytes; a key given meanwhile is kept and acts after the
    // copy, instead of being lost.
    void keyDuringTheCopyWaitActsAfterIt()
    {
        path = home.filePath(QStringLiteral("copy-%1.tvx").arg(++files));
        QVERIFY(writeBoard(path));
        const QString hold = home.filePath(QStringLiteral("hold-reads"));
        {
            QFile file(hold);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("TAVOLIX_HOLD_LOAD_READS", QFile::encodeName(hold));
        window = std::make_unique<MainWindow>();
        window->resize(1000, 760);
        window->show();
        QVERIFY(RealInput::shownAndPlaced(window.get()));
        window->openFilePath(path);
        ImageCanvas *board = canvas();
        const auto pictures = [board] {
            QList<MovableImageItem *> found;
            for (QGraphicsItem *item : board->scene()->items()) {
                if (auto *picture = qgraphicsitem_cast<MovableImageItem *>(item))
                    found << picture;
            }
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(board->activeLoadSession() && pictures().size() == 2, TestSupport::deadline(20000));
        board->resetTransform();
        board->scale(0.3, 0.3);
        board->centerOn(QPointF(1200, 750));
        QVERIFY(RealInput::click(globalOf(QPointF(1200, -200))));
        QTRY_VERIFY_WITH_TIMEOUT(board->hasFocus(), TestSupport::deadline(5000));
        for (MovableImageItem *picture : pictures())
            picture->setSelected(true);
        // The copy's wait runs a loop of its own: the user's part is played
        // from a timer, which runs in whatever loop runs.
        std::unique_ptr<InputSeen> seen;
        bool deleteSent = false;
        int picturesDuringWait = -1;
        int stepsDuringWait = -1;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            if (!deleteSent && board->progressOverlay()->isVisible()) {
                deleteSent = true;
                seen = std::make_unique<InputSeen>(window.get());
                QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Delete")});
            } else if (seen && seen->presses >= 1 && QFileInfo::exists(hold)) {
                picturesDuringWait = int(pictures().size());
                stepsDuringWait = board->undoStack()->count();
                QFile::remove(hold);
            }
        });
        user.start(20);
        QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(hold), TestSupport::deadline(20000));
        user.stop();
        seen.reset();
        QCOMPARE(picturesDuringWait, 2);
        QCOMPARE(stepsDuringWait, 0);
        QTRY_COMPARE_WITH_TIMEOUT(pictures().size(), 0, TestSupport::deadline(20000));
        QVERIFY(ClipboardService::instance()->hasPrototypes());
        QCOMPARE(stepsOf(board->undoStack()), QStringList{QStringLiteral("Delete 2 item(s)")});
    }
};

TAVOLIX_TEST_MAIN(tst_WindowHeldEdit)
#include "tst_windowheldedit.moc"
