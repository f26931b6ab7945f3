/*
 * Turns the frames of an animation into separate pictures and keeps them as one undo step. The
 * constructor takes all it needs from the animation, the first redo runs extract, and later undo
 * and redo calls only take the created pictures off the board or put them back. Because extract
 * runs the event loop between frames, an input guard is in place while it works. The detached flag
 * settles ownership: while it is set, the pictures are off the board and the destructor deletes
 * them.
 */
#include "edit/extractgifframescommand.h"

#include "board/progressoverlay.h"
#include "edit/boardhost.h"
#include "imaging/rambudget.h"
#include "items/animatedimageitem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kOverlayDelayMs = 100;
constexpr int kReadyWaitMs = 10000;

// Swallows the user's input while the extraction re-enters the event loop,
// so no other edit starts in the middle; Escape asks to stop.
class ExtractionInputGuard final : public QObject
{
public:
    // A filter on the application object sees events before the objects they are meant for, so one
    // filter covers every window. The destructor takes it out again on each way out of extract.
    ExtractionInputGuard() { QCoreApplication::instance()->installEventFilter(this); }
    ~ExtractionInputGuard() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool cancelRequested() const { return cancel; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            // Escape is noted and swallowed like the other keys; extract reads the request after
            // its next round of events.
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                cancel = true;
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TabletMove:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            // Paint and timer events are among those let through, which lets the progress overlay
            // redraw.
            return false;
        }
    }

private:
    bool cancel = false;
};

int roundedSide(double value)
{
    // A side of 3 at scale 0.1 gives 0.3, which rounds to 0 and is raised to 1; scaling an image
    // to an empty size would give a null image.
    return std::max(1, int(std::lround(value)));
}

} // namespace

