// Input a busy window reads late, in a real window with a real X server
// (runs under Xvfb), on a bare X server and under openbox: the test program
// is held to one core beside two busy loops while xdotool sends a gesture
// and, at once, what the user does next, so the window works while the
// events come and reads a key, the pointer's moves and a release in one go.
// Every gesture ends where its release was (the crop key's release too), the
// next gesture acts only on what it pressed, Delete deletes what the first
// gesture left selected, and Ctrl+Q and the window's close ask about the
// unsaved board and start no drag out of the window. A crop of a picture
// whose pixels were dropped waits for them and decodes nothing here.
#include "common/busycore.h"
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"
#include "common/restoregate.h"

#include "app/inputgate.h"
#include "app/mainwindow.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/selectionoperations.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "edit/transformgizmo.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QWindow>

#include <memory>

using RealInput::xdo;

using TestSupport::RestoreGate;

namespace {

// A photo-sized picture and a small one beside it, both in view at once.
const QSize kLarge(6000, 4000);
const QSize kSmall(1200, 800);
const QPointF kSmallAt(6600, 1000);
constexpr double kZoom = 0.11;
// Scene units of a screen pixel and a half: where a release lands, rounded.
constexpr double kSlack = 14;

bool writeBoard(const QString &path)
{
    ImageCanvas canvas;
    canvas.resize(1000, 700);
    QImage large(kLarge, QImage::Format_RGB32);
    large.fill(QColor(40, 120, 200));
    {
        QPainter painter(&large);
        painter.fillRect(500, 400, 2000, 1500, QColor(220, 180, 40));
    }
    auto *big = new MovableImageItem(large);
    canvas.addItemToScene(big);
    QImage small(kSmall, QImage::Format_RGB32);
    small.fill(QColor(200, 60, 40));
    auto *other = new MovableImageItem(small);
    other->setPos(kSmallAt);
    canvas.addItemToScene(other);
    return TvxFormat::save(path, &canvas, {}, nullptr);
}

bool near(const QRectF &a, const QRectF &b)
{
    return std::abs(a.left() - b.left()) <= kSlack && std::abs(a.top() - b.top()) <= kSlack
           && std::abs(a.right() - b.right()) <= kSlack && std::abs(a.bottom() - b.bottom()) <= kSlack;
}

QString rectText(const QRectF &rect)
{
    return QStringLiteral("%1,%2 to %3,%4")
        .arg(qRound(rect.left()))
        .arg(qRound(rect.top()))
        .arg(qRound(rect.right()))
        .arg(qRound(rect.bottom()));
}

// Answers the window's questions with Cancel, and remembers their titles.
class Questions final : public QObject
{
public:
    Questions()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last)
                return;
            last = box;
            titles << box->windowTitle();
            box->reject();
        });
        poll.start(20);
    }
    QStringList titles;

private:
    QPointer<QMessageBox> last;
    QTimer poll;
};

// Counts every drag out of the window as it starts, and ends it: one begun
// with no button down would wait for a release that never comes.
class DragsOut final : public QObject
{
public:
    DragsOut()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                const QList<QDrag *> drags = top->findChildren<QDrag *>();
                if (drags.isEmpty())
                    continue;
                for (QDrag *drag : drags) {
                    if (!seen.contains(drag)) {
                        seen << drag;
                        ++started;
                    }
                }
                QDrag::cancel();
            }
        });
        poll.start(10);
    }
    int started = 0;

private:
    QList<QPointer<QDrag>> seen;
    QTimer poll;
};

// The presses, releases and keys the window read, for a case that fails.
class InputTrail final : public QObject
{
public:
    InputTrail() { qApp->installEventFilter(this); }
    ~InputTrail() override { qApp->removeEventFilter(this); }
    QString told() const { return seen.join(QLatin1String("; ")); }
    QString stamp(const QInputEvent *event)
    {
        if (!first)
            first = event->timestamp();
        return QStringLiteral(" @%1").arg(qint64(event->timestamp() - first));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWindowType())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<const QMouseEvent *>(event);
            seen << QStringLiteral("%1 %2,%3")
                        .arg(event->type() == QEvent::MouseButtonPress ? QStringLiteral("press")
                                                                         : QStringLiteral("release"))
                        .arg(mouse->globalPosition().x())
                        .arg(mouse->globalPosition().y())
                    + stamp(mouse);
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            seen << QStringLiteral("key %1 %2")
                        .arg(QKeySequence(static_cast<const QKeyEvent *>(event)->key()).toString(),
                             event->type() == QEvent::KeyPress ? QStringLiteral("down") : QStringLiteral("up"))
                    + stamp(static_cast<const QInputEvent *>(event));
            break;
        case QEvent::Close:
            seen << QStringLiteral("close");
            break;
        default:
            break;
        }
        return false;
    }

