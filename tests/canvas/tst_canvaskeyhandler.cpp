// The board's keyboard on a canvas with pictures: arrow nudges by the grid
// spacing, Space for playback, chords led by Space, the hand pan on Space,
// hold keys acting on release, auto-repeat as X11 delivers it (flagged, or as
// plain release + press pairs), holds ending when the keyboard goes elsewhere,
// and Escape.
#include "common/testmain.h"
#include "common/trywait.h"

#include "app/infohud.h"
#include "canvas/canvasappearance.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "canvas/selectionoperations.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/viewchrome.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "settings/shortcutmanager.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QUndoStack>

namespace {

MovableImageItem *picture(ImageCanvas *canvas, QPointF pos)
{
    QImage image(100, 100, QImage::Format_RGBA8888);
    image.fill(Qt::green);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

AnimatedImageItem *animation(ImageCanvas *canvas, QPointF pos)
{
    QList<QImage> frames;
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
        QImage frame(32, 32, QImage::Format_RGBA8888);
        frame.fill(colour);
        frames.append(frame);
    }
    auto *item = new AnimatedImageItem(AnimatedImageItem::encodeFrames(frames, {100, 100}));
    item->setPos(pos);
    canvas->addItemToScene(item);
    item->pause(); // it starts playing on the board
    return item;
}

} // namespace

class tst_CanvasKeyHandler final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void arrowsNudgeByGridSpacing_data();
    void arrowsNudgeByGridSpacing();
    void heldArrowIsOneUndoStep();
    void arrowWithoutSelectionGoesToTheView();
    void spaceAloneTogglesPlayback();
    void spaceChordFlipsWithoutToggling();
    void spaceDragPansWithoutToggling();
    void holdKeyActsOnReleaseAndIgnoresRepeats();
    void heldKeyReleaseActsBeforeThePointerBehindIt_data();
    void heldKeyReleaseActsBeforeThePointerBehindIt();
    void repeatRules_data();
    void repeatRules();
    void reboundPlayPauseNoLongerLeadsChords();
    void escapeLeavesTransientModes_data();
    void escapeLeavesTransientModes();
    void escapeHidesToolHint();
    void x11RepeatSequences_data();
    void x11RepeatSequences();
    void heldArrowAsX11PairsIsOneUndoStep();
    void releaseInAnotherWindowEndsTheHold();
    void renameTakesTheKeyboard();
    void spaceLetGoDuringExtraction_data();
    void spaceLetGoDuringExtraction();
    void spaceEOnStillPictureSaysWhy();

private:
    bool key(QEvent::Type type, int code, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false);
    bool press(int code, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        return key(QEvent::KeyPress, code, mods, repeat);
    }
    bool release(int code, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        return key(QEvent::KeyRelease, code, mods, repeat);
    }
    // A key event with the X server's time stamp, sent to `target` (the canvas by default).
    bool timedKey(QEvent::Type type, int code, bool repeat, quint64 time, QWidget *target = nullptr);
    // A pointer event, with the X server's time stamp when `time` is not 0.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons, quint64 time = 0);
    // The release of a held key acts once it is sure no repeat press pairs
    // with it: its wait is over on the handler's clock, and its timer looks.
    void waitForReleases()
    {
        clockMs += CanvasKeyHandler::kReleaseGraceMs;
        TRY_VERIFY(!canvas->keys().hasPendingRelease());
    }

    ImageCanvas *canvas = nullptr;
    // The key handler's clock: the tests move it, so a slow machine's late
    // event turns never end a wait early.
    qint64 clockMs = 0;
};

void tst_CanvasKeyHandler::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_canvaskeyhandler"));
    QSettings().clear();
    CanvasKeys::registerAll();
}

void tst_CanvasKeyHandler::cleanupTestCase()
{
    QSettings().clear();
}

void tst_CanvasKeyHandler::init()
{
    canvas = new ImageCanvas;
    // The window hands the canvas its info display; here the test does.
    canvas->chrome().setInfoHud(new InfoHud(canvas, canvas->viewport()));
    clockMs = 0;
    canvas->keys().setClock([this] { return clockMs; });
    canvas->resize(800, 600);
    canvas->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
    canvas->centerOn(0, 0);
    BackgroundGrid grid = canvas->appearance().grid;
    grid.spacing = 10;
    canvas->setGrid(grid);
}

