/*
 * Ties the control bar and the frame strips to the current selection of animated items. A
 * selection change leads to updateGifControls(), which shows the bar or hides it and closes strips
 * that no longer match; scrolling, scene changes and a viewport resize lead to reposition().
 * Whether the strips are open is not stored here: it is read from the strips' bound items, while
 * the bar's own filmstrip state has to be set alongside. Actions from the bar come in as signals
 * and reach the selected items, mostly followed by a refresh of the play/pause icon.
 */
#include "canvas/animationglue.h"

#include "canvas/filmstripbar.h"
#include "canvas/gifcontrols.h"
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/selectionoperations.h"
#include "edit/extractgifframescommand.h"
#include "items/animatedimageitem.h"
#include "items/animationclock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsScene>
#include <QScrollBar>
#include <QSet>
#include <QUndoCommand>

#include <algorithm>

namespace {
constexpr int kExtractNoticeMs = 5000;
}

AnimationGlue::AnimationGlue(ImageCanvas &owner)
    : QObject(&owner)
    , canvas(owner)
{
    gifControls = new GifControls(canvas.viewport());
    connect(gifControls, &GifControls::stepRequested, this, &AnimationGlue::stepSelectedAnimations);
    connect(gifControls, &GifControls::playPauseRequested, this, &AnimationGlue::toggleSelectedAnimationsPlayback);
    connect(gifControls, &GifControls::filmstripRequested, this, &AnimationGlue::toggleFilmstrip);
    connect(gifControls, &GifControls::extractRequested, this, &AnimationGlue::extractGifFrames);
    connect(canvas.scene(), &QGraphicsScene::selectionChanged, this, &AnimationGlue::updateGifControls);
    // Both the strips and the bar keep raw item pointers, so they must hear of an item leaving
    // before it is gone.
    connect(&canvas.sceneRegistry(), &SceneRegistry::itemLeaving, this, &AnimationGlue::itemLeaving);
    // The bars follow their items through pans, zooms and moves.
    connect(canvas.horizontalScrollBar(), &QScrollBar::valueChanged, this, &AnimationGlue::reposition);
    connect(canvas.verticalScrollBar(), &QScrollBar::valueChanged, this, &AnimationGlue::reposition);
    connect(canvas.scene(), &QGraphicsScene::changed, this, &AnimationGlue::reposition);
    canvas.viewport()->installEventFilter(this);
}

// The viewport already has its new size when the resize event arrives, so repositioning at once is
// correct. Returning false lets the viewport handle the event itself.
bool AnimationGlue::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == canvas.viewport())
        reposition();
    return false;
}

AnimationGlue::~AnimationGlue() = default;

// The scene gives selected items in no particular order, so a caller that needs an order has to
// sort, as toggleFilmstrip() does.
QList<AnimatedImageItem *> AnimationGlue::selectedAnimations() const
{
    QList<AnimatedImageItem *> out;
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *animation = qgraphicsitem_cast<AnimatedImageItem *>(item))
            out << animation;
    }
    return out;
}

// Equal counts prove that nothing else is selected: three selected items with two animations among
// them give false.
bool AnimationGlue::canExtractGifFrames() const
{
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    return !selected.isEmpty() && selectedAnimations().size() == selected.size();
}

bool AnimationGlue::canSyncAnimations() const
{
    return selectedAnimations().size() > 1;
}

void AnimationGlue::toggleSelectedAnimationsPlayback()
{
    SelectionOperations::toggleSelectedAnimationsPlayback(canvas);
}

// Any direction that is not negative steps forward, 0 included.
void AnimationGlue::stepSelectedAnimations(int direction)
{
    for (AnimatedImageItem *animation : selectedAnimations()) {
        if (direction < 0)
            animation->previousFrame();
        else
            animation->nextFrame();
    }
    gifControls->syncPlayPauseIcon();
}

