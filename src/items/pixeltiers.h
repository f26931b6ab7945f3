// A picture's pixels in tiers: full size, the mip chain, the encoded source
// bytes, and the cold state the source cache drives. Only items with pixels
// own one (MovableImageItem allocates it in its picture constructors); items
// drawn from vectors have none.
//
// The fields are public because several subsystems share them (saving, the
// source cache, the GPU view, the canvas). Code that changes pixels or the
// cold tier must go through the operations here or on MovableImageItem, which
// keep these invariants:
// - displayImage is null or RGBA8888 of exactly sourceSize;
// - the kept bytes reproduce the pixels exactly when cachedDataVersion equals
//   the item's contentVersion and the bytes are non-empty;
// - cold implies 1 <= coldLevels < mipChain.size(), levels below coldLevels and
//   displayImage null and level coldLevels present; not cold implies coldLevels 0;
// - a cold picture's levels after coldLevels are present up to some level and
//   null after it (its tail, dropped while a thumbnail elsewhere holds those
//   pixels); a picture that is not cold has no dropped tail.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

// What a picture shows while its own levels are made elsewhere: a reduced
// level, and the levels below it as a chain makes them (each from the one
// before), so that the view need not make those here either. Empty when
// there is none; a single level is a stand-in without the levels below.
struct StandInLevels
{
    StandInLevels() = default;
    explicit StandInLevels(QImage level);
    explicit StandInLevels(std::vector<QImage> chain);

    bool isNull() const { return levels.empty() || levels.front().isNull(); }
    // The stand-in itself; a null image when there is none.
    const QImage &front() const;
    QSize size() const { return front().size(); }
    qint64 sizeInBytes() const;

    std::vector<QImage> levels;
};

struct PixelTiers
{
    // What an item without pixels answers: no image, no chain, no bytes.
    static const PixelTiers &none();

    // The longer side of the single level shown while a picture's full
    // levels are built elsewhere.
    static constexpr int proxySide = 2048;
    // Pictures of more pixels than this (or longer than a texture may be)
    // never have their levels made on the GUI thread: they come with the
    // decode, or from the board's background build, and a stand-in (or a
    // placeholder) is shown meanwhile. Making the levels of one this large
    // takes a few milliseconds when it is opaque and tens of them when it is
    // translucent, which the frame that first needs them can afford.
    static constexpr qint64 levelsAtOnceMaxPixels = qint64(2048) * 2048;
    static bool levelsMadeElsewhere(QSize size);

    // Whether a level query makes the missing chain on the calling thread.
    // Not while a background build makes the levels of a picture whose
    // levels are never made on the GUI thread; a smaller picture's, whose
    // build is on its way too (the view waits for it, showing a placeholder),
    // are made for a caller that needs them now.
    bool makesLevelsHere() const;
    // Builds the chain here, on the calling thread, timing it.
    void buildMipChain();
    // A single downscaled level while the full chain is built elsewhere:
    // the stand-in offered for exactly these pixels when there is one, else
    // the pixels reduced here, unless they are more than a picture whose
    // levels are made here has: then the chain is left empty (the view shows
    // a placeholder until the levels arrive).
    void installProxyMip();
    // Offers a stand-in for pixels about to be installed that was made more
    // cheaply than reducing them (a crop cuts it from the levels the picture
    // already had, a decode makes it on its worker). Only the next proxy for
    // those very pixels takes it; any chain installed or built meanwhile
    // drops it.
    void offerProxy(const QImage &forPixels, StandInLevels proxy);
    void setMipChain(std::vector<QImage> &&chain);
    // Whether the chain is a stand-in: a single level smaller than the picture.
    bool showsStandIn() const;
    bool dropToCold(int levels);
    bool trimColdLevels(int levels);
    void installRehydrated(const QImage &full, const std::vector<QImage> &levels);

    // A cold picture whose small levels a thumbnail elsewhere holds (see
    // tailHeldUpToSide) lets go of its levels coarser than its floor that
    // are at most that long. False when none went.
    bool dropTail();
    // Whether a cold picture's tail is dropped.
    bool tailDropped() const;
    // The chain with a dropped tail made again from the last level kept, as
    // the chain first made those levels (each from the one before with the
    // same scaling), without keeping it; the chain itself otherwise.
    std::vector<QImage> withTail() const;
    // Makes a dropped tail again and keeps it.
    void restoreTail();
    // Keeps the tail of a chain that withTail made (on any thread) while
    // the tail was dropped.
    void installTail(std::vector<QImage> &&chain);

    std::vector<QImage> mipChain;
    QImage displayImage;
    QSize sourceSize;
    QImage::Format originalFormat = QImage::Format_Invalid;
    qint32 cachedDataVersion = -1;
    bool sourceVerified = false;
    bool cold = false;
    qint32 coldLevels = 0;
    QByteArray cachedImageData;
    QString cachedImageFormat;
    bool exifOrientation = false;
    StandInLevels offeredProxy;
    qint64 offeredProxyKey = 0;
    // The levels below a stand-in the chain shows, as they came with it.
    std::vector<QImage> standInBelow;
    // A background build of these pixels' levels is on its way: the view
    // does not ask for them meanwhile, and for a picture whose levels are
    // made elsewhere neither does anything else (see makesLevelsHere). Set
    // by the board that started the build; cleared when a chain is installed
    // or the pixels change.
    bool levelsBuilding = false;
    // The GPU view's thumbnail of the picture holds its own reductions of
    // the picture's levels at most this long; a cold picture need not keep
    // them (0: no thumbnail holds them). Set and cleared by the view.
    qint32 tailHeldUpToSide = 0;
};
