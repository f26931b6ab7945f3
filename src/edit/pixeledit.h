// What every undo step that replaces a picture's pixels does to the item
// around the pixels themselves: the pixel generation, the kept source bytes,
// the flips, the group bounds and the titles.
//
// An edit drops the picture's kept file bytes (a save must store the new
// pixels, not the old file) and gives the pixels a new generation. Its undo
// puts back the bytes with their format and the generation from before the
// edit, so a picture that looks as it was after undo also saves as it was:
// the original file, with its depth and metadata, not a re-encoded copy; and
// a save in between, which wrote the edited pixels, sees the picture as
// changed again.
#pragma once

#include "items/pixeltiers.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>

class AnimatedImageItem;
class BoardHost;
class MovableImageItem;

namespace PixelEdit {

// A picture's kept source as it was before an edit.
struct KeptSource
{
    QByteArray bytes; // empty when the item kept none that matched its pixels
    QString format;
    QImage::Format originalFormat = QImage::Format_Invalid;
    quint64 generation = 0;
    // When asked for: the picture's reduced level (with the levels below it)
    // that the undo shows while the levels of the pixels put back are built
    // (see standInOf).
    StandInLevels standIn;
};

enum class StandIn { Drop, Keep };

// An edit whose undo brings back large pixels through a background build of
// their levels (a crop) keeps their stand-in; the others need none.
KeptSource keptSourceOf(const MovableImageItem *item, StandIn standIn = StandIn::Drop);
qint64 byteCost(const KeptSource &source);

// A picture large enough that the board builds its levels in the background
// shows a single reduced level meanwhile. Made from the pixels, that level
// is a smooth scale of the whole picture, which takes longer than several
// frames; this is the finest level of at most that side the item holds
// now, with the levels below it, which cost nothing to keep and stand in as
// well. Null for a smaller picture, or one that holds no such level.
StandInLevels standInOf(const MovableImageItem *item);

// Offers the stand-in for the pixels about to be put on the item (nothing
// for a null one).
void offerStandIn(MovableImageItem *item, const QImage &pixels, const StandInLevels &standIn);

// The stand-ins of the two sides of a step that swaps a picture's pixels back
// and forth: each is taken from the picture's own levels while it shows
// those pixels, just before they are swapped out, and offered when they are
// put back, so that neither side's levels are made on the GUI thread.
class SwapStandIns
{
public:
    // The item is about to show `incoming`: keeps the stand-in of what it
    // shows now and offers the one kept for `incoming`.
    void swap(MovableImageItem *item, const QImage &incoming);
    qint64 sizeInBytes() const;
    void clear();

private:
    struct Kept
    {
        qint64 pixelsKey = 0;
        StandInLevels standIn;
    };
    Kept kept[2];
};

// The new pixels are on the item: they get a new generation and its kept
// bytes no longer describe them. A picture still cold keeps its bytes.
void markEdited(MovableImageItem *item);
// The item shows again the pixels it had before the edit: their bytes, if
// the step kept any, and their generation. Bytes the item holds that were
// not kept with the step describe other pixels and go.
void restoreSource(MovableImageItem *item, const KeptSource &source);

// Flips as item fields, each followed by a repaint.
void setFlips(MovableImageItem *item, bool flipH, bool flipV);

// After the item's size or place changed: its group's bounds and its titles.
void refreshSurroundings(MovableImageItem *item);

// A still picture's whole state: pixels, position, rotation, scale and
// flips; then the source is marked edited, or with `restore` put back as it
// was (its stand-in offered for the pixels); then the board reloads the
// pixels and the surroundings follow.
void applyStill(BoardHost *board, MovableImageItem *item, const QImage &image, QPointF pos, double rotation,
                double scale, bool flipH, bool flipV, const KeptSource *restore);

// An animation's whole state, the same way; empty raw bytes make the item
// encode its own frames when bytes are needed.
void applyAnimated(BoardHost *board, AnimatedImageItem *item, const QList<QImage> &frames, const QList<int> &delays,
                   const QByteArray &rawBytes, QPointF pos, double rotation, double scale, bool flipH, bool flipV,
                   const KeptSource *restore);

// One picture's pixels before and after a same-size edit (background
// removal, round corners), as the tools that compute them hand them over.
// The tool changes no item, so it can also record the kept source.
struct SwapResult
{
    MovableImageItem *item = nullptr;
    QImage before;
    QImage after;
    KeptSource beforeSource;
    // Filled by the step's undo and redo.
    SwapStandIns standIns;
};

// Pixels of the same size swapped (background removal, round corners): the
// pixels, the source, the GPU view (through the stand-ins when given).
void swapPixels(BoardHost *board, MovableImageItem *item, const QImage &image, const KeptSource *restore,
                SwapStandIns *standIns = nullptr);

} // namespace PixelEdit