ExtractGifFramesCommand::ExtractGifFramesCommand(BoardHost *board, AnimatedImageItem *animation, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , board(board)
    , frames(animation->frameImages())
    , sourceSize(animation->tiers().sourceSize)
    , currentIndex(animation->currentFrameIndex())
    , sourcePath(animation->sourcePath)
{
    // Where the animation is shown on the board, also inside a group: the
    // pictures go to the top level of the scene.
    const QTransform toScene = animation->sceneTransform();
    position = animation->scenePos();
    // The first matrix row is where a unit step along x ends up: its length is the scale and its
    // angle the rotation. With m11 = 0 and m12 = 2 the scale is 2 and the rotation 90 degrees.
    scale = std::hypot(toScene.m11(), toScene.m12());
    rotation = std::atan2(toScene.m12(), toScene.m11()) * 180.0 / M_PI;
    // Rounding noise in the matrix would otherwise leave a tiny rotation on pictures that are
    // meant to be upright.
    if (std::abs(rotation) < 1e-9)
        rotation = 0.0;
    setText(QCoreApplication::translate("QObject", "Extract %1 GIF frames").arg(frames.size()));
}

ExtractGifFramesCommand::~ExtractGifFramesCommand()
{
    if (!detached)
        return;
    for (MovableImageItem *item : created)
        delete item;
}

QSize ExtractGifFramesCommand::pictureSize(QSize source, double scale)
{
    return {roundedSide(source.width() * scale), roundedSide(source.height() * scale)};
}

bool ExtractGifFramesCommand::fitsBudget(const AnimatedImageItem *animation)
{
    const QTransform toScene = animation->sceneTransform();
    const double shown = std::hypot(toScene.m11(), toScene.m12());
    // Uses the same size calculation as extract, so the check is made for the pictures that would
    // really be created.
    return imageWithinRamBudget(pictureSize(animation->tiers().sourceSize, shown),
                                int(animation->frameImages().size()));
}

void ExtractGifFramesCommand::redo()
{
    if (pending) {
        pending = false;
        extract();
        return;
    }
    // A cancelled run has already taken its pictures off the board, so neither redo nor undo may
    // touch them again.
    if (cancelled)
        return;
    QGraphicsScene *scene = board->boardScene();
    scene->clearSelection();
    for (MovableImageItem *item : created) {
        board->addItemToScene(item);
        item->setSelected(true);
    }
    detached = false;
    board->scheduleAtlasRebuild();
}

void ExtractGifFramesCommand::undo()
{
    if (cancelled)
        return;
    for (MovableImageItem *item : created)
        board->removeItemFromScene(item);
    detached = true;
    board->scheduleAtlasRebuild();
}

void ExtractGifFramesCommand::extract()
{
    const int n = int(frames.size());
    const QSize size = pictureSize(sourceSize, scale);
    const double sw = size.width();
    const double dx = sw + 10;
    const double y = position.y() + sourceSize.height() * scale + 20;
    // Lines the current frame's picture up with the animation. At x = 0, width 100, scale 1 and
    // current index 2, dx is 110 and x0 is 50 - (220 + 50) = -220, which puts picture 2 back at 0.
    const double x0 = position.x() + sourceSize.width() * scale / 2 - (currentIndex * dx + sw / 2);
    created.reserve(size_t(n));
    board->boardScene()->clearSelection();
    // The frames are new items: they go on top of the board, as every new
    // item does (a board opened from a file stacks its items 1, 2, ...).
    double topZ = 0.0;
    const QList<QGraphicsItem *> existing = board->boardScene()->items();
    for (const QGraphicsItem *other : existing) {
        if (qgraphicsitem_cast<const MovableImageItem *>(other))
            topZ = std::max(topZ, other->zValue());
    }

    ProgressOverlay *overlay = board->progressOverlay();
    bool showing = false;
    QElapsedTimer clock;
    clock.start();
    ExtractionInputGuard guard;
    const QFileInfo source(sourcePath);
    for (int i = 0; i < n; ++i) {
        const QImage picture = frames.at(i).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        auto *item = new MovableImageItem(picture);
        item->setPos(x0 + i * dx, y);
        item->setRotation(rotation);
        item->setZValue(topZ += 1.0);
        // Frame 3 of "dir/walk.gif" is named "dir/walk_3.gif".
        item->sourcePath = source.path() + QLatin1Char('/') + source.completeBaseName() + QLatin1Char('_')
                           + QString::number(i) + QLatin1Char('.') + source.suffix();
        board->addItemToScene(item);
        item->setSelected(true);
        created.push_back(item);
        if (overlay && showing) {
            overlay->updateLabeled(i + 1);
        } else if (overlay && clock.elapsed() >= kOverlayDelayMs) {
            // The total is one more than the number of frames, so the count stays a step short of
            // it while the canvas is being prepared.
            overlay->startLabeled(QCoreApplication::translate("QObject", "Extracting frames... (Esc to cancel)"),
                                  n + 1);
            overlay->updateLabeled(i + 1);
            showing = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Checked after the picture has joined the created list, so a cancelled run also removes
        // the one just made.
        if (guard.cancelRequested()) {
            cancelled = true;
            break;
        }
    }
    if (!cancelled) {
        board->scheduleAtlasRebuild();
        if (showing) {
            overlay->setLabel(QCoreApplication::translate("QObject", "Preparing canvas..."));
            overlay->updateLabeled(n);
        }
        board->waitForCanvasReady(kReadyWaitMs);
        if (showing)
            overlay->finishLabeled();
        return;
    }
    for (MovableImageItem *item : created)
        board->removeItemFromScene(item);
    // Set before the command is marked obsolete: when the undo stack deletes it, the destructor
    // then deletes the pictures too.
    detached = true;
    board->scheduleAtlasRebuild();
    if (showing)
        overlay->finishLabeled();
    setObsolete(true);
}

void ExtractGifFramesCommand::releasePayload()
{
    // Only extract reads the frame images, so they can go once it has run; undo and redo work on
    // the created pictures.
    frames.clear();
    markReleased();
}

qint64 ExtractGifFramesCommand::computeByteCost() const
{
    return heldBytes(frames);
}
