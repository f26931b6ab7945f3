#include "canvas/canvaskeyhandler.h"

#include "canvas/animationglue.h"
#include "canvas/canvasappearance.h"
#include "canvas/groupoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/keypointer.h"
#include "canvas/reloadoperations.h"
#include "canvas/selectionoperations.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/eyedroppertool.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/opacitytool.h"
#include "canvas/tools/selecttool.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/transformtool.h"
#include "canvas/viewchrome.h"
#include "settings/actionids.h"
#include "settings/shortcutmanager.h"
#include "transfer/webdownloads.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// How a command treats auto-repeated presses and running interactions.
struct PressRule
{
    bool repeats = false;  // every auto-repeat acts again; otherwise only the first press
    bool idleOnly = false; // only while no interaction mode runs
};

PressRule ruleFor(CanvasKey key)
{
    switch (key) {
    case CanvasKey::Rename:
    case CanvasKey::BringToFront:
    case CanvasKey::SendToBack:
    case CanvasKey::AdjustOpacity:
    case CanvasKey::ToggleVisibility:
    case CanvasKey::ToggleGreyscale:
    case CanvasKey::Text:
    case CanvasKey::Crop:
    case CanvasKey::ReleaseTitle:
        return {false, true};
    case CanvasKey::FlipHorizontal:
    case CanvasKey::ExtractFrames:
    case CanvasKey::ReloadFromSource:
    case CanvasKey::StrokeWider:
    case CanvasKey::StrokeNarrower:
    case CanvasKey::PickSelect:
    case CanvasKey::PickDraw:
    case CanvasKey::PickRectangle:
    case CanvasKey::PickEllipse:
    case CanvasKey::PickArrow:
    case CanvasKey::Frame:
    case CanvasKey::ZoomIn:
    case CanvasKey::ZoomOut:
    case CanvasKey::InfoHud:
        return {true, false};
    default:
        return {false, false};
    }
}

int keyPart(int combo)
{
    return combo & ~int(Qt::KeyboardModifierMask);
}

bool withinPairWindow(quint64 releaseTime, quint64 pressTime)
{
    const quint64 apart = releaseTime > pressTime ? releaseTime - pressTime : pressTime - releaseTime;
    return apart <= quint64(CanvasKeyHandler::kRepeatPairWindowMs);
}

} // namespace

CanvasKeyHandler::CanvasKeyHandler(ImageCanvas *owner)
    : canvas(owner)
    , now(monotonicMs)
{
    releaseTimer.setSingleShot(true);
    releaseTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&releaseTimer, &QTimer::timeout, canvas, [this] { releaseTimerFired(); });
    // An import or a frame extraction swallows the user's input while it
    // runs, key releases included: a key let go meanwhile would stay held
    // here (Space would go on panning) until it was pressed again.
    QObject::connect(canvas, &ImageCanvas::importStarted, canvas, [this] { clearHolds(); });
}

bool CanvasKeyHandler::spaceHeld() const
{
    return canvas->tools().navigate().isSpaceHeld();
}

bool CanvasKeyHandler::panning() const
{
    return canvas->tools().navigate().isPanning();
}

bool CanvasKeyHandler::isHeld(int key) const
{
    if (key == Qt::Key_Space && spaceHeld())
        return true;
    for (const int combo : held) {
        if (keyPart(combo) == key)
            return true;
    }
    return false;
}

bool CanvasKeyHandler::pairsWithPendingRelease(const QKeyEvent &press) const
{
    return pendingRelease && pendingRelease->key() == press.key()
           && withinPairWindow(pendingRelease->timestamp(), press.timestamp());
}

bool CanvasKeyHandler::cameBeforePendingRelease(const QInputEvent &event) const
{
    if (!pendingRelease || event.timestamp() == 0 || pendingRelease->timestamp() == 0)
        return false;
    // The window system's clock counts milliseconds in 32 bits and wraps.
    return qint32(quint32(event.timestamp()) - quint32(pendingRelease->timestamp())) < 0;
}

bool CanvasKeyHandler::isRepeatOfHeldKey(const QKeyEvent &event) const
{
    return pairsWithPendingRelease(event) || (event.isAutoRepeat() && isHeld(event.key()));
}