void AnimationGlue::syncSelectedAnimations()
{
    if (canvas.readOnlyBlocked())
        return;
    const QList<AnimatedImageItem *> animations = selectedAnimations();
    if (animations.size() < 2) {
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "Select two or more animations to sync their playback."),
            kExtractNoticeMs);
        return;
    }
    const auto playing = std::count_if(animations.cbegin(), animations.cend(),
                                       [](const AnimatedImageItem *item) { return item->isPlaying(); });
    // A strict majority is needed to play: with 2 of 3 playing, 4 > 3 starts them all, while with
    // 2 of 4, 4 > 4 is false and all pause.
    const bool play = 2 * playing > animations.size();
    // One origin taken once, so every one shows phase 0 at the same moment.
    const qint64 origin = AnimationClock::instance()->nowMs();
    for (AnimatedImageItem *animation : animations) {
        if (play)
            animation->play();
        else
            animation->pause();
        // Set after play() or pause(), so that the shared origin is the last word on the phase.
        animation->setPlaybackOrigin(origin);
    }
    gifControls->syncPlayPauseIcon();
}

// Every refusal comes before importStarted(), so that signal is always paired with
// importFinished() below.
void AnimationGlue::extractGifFrames()
{
    if (canvas.readOnlyBlocked())
        return;
    if (!canExtractGifFrames()) {
        canvas.showToolHint(
            QCoreApplication::translate("ImageCanvas", "Select only animations to lay out their frames as pictures."),
            kExtractNoticeMs);
        return;
    }
    const QList<AnimatedImageItem *> animations = selectedAnimations();
    // All animations are checked before any command is built: one that is too large refuses the
    // whole extraction instead of leaving it half done.
    for (const AnimatedImageItem *animation : animations) {
        if (!ExtractGifFramesCommand::fitsBudget(animation)) {
            canvas.showToolHint(QCoreApplication::translate("ImageCanvas",
                                                            "The frames are too large to extract at this size: "
                                                            "together they need more memory than a picture may take."),
                                kExtractNoticeMs);
            return;
        }
    }
    // The extraction keeps the window painting while it holds plain item
    // pointers: the window refuses edits and file commands meanwhile.
    emit canvas.importStarted();
    if (animations.size() == 1) {
        canvas.pushUndo(new ExtractGifFramesCommand(&canvas, animations.front()));
    } else {
        // Commands created with a parent belong to it, and undo and redo run them together, so
        // several animations make a single undo step.
        auto *parent = new QUndoCommand(
            QCoreApplication::translate("QObject", "Extract frames from %1 animations").arg(animations.size()));
        for (AnimatedImageItem *animation : animations)
            new ExtractGifFramesCommand(&canvas, animation, parent);
        canvas.pushUndo(parent);
    }
    emit canvas.importFinished();
}

// Works on the items the bar holds, not on the selection directly. A second call while strips are
// open closes them.
void AnimationGlue::toggleFilmstrip()
{
    QList<AnimatedImageItem *> items = gifControls->items();
    if (items.isEmpty())
        return;
    if (isFilmstripActive()) {
        exitFilmstrip();
        return;
    }
    // Orders the strips by the items' centres from left to right, and from top to bottom where x
    // is equal: centres (300,10), (100,50), (100,20) become (100,20), (100,50), (300,10).
    std::stable_sort(items.begin(), items.end(), [](const AnimatedImageItem *a, const AnimatedImageItem *b) {
        const QPointF ca = a->sceneBoundingRect().center();
        const QPointF cb = b->sceneBoundingRect().center();
        return ca.x() != cb.x() ? ca.x() < cb.x() : ca.y() < cb.y();
    });
    for (AnimatedImageItem *item : std::as_const(items))
        item->pause();
    gifControls->syncPlayPauseIcon();
    gifControls->setFilmstripActive(true);
    // No strip is bound at this point, so strips left over from an earlier, larger selection stay
    // unbound and are skipped below.
    for (int i = 0; i < items.size(); ++i)
        filmstripAt(i)->showForItem(items.at(i));
    updateFilmstripPosition();
    // Scrolling comes after the placing, so that each strip scrolls within the geometry it was
    // given.
    for (FilmstripBar *strip : std::as_const(filmstrips)) {
        if (strip->boundItem())
            strip->scrollToCurrent();
    }
}

void AnimationGlue::exitFilmstrip()
{
    if (!isFilmstripActive())
        return;
    for (FilmstripBar *strip : std::as_const(filmstrips))
        strip->hideStrip();
    // The bar does not learn of the closed strips by itself, so its state is reset here.
    gifControls->setFilmstripActive(false);
}

