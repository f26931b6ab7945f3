// Making new pictures from pictures on the board: separating one picture into
// its parts (by hand, or automatically after pasting a picture with
// transparency) and merging several items into one new picture above them.
// Each records at most one undo step through the canvas's undo gate.
#pragma once

#include "edit/imageseparator.h"
#include "render/rhirenderer.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <vector>

class ImageCanvas;
class MovableImageItem;

namespace SeparateMergeOperations {

inline constexpr int kSplitNoticeMs = 4000;

// Pictures of more pixels than this are labelled on the GPU when it can.
inline constexpr long long kGpuPixelThreshold = 4194304;
// A pasted picture that falls into more parts than this stays whole.
inline constexpr int kSmartSplitMaxParts = 32;

// Replaces the picture by its parts; false when it stays as it was. Smart
// mode (after a paste) ignores faint pixels and small specks, keeps
// overlapping parts together as whole rectangles and gives up on more than
// 32 parts; plain mode falls back to clearing a plain background colour.
bool splitImageItem(ImageCanvas &canvas, MovableImageItem *item, bool smart);

// Separates the one selected still picture on a worker thread (see
// SeparationRun); nothing for other selections.
void separateSelectedImages(ImageCanvas &canvas);

// The steps of a split, so that the work between the first and the last can
// run on another thread.
// The picture as the board shows it: RGBA8888, mirrored by the item's flips.
QImage shownPixels(const QImage &display, bool flipH, bool flipV);
// What a labelling gives, decided on the rectangles and the pixel bytes
// they need (at most maxBytes) before any pixel is copied. Any thread.
struct FoundParts
{
    enum Outcome { Split, Whole, TooManyParts, OverMemoryLimit, OutOfMemory, Cancelled };
    Outcome outcome = Whole;
    int count = 0; // the parts found (after merging, in smart mode)
    std::vector<ImageSeparator::SeparatedImage> parts;
    // Each part's chain of levels, in the order of parts, when made with
    // them (see makeLevels); empty otherwise, and the board makes them.
    std::vector<std::vector<QImage>> levels;
    // Each part's thumbnail for the view's atlas, made with its levels.
    std::vector<std::shared_ptr<RhiRenderer::PreparedThumb>> thumbnails;
    // Those thumbnails written into an atlas page of their own, when asked for.
    std::shared_ptr<RhiRenderer::PackedPage> page;
    // The separated picture's own atlas thumbnail, when made with the parts'
    // (see SeparationRun): the undo step keeps it for the picture's return.
    std::shared_ptr<RhiRenderer::PreparedThumb> sourceThumbnail;
};
FoundParts cutParts(const ImageSeparator::Labelling &labelling, bool smart, qint64 maxBytes,
                    const ImageSeparator::CancelFlag *cancel = nullptr);
// Makes the chain of levels and the atlas thumbnail of every part of a
// split, on the threads of the global pool while the caller waits, so that
// the parts arrive on the board with what the view draws them from: made
// when they arrive, the thumbnails of a few hundred parts kept the frame
// that shows them waiting for longer than a frame may take. Any thread;
// stops early on a cancel. With a page side limit, the thumbnails are also
// written into a page of the view's atlas of at most that side (see
// RhiViewport::packedAtlasPageSideLimit), whose memory, when made present
// while a frame waits, cost that frame the most on a busy machine.
void makeLevels(FoundParts &found, const ImageSeparator::CancelFlag *cancel = nullptr, int pageSideLimit = 0);
// Replaces the item by the parts as one undo step, or says why it stays
// whole; false when nothing changed.
bool placeParts(ImageCanvas &canvas, MovableImageItem *item, QSize imageSize, bool smart, FoundParts found);

// Renders the selected board items into one new picture placed above the
// topmost of them; they stay on the board.
void mergeSelectedItems(ImageCanvas &canvas);

} // namespace SeparateMergeOperations