void tst_CanvasKeyHandler::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

bool tst_CanvasKeyHandler::key(QEvent::Type type, int code, Qt::KeyboardModifiers mods, bool repeat)
{
    QKeyEvent event(type, code, mods, QString(), repeat);
    event.ignore();
    QApplication::sendEvent(canvas, &event);
    return event.isAccepted();
}

bool tst_CanvasKeyHandler::timedKey(QEvent::Type type, int code, bool repeat, quint64 time, QWidget *target)
{
    QKeyEvent event(type, code, Qt::NoModifier, QString(), repeat);
    event.setTimestamp(time);
    event.ignore();
    QApplication::sendEvent(target ? target : canvas, &event);
    return event.isAccepted();
}

void tst_CanvasKeyHandler::mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                                 quint64 time)
{
    QWidget *vp = canvas->viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    if (time != 0)
        event.setTimestamp(time);
    QApplication::sendEvent(vp, &event);
}

void tst_CanvasKeyHandler::arrowsNudgeByGridSpacing_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QPointF>("offset");

    QTest::newRow("left") << int(Qt::Key_Left) << false << QPointF(-10, 0);
    QTest::newRow("right") << int(Qt::Key_Right) << false << QPointF(10, 0);
    QTest::newRow("up") << int(Qt::Key_Up) << false << QPointF(0, -10);
    QTest::newRow("down") << int(Qt::Key_Down) << false << QPointF(0, 10);
    QTest::newRow("shift left") << int(Qt::Key_Left) << true << QPointF(-100, 0);
    QTest::newRow("shift down") << int(Qt::Key_Down) << true << QPointF(0, 100);
}

void tst_CanvasKeyHandler::arrowsNudgeByGridSpacing()
{
    QFETCH(int, code);
    QFETCH(bool, shift);
    QFETCH(QPointF, offset);

    MovableImageItem *a = picture(canvas, {0, 0});
    MovableImageItem *b = picture(canvas, {300, 50});
    MovableImageItem *left = picture(canvas, {-300, 0});
    a->setSelected(true);
    b->setSelected(true);
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QVERIFY(press(code, mods));
    release(code, mods);
    QCOMPARE(a->pos(), offset);
    QCOMPARE(b->pos(), QPointF(300, 50) + offset);
    QCOMPARE(left->pos(), QPointF(-300, 0));
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->performUndo();
    QCOMPARE(a->pos(), QPointF(0, 0));
    QCOMPARE(b->pos(), QPointF(300, 50));
}

void tst_CanvasKeyHandler::heldArrowIsOneUndoStep()
{
    MovableImageItem *a = picture(canvas, {0, 0});
    a->setSelected(true);
    press(Qt::Key_Right);
    for (int i = 0; i < 3; ++i) {
        // What X11 sends while a key is held: a repeated release and press.
        release(Qt::Key_Right, Qt::NoModifier, true);
        press(Qt::Key_Right, Qt::NoModifier, true);
    }
    release(Qt::Key_Right);
    QCOMPARE(a->pos(), QPointF(40, 0));
    QCOMPARE(canvas->undoStack()->count(), 1);

    // A new press is a new step.
    press(Qt::Key_Down);
    release(Qt::Key_Down);
    QCOMPARE(canvas->undoStack()->count(), 2);
    canvas->performUndo();
    QCOMPARE(a->pos(), QPointF(40, 0));
    canvas->performUndo();
    QCOMPARE(a->pos(), QPointF(0, 0));
}

void tst_CanvasKeyHandler::arrowWithoutSelectionGoesToTheView()
{
    picture(canvas, {0, 0});
    picture(canvas, {3000, 0});
    const int scrollBefore = canvas->horizontalScrollBar()->value();
    press(Qt::Key_Right);
    release(Qt::Key_Right);
    QCOMPARE(canvas->undoStack()->count(), 0);
    // The view scrolls instead.
    QVERIFY(canvas->horizontalScrollBar()->value() > scrollBefore);
}