int CanvasKeyHandler::historyStep(const QKeyEvent &event) const
{
    if (canvas->editingTextItem() || canvas->tools().tableEdit().editingTable())
        return 0;
    const QKeySequence pressed(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
    const auto boundTo = [&pressed](const char *id) {
        const ShortcutAction *action = ShortcutManager::instance()->find(QLatin1String(id));
        return action && action->current.contains(pressed);
    };
    if (boundTo(ActionId::EditUndo))
        return -1;
    if (boundTo(ActionId::EditRedo))
        return 1;
    return 0;
}

bool CanvasKeyHandler::takesHistoryKey(const QKeyEvent &event) const
{
    return canvas->hasGestureInProgress() && historyStep(event) != 0;
}

void CanvasKeyHandler::setClock(std::function<qint64()> clock)
{
    now = clock ? std::move(clock) : std::function<qint64()>(monotonicMs);
}

void CanvasKeyHandler::releaseTimerFired()
{
    if (!pendingRelease)
        return;
    const qint64 waited = now() - pendingSince;
    if (waited < kReleaseGraceMs) {
        releaseTimer.start(int(kReleaseGraceMs - waited));
        return;
    }
    flushPendingRelease();
}

void CanvasKeyHandler::flushPendingRelease()
{
    releaseTimer.stop();
    const std::unique_ptr<QKeyEvent> release = std::move(pendingRelease);
    if (!release)
        return;
    // A mode the pointer drives ends where the pointer was as the key went
    // up: a window that read the key late has moves of it still unseen
    // (the toolkit keeps only the last of a run of moves read together,
    // which may be one after the key).
    const int mode = canvas->interactionMode();
    if (mode == ImageCanvas::Crop || mode == ImageCanvas::Opacity) {
        if (const std::optional<QPoint> at = KeyPointer::globalAt(*release))
            canvas->followPointerTo(*at);
    }
    KeyInHand inHand(*this, *release);
    applyRelease(release.get());
}

CanvasKeyHandler::KeyInHand::KeyInHand(CanvasKeyHandler &owner, const QKeyEvent &event)
    : handler(owner)
{
    handler.keysInHand.push_back(KeyPointer::globalAt(event));
}

CanvasKeyHandler::KeyInHand::~KeyInHand()
{
    handler.keysInHand.pop_back();
}

QPoint CanvasKeyHandler::pointerGlobal() const
{
    if (!keysInHand.empty() && keysInHand.back())
        return *keysInHand.back();
    return QCursor::pos();
}

bool CanvasKeyHandler::keyPress(QKeyEvent *event)
{
    if (pendingRelease) {
        if (pairsWithPendingRelease(*event)) {
            // One auto-repeat: the key never went up, and a held key repeats nothing.
            releaseTimer.stop();
            pendingRelease.reset();
            return true;
        }
        flushPendingRelease();
    }
    // Undo and Redo that reach the board (it took them in the middle of an
    // edit) end that edit as one step first; a held mode key's release
    // that came before them counts first.
    if (const int step = historyStep(*event)) {
        if (step < 0)
            canvas->performUndo();
        else
            canvas->performRedo();
        return true;
    }
    // A pair of a key acted on at once, such as a held arrow: a repeat too.
    // Events without a time (made up, not typed) pair only as waiting releases.
    const bool pairedRepeat = event->timestamp() != 0 && event->key() == lastReleaseKey
                              && withinPairWindow(lastReleaseTime, event->timestamp());
    if (pairedRepeat && lastReleaseEndedBurst)
        nudgeBurstKey = event->key(); // the held arrow's nudges stay one step
    lastReleaseKey = 0;
    const bool repeat = event->isAutoRepeat() || pairedRepeat;
    if (event->key() == Qt::Key_Escape && escape())
        return true;

    if (event->key() == Qt::Key_Space && !repeat) {
        canvas->tools().navigate().setSpaceHeld(true);
        if (!panning())
            canvas->setCursor(Qt::OpenHandCursor);
        // Space goes on: it is also the play/pause hold key and leads chords.
    }

    int leader = 0;
    const CanvasKey key = CanvasKeys::forPress(event, held, &leader);
    if (leader != 0)
        consumed.insert(leader);
    if (CanvasKeys::isHold(key) && !repeat)
        held.insert(CanvasKeys::pressCombo(event));
    if (key == CanvasKey::None)
        return keyPressUnbound(event, repeat);
    dispatchPress(key, event, repeat);
    return true;
}

bool CanvasKeyHandler::escape()
{
    if (canvas->animations().isFilmstripActive()) {
        canvas->animations().exitFilmstrip();
        return true;
    }
    const int mode = canvas->interactionMode();
    if (mode >= ImageCanvas::GizmoScale && mode <= ImageCanvas::ScaleMode) {
        // A drag or a transform mode: back to where it was entered from.
        canvas->endTransientMode();
        canvas->updateGizmo();
        return true;
    }
    if (mode != ImageCanvas::None) {
        canvas->exitInteractionMode();
        canvas->updateGizmo();
        return true;
    }
    // A paste still reading or decoding what it takes stops.
    if (canvas->webDownloads().cancelPastes())
        return true;
    const QLabel *hint = canvas->chrome().toolHintLabel();
    if (hint && hint->isVisible()) {
        canvas->hideToolHint();
        canvas->setDragMode(QGraphicsView::RubberBandDrag);
        canvas->setCursor(Qt::ArrowCursor);
        canvas->viewport()->unsetCursor();
        return true;
    }
    return false; // Escape goes on like any key
}

void CanvasKeyHandler::dispatchPress(CanvasKey key, QKeyEvent *event, bool repeat)
{
    // A held hold key repeats nothing at all.
    if (repeat && CanvasKeys::isHold(key))
        return;
    const PressRule rule = ruleFor(key);
    if (repeat && !rule.repeats)
        return;
    if (rule.idleOnly && canvas->interactionMode() != ImageCanvas::None)
        return;

    switch (key) {
    case CanvasKey::Rename:
        canvas->beginRenameSelected();
        return;
    case CanvasKey::ToggleVisibility:
        canvas->toggleVisibilityAction();
        return;
    case CanvasKey::ToggleGreyscale:
        canvas->toggleGreyscaleSelected();
        return;
    case CanvasKey::ReleaseTitle:
        GroupOperations::releaseSelectedTitles(*canvas);
        return;
    case CanvasKey::GroupMarquee:
        canvas->setGroupMarqueeMode(!canvas->isGroupMarqueeMode());
        return;
    case CanvasKey::Rotate:
        canvas->tools().transform().rotateKey();
        return;
    case CanvasKey::Scale:
        canvas->tools().transform().scaleKey();
        return;
    case CanvasKey::FlipHorizontal:
        canvas->flipHorizontal();
        return;
    case CanvasKey::BringToFront:
        canvas->bringToFront();
        return;
    case CanvasKey::SendToBack:
        canvas->sendToBack();
        return;
    case CanvasKey::Sort:
        canvas->sortSelected();
        return;
    case CanvasKey::ResetRotation:
        canvas->resetRotation();
        return;
    case CanvasKey::Pack:
        canvas->packSelected();
        return;
    case CanvasKey::GreyscaleAll:
        canvas->toggleGreyscaleAllAction();
        return;
    case CanvasKey::ReloadFromSource:
        canvas->reloadSelectedFromSource();
        return;
    case CanvasKey::StrokeWider:
    case CanvasKey::StrokeNarrower: {
        // These act on the eraser and the drawing tools' bar only; elsewhere
        // the key is an ordinary one.
        const int step = key == CanvasKey::StrokeWider ? 1 : -1;
        if (canvas->interactionMode() == ImageCanvas::Erase)
            canvas->tools().erase().stepBrushSize(step);
        else if (!canvas->tools().create().stepWidth(step))
            keyPressUnbound(event, repeat);
        return;
    }
    case CanvasKey::PickSelect:
    case CanvasKey::PickDraw:
    case CanvasKey::PickRectangle:
    case CanvasKey::PickEllipse:
    case CanvasKey::PickArrow:
        if (canvas->interactionMode() == ImageCanvas::Create)
            canvas->setCreateTool(int(key) - int(CanvasKey::PickSelect));
        else
            keyPressUnbound(event, repeat);
        return;
    case CanvasKey::Draw:
        canvas->tools().create().toggleDrawMode();
        return;
    case CanvasKey::Eyedropper:
        canvas->tools().eyedropper().toggleMode();
        return;
    case CanvasKey::Frame:
        canvas->frameViewAction();
        return;
    case CanvasKey::ZoomIn:
        canvas->zoomByKey(true);
        return;
    case CanvasKey::ZoomOut:
        canvas->zoomByKey(false);
        return;
    case CanvasKey::Grid:
        canvas->toggleGridAction();
        return;
    case CanvasKey::SnapToGrid:
        snapToGridHeld = true;
        return;
    case CanvasKey::SmartGuides:
        canvas->toggleSmartGuidesAction();
        return;
    case CanvasKey::InfoHud:
        canvas->setInfoHudVisible(!canvas->isInfoHudVisible());
        return;
    case CanvasKey::Text:
        canvas->createTextAtCursorAction();
        return;
    case CanvasKey::Crop:
        canvas->enterCropMode();
        return;
    case CanvasKey::AdjustOpacity:
        canvas->activateOpacityMode();
        return;
    case CanvasKey::RemoveBackground:
        canvas->activateBgRemove();
        return;
    case CanvasKey::Table:
        canvas->createTableMode();
        return;
    case CanvasKey::ExtractFrames:
        // A selection that is not only animations hears why nothing happens.
        if (canvas->hasSelection())
            canvas->extractGifFrames();
        return;
    case CanvasKey::Separate:
        canvas->separateSelectedImages();
        return;
    case CanvasKey::PlayPause: // acts on release
    default:
        // The commands of tools that this board does not offer yet.
        return;
    }
}

bool CanvasKeyHandler::keyPressUnbound(QKeyEvent *event, bool repeat)
{
    switch (event->key()) {
    case Qt::Key_Left:
        return canvas->animations().stepByKey(-1) || nudge(event, -1, 0, repeat);
    case Qt::Key_Right:
        return canvas->animations().stepByKey(1) || nudge(event, 1, 0, repeat);
    case Qt::Key_Up:
        return nudge(event, 0, -1, repeat);
    case Qt::Key_Down:
        return nudge(event, 0, 1, repeat);
    default:
        return false;
    }
}

bool CanvasKeyHandler::nudge(QKeyEvent *event, int dx, int dy, bool repeat)
{
    if (!canvas->hasSelection())
        return false;
    // A new press starts a new step; its auto-repeats add to it.
    if (!repeat || nudgeBurstKey != event->key()) {
        ++nudgeBurst;
        nudgeBurstKey = event->key();
    }
    const double step =
        double(canvas->appearance().grid.spacing) * ((event->modifiers() & Qt::ShiftModifier) ? 10.0 : 1.0);
    SelectionOperations::nudgeSelection(*canvas, dx * step, dy * step, nudgeBurst);
    return true;
}

bool CanvasKeyHandler::keyRelease(QKeyEvent *event)
{
    if (!event->isAutoRepeat() && isHeld(event->key())) {
        // Maybe half of an auto-repeat pair: wait for its press.
        if (pendingRelease && pendingRelease->key() != event->key())
            flushPendingRelease();
        pendingRelease.reset(static_cast<QKeyEvent *>(event->clone()));
        pendingSince = now();
        releaseTimer.start(kReleaseGraceMs);
        return true;
    }
    if (!event->isAutoRepeat()) {
        lastReleaseKey = event->key();
        lastReleaseTime = event->timestamp();
        lastReleaseEndedBurst = event->key() == nudgeBurstKey;
    }
    return applyRelease(event);
}

bool CanvasKeyHandler::applyRelease(const QKeyEvent *event)
{
    const bool repeat = event->isAutoRepeat();
    if (event->key() == Qt::Key_Space && !repeat && spaceHeld()) {
        canvas->tools().navigate().setSpaceHeld(false);
        if (!panning())
            canvas->restoreToolCursor();
    }
    if (!repeat && event->key() == nudgeBurstKey)
        nudgeBurstKey = 0;

    const CanvasKey key = CanvasKeys::holdForRelease(event);
    if (key == CanvasKey::None || repeat)
        return false;
    bool wasHeld = false;
    bool wasConsumed = false;
    for (auto it = held.begin(); it != held.end();) {
        if (keyPart(*it) == event->key()) {
            wasHeld = true;
            wasConsumed = consumed.remove(*it) || wasConsumed;
            it = held.erase(it);
        } else {
            ++it;
        }
    }
    // The release of a key whose press this canvas never saw as a hold (it
    // went down while something else had the keyboard) ends nothing.
    if (wasHeld)
        dispatchRelease(key, wasConsumed);
    return true;
}

void CanvasKeyHandler::dispatchRelease(CanvasKey key, bool wasConsumed)
{
    switch (key) {
    case CanvasKey::PlayPause:
        if (!wasConsumed) {
            SelectionOperations::toggleSelectedAnimationsPlayback(*canvas);
            canvas->animations().afterPlayPauseKey();
        }
        return;
    case CanvasKey::SnapToGrid:
        snapToGridHeld = false;
        canvas->tools().select().forgetGridAnchor();
        return;
    case CanvasKey::Crop:
        // Letting the held key go applies the rectangle drawn meanwhile.
        if (canvas->interactionMode() == ImageCanvas::Crop)
            canvas->applyCrop();
        return;
    case CanvasKey::AdjustOpacity:
        // Letting the held key go keeps the fade as it is.
        if (canvas->interactionMode() == ImageCanvas::Opacity)
            canvas->commitOpacity();
        return;
    default:
        return;
    }
}

void CanvasKeyHandler::noteHandPan()
{
    for (const int combo : std::as_const(held)) {
        if (keyPart(combo) == Qt::Key_Space)
            consumed.insert(combo);
    }
}

void CanvasKeyHandler::focusOut()
{
    // A release already here still counts; those to come go elsewhere.
    flushPendingRelease();
    clearHolds();
}

void CanvasKeyHandler::clearHolds()
{
    releaseTimer.stop();
    pendingRelease.reset();
    if (spaceHeld() && !panning())
        canvas->restoreToolCursor();
    canvas->tools().navigate().setSpaceHeld(false);
    held.clear();
    consumed.clear();
    if (snapToGridHeld) {
        snapToGridHeld = false;
        canvas->tools().select().forgetGridAnchor();
    }
    nudgeBurstKey = 0;
    lastReleaseKey = 0;
}