private:
    QStringList seen;
    quint64 first = 0;
};

} // namespace

class tst_WindowLateInput final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QString boardPath;
    int files = 0;
    // A manager that held the pointer on each press would have the X server
    // hand on the rest of a line sent during the hold where the line ends.
    RealInput::WindowManager manager{RealInput::WindowManager::Presses::Straight};
    std::unique_ptr<MainWindow> window;

    ImageCanvas *canvas() const { return window->imageCanvas(); }
    QPoint globalOf(QPointF scenePoint) const
    {
        return canvas()->viewport()->mapToGlobal(canvas()->mapFromScene(scenePoint));
    }
    QPointF sceneOf(QPoint global) const { return canvas()->mapToScene(canvas()->viewport()->mapFromGlobal(global)); }
    MovableImageItem *pictureSized(QSize size) const
    {
        for (QGraphicsItem *item : canvas()->scene()->items()) {
            auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
            if (picture && picture->tiers().sourceSize == size)
                return picture;
        }
        return nullptr;
    }
    MovableImageItem *large() const { return pictureSized(kLarge); }
    MovableImageItem *small() const { return pictureSized(kSmall); }

    // The board in a window, both pictures in view, its pixels in memory,
    // one change not saved yet (the large picture nudged), and the keyboard
    // given to the board by a click on an empty spot.
    bool openBoard()
    {
        const QString path = home.filePath(QStringLiteral("late-%1.tvx").arg(++files));
        if (!QFile::copy(boardPath, path))
            return false;
        window = std::make_unique<MainWindow>();
        window->resize(1000, 760);
        window->show();
        if (!RealInput::shownAndPlaced(window.get()))
            return false;
        window->openFilePath(path);
        ImageCanvas *board = canvas();
        if (!QTest::qWaitFor([board] { return !board->activeLoadSession(); }, TestSupport::deadline(30000)))
            return false;
        MovableImageItem *big = large();
        if (!big || !small())
            return false;
        board->resetTransform();
        board->scale(kZoom, kZoom);
        board->centerOn(QPointF(3900, 2000));
        if (!QTest::qWaitFor([big] { return !big->tiers().cold; }, TestSupport::deadline(30000)))
            return false;
        board->scene()->clearSelection();
        big->setSelected(true);
        SelectionOperations::nudgeSelection(*board, -10, 0);
        board->scene()->clearSelection();
        board->updateGizmo();
        return !board->undoStack()->isClean() && RealInput::click(globalOf(QPointF(3900, -600)))
               && QTest::qWaitFor([board] { return board->hasFocus(); }, TestSupport::deadline(5000));
    }

    static QStringList drag(QPoint from, QPoint to)
    {
        QStringList line = RealInput::at(from) << QStringLiteral("mousedown") << QStringLiteral("1");
        for (int i = 1; i <= 5; ++i)
            line << RealInput::at(from + (to - from) * i / 5);
        return line << QStringLiteral("mouseup") << QStringLiteral("1");
    }

    // The bottom-right scale handle of `picture`, selected alone.
    QPoint handleOf(MovableImageItem *picture) const
    {
        canvas()->scene()->clearSelection();
        picture->setSelected(true);
        canvas()->updateGizmo();
        const QPoint corner = canvas()->mapFromScene(picture->sceneBoundingRect().bottomRight());
        for (int d = 0; d <= 12; ++d) {
            for (const QPoint at : {corner + QPoint(-d, -d), corner + QPoint(d, d)}) {
                if (canvas()->gizmo().hitTest(at, canvas()->viewportTransform(), false) == TransformGizmo::BottomRight)
                    return canvas()->viewport()->mapToGlobal(at);
            }
        }
        return {};
    }

    // The close button of the window manager's title bar, at its right end.
    QPoint closeButton() const
    {
        const QRect frame = window->frameGeometry();
        const int title = window->windowHandle()->frameMargins().top();
        return QPoint(frame.right() - title / 2 - 2, frame.top() + title / 2);
    }