void tst_CanvasKeyHandler::spaceAloneTogglesPlayback()
{
    AnimatedImageItem *anim = animation(canvas, {0, 0});
    anim->setSelected(true);
    QVERIFY(!anim->isPlaying());
    press(Qt::Key_Space);
    QVERIFY(canvas->tools().navigate().isSpaceHeld());
    QVERIFY(!anim->isPlaying()); // nothing on press
    for (int i = 0; i < 3; ++i) {
        release(Qt::Key_Space, Qt::NoModifier, true);
        press(Qt::Key_Space, Qt::NoModifier, true);
    }
    QVERIFY(!anim->isPlaying());
    release(Qt::Key_Space);
    waitForReleases();
    QVERIFY(!canvas->tools().navigate().isSpaceHeld());
    QVERIFY(anim->isPlaying());
    press(Qt::Key_Space);
    release(Qt::Key_Space);
    waitForReleases();
    QVERIFY(!anim->isPlaying());
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasKeyHandler::spaceChordFlipsWithoutToggling()
{
    AnimatedImageItem *anim = animation(canvas, {0, 0});
    MovableImageItem *still = picture(canvas, {200, 0});
    anim->setSelected(true);
    still->setSelected(true);
    press(Qt::Key_Space);
    press(Qt::Key_F);
    release(Qt::Key_F);
    release(Qt::Key_Space);
    waitForReleases();
    QVERIFY(anim->flippedH);
    QVERIFY(still->flippedH);
    QVERIFY(!anim->isPlaying());
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->performUndo();
    QVERIFY(!still->flippedH);

    // F alone is no flip; the next lone Space plays again.
    press(Qt::Key_F);
    release(Qt::Key_F);
    QVERIFY(!still->flippedH);
    press(Qt::Key_Space);
    release(Qt::Key_Space);
    waitForReleases();
    QVERIFY(anim->isPlaying());
}

void tst_CanvasKeyHandler::spaceDragPansWithoutToggling()
{
    AnimatedImageItem *anim = animation(canvas, {0, 0});
    anim->setSelected(true);
    picture(canvas, {2000, 2000});
    const QPoint from(400, 300);
    const QPointF grabbed = canvas->mapToScene(from);
    press(Qt::Key_Space);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        mouse(QEvent::MouseMove, from + QPoint(-20 * i, -10 * i), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPoint(-100, -50), Qt::LeftButton, Qt::NoButton);
    release(Qt::Key_Space);
    waitForReleases();
    // The scene point grabbed followed the pointer, and nothing played.
    QVERIFY(QLineF(canvas->mapToScene(from + QPoint(-100, -50)), grabbed).length() < 2.0);
    QVERIFY(!anim->isPlaying());
    QCOMPARE(anim->pos(), QPointF(0, 0));
}

void tst_CanvasKeyHandler::holdKeyActsOnReleaseAndIgnoresRepeats()
{
    const CanvasKeyHandler &keys = canvas->keys();
    press(Qt::Key_X);
    QVERIFY(keys.isSnapToGridHeld());
    QCOMPARE(keys.heldKeys(), QSet<int>{int(Qt::Key_X)});
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!release(Qt::Key_X, Qt::NoModifier, true));
        press(Qt::Key_X, Qt::NoModifier, true);
    }
    QVERIFY(keys.isSnapToGridHeld());
    QCOMPARE(keys.heldKeys().size(), 1);
    // Released while Shift is down: still the end of the hold.
    QVERIFY(release(Qt::Key_X, Qt::ShiftModifier));
    waitForReleases();
    QVERIFY(!keys.isSnapToGridHeld());
    QVERIFY(keys.heldKeys().isEmpty());
}

void tst_CanvasKeyHandler::heldKeyReleaseActsBeforeThePointerBehindIt_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("pointerLate");
    for (const bool late : {false, true}) {
        const char *how = late ? ", the pointer before it read after it" : "";
        QTest::addRow("crop%s", how) << int(Qt::Key_C) << late;
        QTest::addRow("opacity%s", how) << int(Qt::Key_V) << late;
    }
}