bool AnimationGlue::isFilmstripActive() const
{
    return std::any_of(filmstrips.cbegin(), filmstrips.cend(),
                       [](const FilmstripBar *strip) { return strip->boundItem() != nullptr; });
}

// Creates strips up to the index and keeps them for reuse, so the list only grows: index 2 with
// one strip present adds two. The index must not be negative.
FilmstripBar *AnimationGlue::filmstripAt(int index)
{
    while (filmstrips.size() <= index) {
        auto *strip = new FilmstripBar(canvas.viewport());
        connect(strip, &FilmstripBar::frameClicked, this,
                [this, strip](int frame) { onFilmstripFrameClicked(strip, frame); });
        filmstrips << strip;
    }
    return filmstrips.at(index);
}

void AnimationGlue::onFilmstripFrameClicked(FilmstripBar *strip, int index)
{
    AnimatedImageItem *item = strip->boundItem();
    if (!item)
        return;
    // Paused before the frame is set, so that playback does not move on from the frame just
    // chosen.
    item->pause();
    item->setCurrentFrame(index);
    gifControls->syncPlayPauseIcon();
}

void AnimationGlue::updateGifControls()
{
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    const QList<AnimatedImageItem *> animations = selectedAnimations();
    if (animations.isEmpty() || animations.size() != selected.size()) {
        gifControls->hideControls();
        exitFilmstrip();
        return;
    }
    if (isFilmstripActive()) {
        QSet<const AnimatedImageItem *> bound;
        for (const FilmstripBar *strip : std::as_const(filmstrips)) {
            if (strip->boundItem())
                bound.insert(strip->boundItem());
        }
        // Compared as sets, because the strips are sorted by position and the selection is not.
        // Any difference closes all strips: with strips for two animations, adding a third to the
        // selection closes both.
        const QSet<const AnimatedImageItem *> wanted(animations.cbegin(), animations.cend());
        if (bound != wanted)
            exitFilmstrip();
    }
    // Asked again, since the strips may just have been closed, and handed to the bar after it has
    // taken its new items.
    const bool stripsOpen = isFilmstripActive();
    gifControls->showForItems(animations);
    gifControls->setFilmstripActive(stripsOpen);
    reposition();
}

// Runs on every scroll step and scene change, so it returns at once while the bar is hidden. The
// bar is placed first because the strips hang below its geometry.
void AnimationGlue::reposition()
{
    if (!gifControls->isVisible())
        return;
    gifControls->updatePosition(canvas.viewportTransform(), canvas.viewport()->size());
    updateFilmstripPosition();
}

void AnimationGlue::updateFilmstripPosition()
{
    // Each bound strip goes below the one before it, the first below the bar; unbound strips take
    // no room.
    QRect previous = gifControls->geometry();
    for (FilmstripBar *strip : std::as_const(filmstrips)) {
        if (!strip->boundItem())
            continue;
        strip->placeBelow(previous, canvas.viewport()->size());
        previous = strip->geometry();
    }
}

// The result tells the caller whether the key was used: false means that the bar holds no items
// and nothing was stepped.
bool AnimationGlue::stepByKey(int direction)
{
    if (gifControls->items().isEmpty())
        return false;
    stepSelectedAnimations(direction);
    if (direction < 0)
        gifControls->flashPrev();
    else
        gifControls->flashNext();
    return true;
}

// Changes no playback itself. It runs after the toggle, so the icon shows the new state before it
// flashes.
void AnimationGlue::afterPlayPauseKey()
{
    if (gifControls->items().isEmpty())
        return;
    gifControls->syncPlayPauseIcon();
    gifControls->flashPlayPause();
}

// Uses the item only as an address to compare. Other strips stay open: the bar's filmstrip state
// is cleared only when the last bound strip has gone, so this check has to follow the loop.
void AnimationGlue::itemLeaving(const QGraphicsItem *item)
{
    for (FilmstripBar *strip : std::as_const(filmstrips)) {
        if (strip->boundItem() == item)
            strip->hideStrip();
    }
    if (!isFilmstripActive())
        gifControls->setFilmstripActive(false);
    gifControls->forgetItem(item);
}