private slots:
    void initTestCase()
    {
        if (!RealInput::available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
        // Only the cases that drop a picture's pixels drop them.
        qputenv("TAVOLIX_COLD_AFTER_SEC", "3600");
        QApplication::setQuitOnLastWindowClosed(false);
        boardPath = home.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoard(boardPath));
    }

    void init() { QSettings().clear(); }

    void cleanup()
    {
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        if (window) {
            window->imageCanvas()->undoStack()->setClean();
            window->close();
            window.reset();
        }
        QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(30000));
        manager.stop();
    }

    void nextInputActsAfterTheGesture_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("openbox");
        const auto rows = [](const char *first, std::initializer_list<const char *> thens) {
            for (const char *then : thens) {
                for (const bool openbox : {false, true}) {
                    // The close button is the window manager's.
                    if (!openbox && QByteArray(then) == "close")
                        continue;
                    QTest::addRow("%s, then %s%s", first, then, openbox ? ", openbox" : "")
                        << QString::fromLatin1(first) << QString::fromLatin1(then) << openbox;
                }
            }
        };
        rows("crop, C held", {"drag", "Delete", "Ctrl+Q", "close"});
        rows("crop, C let go first", {"drag", "Delete", "Ctrl+Q", "close"});
        rows("crop of a cold picture, C let go first", {"drag", "Delete"});
        rows("picture drag", {"drag"});
        rows("picture dragged out of the view", {"drag", "Ctrl+Q", "close"});
        rows("handle drag", {"drag"});
        rows("band", {"drag", "Delete"});
    }

    // A gesture and at once what the user does next, read late by a busy
    // window: each lands as it would on a quiet machine.
    void nextInputActsAfterTheGesture()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(bool, openbox);
        if (!manager.use(openbox))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        QVERIFY(openBoard());
        QUndoStack *stack = canvas()->undoStack();
        MovableImageItem *big = large();
        MovableImageItem *other = small();
        const QRectF bigBefore = big->sceneBoundingRect();
        const QRectF otherBefore = other->sceneBoundingRect();
        const int stepsBefore = stack->count();

        // The first gesture, and what it leaves: where each picture lies,
        // which the next gesture drags, which Delete deletes.
        QStringList line;
        QRectF bigAfter = bigBefore;
        QRectF otherAfter = otherBefore;
        MovableImageItem *dragged = big;
        MovableImageItem *deleted = nullptr;
        const bool cold = first.startsWith(QLatin1String("crop of a cold picture"));
        if (first.startsWith(QLatin1String("crop"))) {
            const QPoint from = globalOf(QPointF(1000, 1000));
            const QPoint to = globalOf(QPointF(4750, 3750));
            line << RealInput::at(globalOf(QPointF(3000, 2000))) << QStringLiteral("click") << QStringLiteral("1")
                 << QStringLiteral("keydown") << QStringLiteral("c") << RealInput::at(from)
                 << QStringLiteral("mousedown") << QStringLiteral("1");
            for (int i = 1; i <= 5; ++i)
                line << RealInput::at(from + (to - from) * i / 5);
            if (first.endsWith(QLatin1String("C let go first"))) {
                // The crop ends with the key; the pointer goes on before the
                // button is let go.
                line << QStringLiteral("keyup") << QStringLiteral("c") << RealInput::at(to + QPoint(30, 25))
                     << QStringLiteral("mouseup") << QStringLiteral("1");
            } else {
                line << QStringLiteral("mouseup") << QStringLiteral("1") << QStringLiteral("keyup")
                     << QStringLiteral("c");
            }
            bigAfter = QRectF(sceneOf(from), sceneOf(to));
            dragged = other;
            deleted = big;
        } else if (first.startsWith(QLatin1String("picture drag"))) {
            const QPoint from = globalOf(otherBefore.center());
            const bool out = first.endsWith(QLatin1String("out of the view"));
            // Out: over the menu bar, above the view, and let go there.
            const QPoint to = out ? canvas()->viewport()->mapToGlobal(QPoint(canvas()->viewport()->width() / 2, -12))
                                  : from + QPoint(30, 50);
            line << drag(from, to);
            if (!out)
                otherAfter.translate(sceneOf(to) - sceneOf(from));
        } else if (first == QLatin1String("handle drag")) {
            const QPoint handle = handleOf(other);
            QVERIFY(!handle.isNull());
            const QPoint to = handle + QPoint(30, 20);
            line << drag(handle, to);
            otherAfter.setBottomRight(otherBefore.bottomRight() + (sceneOf(to) - sceneOf(handle)));
        } else {
            // A band over the small picture only.
            line << drag(globalOf(QPointF(6400, 700)), globalOf(QPointF(8000, 2100)));
            deleted = other;
        }

        // Then, at once.
        QPointF draggedBy;
        if (then == QLatin1String("drag")) {
            const QPointF grip = dragged == big ? QPointF(3000, 3300) : otherAfter.center();
            const QPoint from = globalOf(grip);
            line << drag(from, from + QPoint(-30, 40));
            draggedBy = sceneOf(from + QPoint(-30, 40)) - sceneOf(from);
        } else if (then == QLatin1String("Delete")) {
            line << QStringLiteral("key") << QStringLiteral("Delete");
        } else if (then == QLatin1String("Ctrl+Q")) {
            line << QStringLiteral("key") << QStringLiteral("ctrl+q");
        } else {
            line << RealInput::at(closeButton()) << QStringLiteral("click") << QStringLiteral("1");
        }
        const bool asks = then == QLatin1String("Ctrl+Q") || then == QLatin1String("close");

        std::unique_ptr<RestoreGate> restores;
        if (cold) {
            restores = std::make_unique<RestoreGate>();
            QTRY_VERIFY_WITH_TIMEOUT(big->tiers().cold || big->dropToCold(2), TestSupport::deadline(20000));
        }
        InputTrail trail;
        Questions questions;
        DragsOut dragsOut;
        {
            TestSupport::BusyCore busy;
            QVERIFY(busy.holds());
            RealInput::NoKeyRepeat noRepeat;
            QVERIFY(xdo(line));
            if (cold) {
                // The crop waits for the pixels, which are held meanwhile:
                // nothing of the picture is decoded here.
                QTRY_VERIFY2_WITH_TIMEOUT(canvas()->tools().heldEdit().holding(), qPrintable(trail.told()),
                                          TestSupport::deadline(20000));
                QVERIFY(big->tiers().cold);
                restores->release();
            }
            if (asks) {
                QTRY_VERIFY2_WITH_TIMEOUT(!questions.titles.isEmpty() || !window->isVisible(), qPrintable(trail.told()),
                                          TestSupport::deadline(30000));
            }
            const int steps = stepsBefore + (first.startsWith(QLatin1String("crop")) ? 1 : 0)
                              + (first.startsWith(QLatin1String("handle")) ? 1 : 0)
                              + (first == QLatin1String("picture drag") ? 1 : 0)
                              + (then == QLatin1String("drag") || then == QLatin1String("Delete") ? 1 : 0);
            QTRY_VERIFY2_WITH_TIMEOUT(stack->count() >= steps && !canvas()->tools().heldEdit().holdsInput()
                                          && !window->inputGate().keepsInput() && !canvas()->hasGestureInProgress(),
                                      qPrintable(QStringLiteral("%1 steps: %2").arg(stack->count()).arg(trail.told())),
                                      TestSupport::deadline(30000));
        }
        QCOMPARE(dragsOut.started, 0);
        if (asks) {
            QVERIFY2(window->isVisible(), qPrintable(trail.told()));
            QCOMPARE(questions.titles, QStringList{QStringLiteral("Unsaved Changes")});
        } else {
            QVERIFY(questions.titles.isEmpty());
        }
        if (then == QLatin1String("drag"))
            (dragged == big ? bigAfter : otherAfter).translate(draggedBy);
        const auto onBoard = [this](const MovableImageItem *picture) {
            return picture->scene() == canvas()->scene();
        };
        const QByteArray told = trail.told().toLocal8Bit();
        if (then == QLatin1String("Delete")) {
            QVERIFY2(deleted && !onBoard(deleted), told.constData());
            MovableImageItem *kept = deleted == big ? other : big;
            QVERIFY2(onBoard(kept), told.constData());
            QVERIFY2(near(kept->sceneBoundingRect(), kept == big ? bigAfter : otherAfter),
                     qPrintable(rectText(kept->sceneBoundingRect()) + QStringLiteral("; ") + trail.told()));
        } else {
            QVERIFY2(near(big->sceneBoundingRect(), bigAfter),
                     qPrintable(rectText(big->sceneBoundingRect()) + QStringLiteral(" against ") + rectText(bigAfter)
                                + QStringLiteral("; ") + trail.told()));
            QVERIFY2(near(other->sceneBoundingRect(), otherAfter),
                     qPrintable(rectText(other->sceneBoundingRect()) + QStringLiteral(" against ")
                                + rectText(otherAfter) + QStringLiteral("; ") + trail.told()));
        }
        if (first.startsWith(QLatin1String("crop")) && onBoard(big)) {
            // Cut, not moved or scaled: the picture's pixels are the rectangle's.
            const QSizeF cut = bigAfter.size();
            QVERIFY(std::abs(big->tiers().sourceSize.width() - cut.width()) <= kSlack);
            QVERIFY(std::abs(big->tiers().sourceSize.height() - cut.height()) <= kSlack);
        }
    }
};

TAVOLIX_TEST_MAIN(tst_WindowLateInput)
#include "tst_windowlateinput.moc"