// A busy window reads a held key's release together with the pointer's
// moves (and a crop's button release) that came after it, before the
// release has waited for a repeat's press: the release acts first, and the
// moves after it change nothing of what it ended. The pointer's input made
// before the release but read after it (a window manager held the click
// while the keyboard went on) acts before it, by the window system's times.
void tst_CanvasKeyHandler::heldKeyReleaseActsBeforeThePointerBehindIt()
{
    QFETCH(int, code);
    QFETCH(bool, pointerLate);
    QImage pixels(200, 100, QImage::Format_RGBA8888);
    pixels.fill(Qt::darkCyan);
    auto *picture = new MovableImageItem(pixels);
    canvas->addItemToScene(picture);
    picture->setSelected(true);
    const bool crop = code == Qt::Key_C;
    // The crop drawn down and right; the fade taken down by moves leftwards.
    const QPoint from = canvas->mapFromScene(crop ? QPointF(20, 10) : QPointF(180, 50));
    const QPoint to = canvas->mapFromScene(crop ? QPointF(120, 60) : QPointF(120, 50));
    const QPoint further = canvas->mapFromScene(crop ? QPointF(180, 90) : QPointF(40, 50));
    QCursor::setPos(canvas->viewport()->mapToGlobal(from));
    mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    press(code);
    QCOMPARE(canvas->interactionMode(), int(crop ? ImageCanvas::Crop : ImageCanvas::Opacity));
    const Qt::MouseButtons held = crop ? Qt::LeftButton : Qt::NoButton;
    // The server's times: the pointer before the key's release, then after it.
    const quint64 releasedAt = pointerLate ? 50000 : 0;
    const auto time = [releasedAt](int offset) { return releasedAt == 0 ? 0 : releasedAt + offset; };
    const auto pointerBefore = [&] {
        if (crop)
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, held, time(-10));
        for (int i = 1; i <= 4; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, held, time(-10 + i));
    };
    if (!pointerLate)
        pointerBefore();
    QVERIFY(timedKey(QEvent::KeyRelease, code, false, releasedAt));
    // It waits for a repeat's press that may pair with it.
    QVERIFY(canvas->keys().hasPendingRelease());
    if (pointerLate) {
        pointerBefore();
        QVERIFY(canvas->keys().hasPendingRelease());
        QCOMPARE(canvas->interactionMode(), int(crop ? ImageCanvas::Crop : ImageCanvas::Opacity));
    }
    const double opacityAtRelease = picture->opacity();
    mouse(QEvent::MouseMove, further, Qt::NoButton, held, time(5));
    if (crop)
        mouse(QEvent::MouseButtonRelease, further, Qt::LeftButton, Qt::NoButton, time(6));
    QCOMPARE(canvas->interactionMode(), int(ImageCanvas::None));
    QCOMPARE(canvas->undoStack()->count(), 1);
    if (crop) {
        QCOMPARE(picture->tiers().sourceSize, QSize(100, 50));
        QCOMPARE(picture->pos(), QPointF(20, 10));
    } else {
        QVERIFY(opacityAtRelease < 1.0);
        QCOMPARE(picture->opacity(), opacityAtRelease);
    }
}

void tst_CanvasKeyHandler::repeatRules_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("presses"); // the first press and its auto-repeats
    QTest::addColumn<int>("toggles");

    // G toggles the grid once per press; ` toggles the info display on every repeat.
    QTest::newRow("grid once") << int(Qt::Key_G) << 4 << 1;
    QTest::newRow("info display repeats") << int(Qt::Key_QuoteLeft) << 3 << 3;
}

void tst_CanvasKeyHandler::repeatRules()
{
    QFETCH(int, code);
    QFETCH(int, presses);
    QFETCH(int, toggles);
    const auto state = [this, code] {
        return code == Qt::Key_G ? canvas->appearance().grid.visible : canvas->isInfoHudVisible();
    };
    const bool before = state();
    for (int i = 0; i < presses; ++i)
        press(code, Qt::NoModifier, i > 0);
    release(code);
    QCOMPARE(state(), toggles % 2 == 1 ? !before : before);
}

void tst_CanvasKeyHandler::reboundPlayPauseNoLongerLeadsChords()
{
    ShortcutManager *registry = ShortcutManager::instance();
    QVERIFY(registry->setShortcuts(QStringLiteral("animation.playPause"), {QKeySequence(Qt::Key_P)}));
    MovableImageItem *still = picture(canvas, {0, 0});
    still->setSelected(true);
    press(Qt::Key_Space);
    QVERIFY(canvas->keys().heldKeys().isEmpty());
    press(Qt::Key_F); // frames the view instead
    release(Qt::Key_F);
    release(Qt::Key_Space);
    waitForReleases();
    QVERIFY(!still->flippedH);
    registry->resetToDefault(QStringLiteral("animation.playPause"));
}

void tst_CanvasKeyHandler::escapeLeavesTransientModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("inCreate");
    QTest::addColumn<int>("after");

    QTest::newRow("rotate mode") << int(ImageCanvas::RotateMode) << false << int(ImageCanvas::None);
    QTest::newRow("gizmo drag in create mode") << int(ImageCanvas::GizmoScale) << true << int(ImageCanvas::Create);
    QTest::newRow("crop") << int(ImageCanvas::Crop) << false << int(ImageCanvas::None);
    QTest::newRow("opacity") << int(ImageCanvas::Opacity) << false << int(ImageCanvas::None);
    QTest::newRow("create mode") << int(ImageCanvas::Create) << true << int(ImageCanvas::None);
}

void tst_CanvasKeyHandler::escapeLeavesTransientModes()
{
    QFETCH(int, mode);
    QFETCH(bool, inCreate);
    QFETCH(int, after);
    canvas->setInteractionMode(mode);
    canvas->setCreateModeActive(inCreate);
    QVERIFY(press(Qt::Key_Escape));
    QCOMPARE(canvas->interactionMode(), after);
}

void tst_CanvasKeyHandler::escapeHidesToolHint()
{
    canvas->showToolHint(QStringLiteral("A hint"), 60000);
    QVERIFY(canvas->chrome().toolHintLabel()->isVisible());
    QVERIFY(press(Qt::Key_Escape));
    QVERIFY(!canvas->chrome().toolHintLabel()->isVisible());
    QCOMPARE(canvas->dragMode(), QGraphicsView::RubberBandDrag);
    // With nothing to leave, Escape is an ordinary key for the view.
    QVERIFY(!press(Qt::Key_Escape));
}

void tst_CanvasKeyHandler::x11RepeatSequences_data()
{
    // Events as the X server sends a held key with its auto-repeat on: "P"
    // and "R" a press and a release that Qt did not flag as repeats, "p"
    // and "r" flagged ones, each with its server time; "W" a pause of a few
    // milliseconds (the pair's press may come a moment after its release)
    // while the event loop runs as long as a loaded machine may take.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("toggles"); // playback toggles for Space

    QTest::newRow("space held, plain pairs")
        << int(Qt::Key_Space) << "P1000 R1500 P1500 R1533 P1533 R1566 P1566 R3000" << 1;
    QTest::newRow("space held, pairs a moment apart")
        << int(Qt::Key_Space) << "P1000 R1500 W P1500 R1533 W P1533 R1566 W P1566 R3000" << 1;
    QTest::newRow("space held, flagged and plain pairs")
        << int(Qt::Key_Space) << "P1000 r1500 p1500 R1533 P1533 r1566 p1566 R1600 W P1600 R3000" << 1;
    QTest::newRow("space tapped twice") << int(Qt::Key_Space) << "P1000 R1080 P1120 R1200" << 2;
    QTest::newRow("x held through plain pairs")
        << int(Qt::Key_X) << "P1000 R1500 P1500 R1533 W P1533 r1566 p1566 R1600 P1600 R3000" << 0;
}

void tst_CanvasKeyHandler::x11RepeatSequences()
{
    QFETCH(int, code);
    QFETCH(QString, events);
    QFETCH(int, toggles);
    AnimatedImageItem *anim = animation(canvas, {0, 0});
    anim->setSelected(true);
    const bool snapKey = code == Qt::Key_X;

    int seen = 0;
    bool playing = anim->isPlaying();
    const auto countToggle = [&] {
        if (anim->isPlaying() != playing) {
            playing = anim->isPlaying();
            ++seen;
        }
    };
    const QStringList steps = events.split(QLatin1Char(' '));
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps.at(i);
        if (step == QLatin1String("W")) {
            // Only the clock says how long the release has waited: the
            // release timer wakes meanwhile and must not end the wait.
            clockMs += 5;
            QTest::qWait(CanvasKeyHandler::kReleaseGraceMs + 10);
        } else {
            const QChar kind = step.at(0);
            const bool isPress = kind.toLower() == QLatin1Char('p');
            timedKey(isPress ? QEvent::KeyPress : QEvent::KeyRelease, code, kind.isLower(), step.mid(1).toULongLong());
        }
        countToggle();
        // Snap stays on through every repeat pair of a held X.
        if (snapKey && i + 1 < steps.size())
            QVERIFY2(canvas->keys().isSnapToGridHeld(), qPrintable(step));
    }
    waitForReleases();
    countToggle();
    QCOMPARE(seen, toggles);
    QVERIFY(!canvas->keys().isSnapToGridHeld());
    QVERIFY(canvas->keys().heldKeys().isEmpty());
    QVERIFY(!canvas->tools().navigate().isSpaceHeld());
}

void tst_CanvasKeyHandler::heldArrowAsX11PairsIsOneUndoStep()
{
    MovableImageItem *item = picture(canvas, {0, 0});
    item->setSelected(true);
    timedKey(QEvent::KeyPress, Qt::Key_Right, false, 1000);
    for (quint64 t = 1500; t < 1700; t += 33) {
        timedKey(QEvent::KeyRelease, Qt::Key_Right, false, t);
        timedKey(QEvent::KeyPress, Qt::Key_Right, false, t);
    }
    timedKey(QEvent::KeyRelease, Qt::Key_Right, false, 2000);
    QCOMPARE(item->pos(), QPointF(80, 0)); // the press and its seven repeats
    QCOMPARE(canvas->undoStack()->count(), 1);
    // A new press after a real release is a new step.
    timedKey(QEvent::KeyPress, Qt::Key_Right, false, 2500);
    timedKey(QEvent::KeyRelease, Qt::Key_Right, false, 2600);
    QCOMPARE(canvas->undoStack()->count(), 2);
}

// The key goes down on the board and up while another window has the
// keyboard: the board never sees the release, yet the hold must end.
void tst_CanvasKeyHandler::releaseInAnotherWindowEndsTheHold()
{
    MovableImageItem *still = picture(canvas, {0, 0});
    still->setSelected(true);
    canvas->activateWindow();
    canvas->setFocus();
    TRY_VERIFY(canvas->hasFocus());
    timedKey(QEvent::KeyPress, Qt::Key_Space, false, 1000);
    timedKey(QEvent::KeyPress, Qt::Key_X, false, 1010);
    QVERIFY(canvas->keys().isSnapToGridHeld());

    QLineEdit other;
    other.show();
    other.activateWindow();
    other.setFocus();
    TRY_VERIFY(!canvas->hasFocus());
    timedKey(QEvent::KeyRelease, Qt::Key_Space, false, 1500, &other);
    timedKey(QEvent::KeyRelease, Qt::Key_X, false, 1510, &other);
    QVERIFY(canvas->keys().heldKeys().isEmpty());
    QVERIFY(!canvas->keys().isSnapToGridHeld());
    QVERIFY(!canvas->tools().navigate().isSpaceHeld());

    canvas->activateWindow();
    canvas->setFocus();
    TRY_VERIFY(canvas->hasFocus());
    // F alone frames the view; with Space still taken as held it would flip.
    timedKey(QEvent::KeyPress, Qt::Key_F, false, 2000);
    timedKey(QEvent::KeyRelease, Qt::Key_F, false, 2050);
    waitForReleases();
    QVERIFY(!still->flippedH);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_CanvasKeyHandler::renameTakesTheKeyboard()
{
    AnimatedImageItem *anim = animation(canvas, {0, 0});
    anim->setSelected(true);
    timedKey(QEvent::KeyPress, Qt::Key_Space, false, 1000);
    timedKey(QEvent::KeyPress, Qt::Key_X, false, 1010);
    SelectionOperations::beginRenameSelected(*canvas);
    QVERIFY(canvas->renameController().isActive());
    QVERIFY(canvas->keys().heldKeys().isEmpty());
    QVERIFY(!canvas->keys().isSnapToGridHeld());
    // The releases go to the name box; playback stays as it was.
    timedKey(QEvent::KeyRelease, Qt::Key_Space, false, 1500);
    timedKey(QEvent::KeyRelease, Qt::Key_X, false, 1510);
    waitForReleases();
    QVERIFY(!anim->isPlaying());
}

void tst_CanvasKeyHandler::spaceLetGoDuringExtraction_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("extraction runs to its end") << false;
    QTest::newRow("Escape stops it") << true;
}

// Space + E extracts the frames while the extraction swallows the keys let go
// meanwhile: afterwards Space is not held, so clicks select and drags move
// instead of panning.
void tst_CanvasKeyHandler::spaceLetGoDuringExtraction()
{
    QFETCH(bool, escape);
    AnimatedImageItem *anim = animation(canvas, {-300, -200});
    MovableImageItem *still = picture(canvas, {100, 0});
    anim->setSelected(true);
    canvas->activateWindow();
    canvas->setFocus();
    TRY_VERIFY(canvas->hasFocus());

    timedKey(QEvent::KeyPress, Qt::Key_Space, false, 1000);
    // Held a while: X11 repeats it as release + press pairs.
    timedKey(QEvent::KeyRelease, Qt::Key_Space, false, 1500);
    timedKey(QEvent::KeyPress, Qt::Key_Space, false, 1500);
    QVERIFY(canvas->tools().navigate().isSpaceHeld());
    // Typed while the extraction runs: they arrive in its first event turn.
    const auto typed = [this](QEvent::Type type, int code, quint64 time) {
        auto *event = new QKeyEvent(type, code, Qt::NoModifier);
        event->setTimestamp(time);
        QCoreApplication::postEvent(canvas, event);
    };
    if (escape)
        typed(QEvent::KeyPress, Qt::Key_Escape, 1580);
    typed(QEvent::KeyRelease, Qt::Key_E, 1600);
    typed(QEvent::KeyRelease, Qt::Key_Space, 1650);
    timedKey(QEvent::KeyPress, Qt::Key_E, false, 1550);
    QCOMPARE(canvas->undoStack()->count(), escape ? 0 : 1);
    waitForReleases();

    QVERIFY(!canvas->tools().navigate().isSpaceHeld());
    QVERIFY(canvas->keys().heldKeys().isEmpty());
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    // A click on the picture selects it; a drag then moves it, not the view.
    const QPoint on = canvas->mapFromScene(QPointF(150, 50));
    const QPointF viewBefore = canvas->mapToScene(on);
    mouse(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, on, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->scene()->selectedItems(), QList<QGraphicsItem *>{still});
    mouse(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i)
        mouse(QEvent::MouseMove, on + QPoint(10 * i, 5 * i), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, on + QPoint(40, 20), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->mapToScene(on), viewBefore);
    QCOMPARE(still->pos(), QPointF(140, 20));
    // Space pressed again works as before: held until let go.
    timedKey(QEvent::KeyPress, Qt::Key_Space, false, 3000);
    QVERIFY(canvas->tools().navigate().isSpaceHeld());
    timedKey(QEvent::KeyRelease, Qt::Key_Space, false, 3100);
    waitForReleases();
    QVERIFY(!canvas->tools().navigate().isSpaceHeld());
}

// Space+E with a still picture selected extracts nothing and says why, as the
// menu row does; with nothing selected it stays quiet.
void tst_CanvasKeyHandler::spaceEOnStillPictureSaysWhy()
{
    MovableImageItem *still = picture(canvas, {0, 0});
    canvas->activateWindow();
    canvas->setFocus();
    TRY_VERIFY(canvas->hasFocus());
    QLabel *hint = canvas->chrome().toolHintLabel();
    const int items = int(canvas->scene()->items().size());
    const auto chord = [this] {
        QTest::keyPress(canvas, Qt::Key_Space);
        QTest::keyPress(canvas, Qt::Key_E);
        QTest::keyRelease(canvas, Qt::Key_E);
        QTest::keyRelease(canvas, Qt::Key_Space);
        waitForReleases();
    };

    canvas->hideToolHint();
    chord();
    QVERIFY(!hint->isVisible());

    still->setSelected(true);
    chord();
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("Select only animations to lay out their frames as pictures."));
    QCOMPARE(int(canvas->scene()->items().size()), items);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

TAVOLIX_TEST_MAIN(tst_CanvasKeyHandler)
#include "tst_canvaskeyhandler.moc"
