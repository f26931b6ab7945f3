/*
 * Clears the connected patch of similar colour around a clicked pixel in a set of selected
 * pictures. activate() gathers the targets, hitPixel() turns a scene point into a pixel and
 * seedFor() mirrors it for each item. flood() then marks the region in FloodBuffers, from which
 * other methods clear alpha, trace an outline or paint an overlay. handleClick() returns before
 * and after images and leaves applying them to its caller. previewTarget() works on a reduced
 * level and remembers in the same buffers what it painted last.
 */
#include "edit/bgremovecontroller.h"

#include "items/movableimageitem.h"
#include "settings/jumpslider.h"

#include <QDialog>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

const QString toleranceKey = QStringLiteral("bgRemoveTolerance");

// Per channel, whether a byte lies within the tolerance of the seed's.
struct ChannelMatch
{
    std::array<std::uint8_t, 256> r{};
    std::array<std::uint8_t, 256> g{};
    std::array<std::uint8_t, 256> b{};

    // The tables cost 256 rounds per fill and spare the arithmetic for each pixel. A seed value of
    // 250 with tolerance 10 accepts 240 to 255.
    ChannelMatch(int r0, int g0, int b0, int tolerance)
    {
        for (int v = 0; v < 256; ++v) {
            r[size_t(v)] = std::abs(v - r0) <= tolerance ? 1 : 0;
            g[size_t(v)] = std::abs(v - g0) <= tolerance ? 1 : 0;
            b[size_t(v)] = std::abs(v - b0) <= tolerance ? 1 : 0;
        }
    }

    // Each entry is 0 or 1, so a bitwise AND joins the three channels without branches. Alpha is
    // not compared: a transparent pixel joins the region if its colour bytes match.
    bool operator()(const uchar *pixel) const { return (r[pixel[0]] & g[pixel[1]] & b[pixel[2]]) != 0; }
};

// An image already in this format is returned sharing its pixels. The format fixes the byte order
// as R, G, B, A, which the byte access in the rest of the code relies on.
QImage asRgba(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

bool BgRemoveController::activate(QGraphicsScene *scene)
{
    if (isActive || !scene)
        return false;
    std::vector<MovableImageItem *> kept;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *candidate : selected) {
        // Only still pictures have pixels to clear: animations, texts,
        // tables, shapes and strokes are left alone.
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (item && item->isStillPicture() && !item->isTextItem())
            kept.push_back(item);
    }
    if (kept.empty())
        return false;
    // One displayed pixel is used for all targets, so their sizes must agree. A single mismatch
    // refuses the whole selection, and nothing has been stored by then.
    const QSizeF size = kept.front()->boundingRect().size();
    for (const MovableImageItem *item : kept) {
        if (item->boundingRect().size() != size)
            return false;
    }
    targetItems = std::move(kept);
    isActive = true;
    return true;
}

void BgRemoveController::deactivate()
{
    isActive = false;
    targetItems.clear();
}

// The targets are raw pointers, so an item has to be forgotten before a later click could use it
// after deletion. Only addresses are compared here. The tool stays active even when the list
// becomes empty.
void BgRemoveController::forgetItem(const QGraphicsItem *item)
{
    std::erase_if(targetItems, [item](const MovableImageItem *target) { return target == item; });
}

bool BgRemoveController::hitPixel(const QPointF &scenePos, QPoint *pixel) const
{
    // The first target under the point decides; the output pixel is written only on a hit.
    for (const MovableImageItem *item : targetItems) {
        const QPointF local = item->mapFromScene(scenePos);
        // Truncated toward zero, as a pixel index.
        const int lx = int(local.x());
        const int ly = int(local.y());
        const QSize size = item->tiers().sourceSize;
        if (lx >= 0 && ly >= 0 && lx < size.width() && ly < size.height()) {
            *pixel = QPoint(lx, ly);
            return true;
        }
    }
    return false;
}

QPoint BgRemoveController::seedFor(const MovableImageItem *item, QPoint displayed)
{
    // Mirrors the displayed position back into the stored pixels: with width 100, a horizontal
    // flip turns x 10 into 100 - 1 - 10 = 89.
    const QSize size = item->tiers().sourceSize;
    return {item->flippedH ? size.width() - 1 - displayed.x() : displayed.x(),
            item->flippedV ? size.height() - 1 - displayed.y() : displayed.y()};
}

std::vector<BgRemoveController::Result> BgRemoveController::handleClick(const QPointF &scenePos, int tolerance)
{
    std::vector<Result> results;
    QPoint displayed;
    if (!isActive || !hitPixel(scenePos, &displayed))
        return results;
    for (MovableImageItem *item : targetItems) {
        // A cold item's pixels have to be brought back before its display image is read below.
        if (item->tiers().cold)
            item->rehydrateNow();
        const QImage before = item->tiers().displayImage;
        // An item that still has no pixels is skipped, so there may be fewer results than targets.
        if (before.isNull())
            continue;
        const QPoint seed = seedFor(item, displayed);
        Result result;
        result.item = item;
        result.before = before;
        result.after = removeBackground(before, seed.x(), seed.y(), tolerance);
        result.beforeSource = PixelEdit::keptSourceOf(item, PixelEdit::StandIn::Keep);
        results.push_back(std::move(result));
    }
    return results;
}

void BgRemoveController::flood(const QImage &rgba, int x, int y, int tolerance, FloodBuffers &buffers, QRgb seedColor,
                               bool useSeedColor)
{
    const int w = rgba.width();
    const int h = rgba.height();
    const size_t count = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    // The mask is kept between fills. It is allocated and zeroed whole only when the size changes,
    // so repeated fills of one picture cost little more than their regions.
    if (buffers.width != w || buffers.height != h || buffers.mask.size() != count) {
        buffers.mask.assign(count, 0);
        buffers.width = w;
        buffers.height = h;
    } else if (!buffers.bounds.isNull()) {
        // Only the last region's box holds set bytes.
        for (int row = buffers.bounds.top(); row <= buffers.bounds.bottom(); ++row)
            std::memset(buffers.mask.data() + size_t(row) * size_t(w) + size_t(buffers.bounds.left()), 0,
                        size_t(buffers.bounds.width()));
    }
    // Reset before the early return below, so that a refused seed leaves null bounds, which
    // callers read as "no region", and not the box of the previous fill.
    buffers.bounds = QRect();
    buffers.pending.clear();
    // A null image has no width and also ends here. Any other format is refused because the pixels
    // are read as four bytes in fixed order.
    if (x < 0 || y < 0 || x >= w || y >= h || rgba.format() != QImage::Format_RGBA8888)
        return;

    tolerance = std::clamp(tolerance, 0, 255);
    const uchar *bits = rgba.constBits();
    const qsizetype stride = rgba.bytesPerLine();
    const uchar *seed = bits + qsizetype(y) * stride + qsizetype(x) * 4;
    // The caller may supply the colour to compare with; otherwise the seed pixel's own colour is
    // taken.
    ChannelMatch match = useSeedColor ? ChannelMatch(qRed(seedColor), qGreen(seedColor), qBlue(seedColor), tolerance)
                                      : ChannelMatch(seed[0], seed[1], seed[2], tolerance);
    // A seed colour from elsewhere (the full picture while a reduced level
    // is flooded) that this pixel does not match: the pixel's own colour.
    if (!match(seed))
        match = ChannelMatch(seed[0], seed[1], seed[2], tolerance);

    // Runs of a row are filled whole, and each run of matching pixels of the
    // rows above and below is queued once: the same 4-connected region as a
    // pixel-by-pixel fill, with far fewer queue entries.
    std::uint8_t *mask = buffers.mask.data();
    // A flat stack of coordinate pairs: x is pushed before y, so y comes off first.
    std::vector<std::uint32_t> &pending = buffers.pending;
    int minX = x, maxX = x, minY = y, maxY = y;
    pending.push_back(std::uint32_t(x));
    pending.push_back(std::uint32_t(y));
    while (!pending.empty()) {
        const int py = int(pending.back());
        pending.pop_back();
        const int px = int(pending.back());
        pending.pop_back();
        std::uint8_t *maskRow = mask + size_t(py) * size_t(w);
        // The pixel may have been filled as part of another run after it was queued.
        if (maskRow[px])
            continue;
        const uchar *row = bits + qsizetype(py) * stride;
        // Widens the run both ways from the queued pixel until the edge of the picture, a pixel
        // already filled or one that does not match.
        int left = px;
        while (left > 0 && !maskRow[left - 1] && match(row + qsizetype(left - 1) * 4))
            --left;
        int right = px;
        while (right < w - 1 && !maskRow[right + 1] && match(row + qsizetype(right + 1) * 4))
            ++right;
        std::memset(maskRow + left, 1, size_t(right - left + 1));
        minX = std::min(minX, left);
        maxX = std::max(maxX, right);
        minY = std::min(minY, py);
        maxY = std::max(maxY, py);
        // Only the columns of this run are scanned in the neighbouring rows, since diagonal
        // contact does not connect. A run that reaches further out is widened when it is taken off
        // the stack.
        for (const int ny : {py - 1, py + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            const uchar *nextRow = bits + qsizetype(ny) * stride;
            const std::uint8_t *nextMask = mask + size_t(ny) * size_t(w);
            bool inRun = false;
            for (int i = left; i <= right; ++i) {
                const bool open = !nextMask[i] && match(nextRow + qsizetype(i) * 4);
                // With columns 3, 4 and 6 open, only 3 and 6 are queued, one for each run.
                if (open && !inRun) {
                    pending.push_back(std::uint32_t(i));
                    pending.push_back(std::uint32_t(ny));
                }
                inRun = open;
            }
        }
    }
    // Both corners are inclusive. The seed always matches by this point, so the box holds at least
    // one pixel.
    buffers.bounds = QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

// Traces the border between pixels inside and outside the region, holes included. The factors sx
// and sy scale mask pixels to the caller's coordinates.
std::vector<QLineF> BgRemoveController::outlineOf(const FloodBuffers &buffers, double sx, double sy)
{
    std::vector<QLineF> lines;
    const QRect box = buffers.bounds;
    if (box.isNull())
        return lines;
    // The region's box with a border of one empty pixel all round, so that
    // the scans below compare neighbours without checking the edges.
    const int bw = box.width();
    const int bh = box.height();
    const size_t pw = size_t(bw) + 2;
    std::vector<std::uint8_t> padded(pw * (size_t(bh) + 2), 0);
    for (int r = 0; r < bh; ++r)
        std::memcpy(padded.data() + size_t(r + 1) * pw + 1,
                    buffers.mask.data() + size_t(box.top() + r) * size_t(buffers.width) + size_t(box.left()),
                    size_t(bw));

    // Horizontal edges lie on the line between rows y - 1 and y wherever
    // exactly one of the two pixels is in the region; runs merge.
    for (int r = 0; r <= bh; ++r) {
        // The extra 1 skips the border column, so index c is column c of the box. For r = 0 the
        // upper row is the empty border.
        const std::uint8_t *above = padded.data() + size_t(r) * pw + 1;
        const std::uint8_t *below = above + pw;
        const double y = (box.top() + r) * sy;
        int start = -1;
        // The additional step at c == bw closes a run that reaches the right side. A lone pixel at
        // (5, 3) gives the top edge from (5, 3) to (6, 3) at scale 1.
        for (int c = 0; c <= bw; ++c) {
            const bool edge = c < bw && above[c] != below[c];
            if (edge && start < 0) {
                start = c;
            } else if (!edge && start >= 0) {
                lines.emplace_back((box.left() + start) * sx, y, (box.left() + c) * sx, y);
                start = -1;
            }
        }
    }

    // Vertical edges, found row by row and kept open per column line.
    struct Run
    {
        int x;
        int y0;
        int y1;
    };
    std::vector<Run> runs;
    // A box of bw pixels has bw + 1 vertical lines, counting both outer sides.
    const int columns = bw + 1;
    // Holds, for each column line, the row where its open run began. Rows are never negative, so
    // -1 can mean that none is open.
    std::vector<int> openFrom(size_t(columns), -1);
    for (int r = 0; r <= bh; ++r) {
        const std::uint8_t *row = padded.data() + size_t(r + 1) * pw;
        const int y = box.top() + r;
        for (int c = 0; c < columns; ++c) {
            // In the padded row, c and c + 1 are the pixels to the left and right of line c. The
            // round at r == bh finds no edges and so closes the runs still open.
            const bool edge = r < bh && row[c] != row[c + 1];
            int &from = openFrom[size_t(c)];
            if (edge && from < 0) {
                from = y;
            } else if (!edge && from >= 0) {
                runs.push_back({box.left() + c, from, y});
                from = -1;
            }
        }
    }
    // Runs are collected in the order they close; sorting puts them in order by column and then
    // from top to bottom.
    std::sort(runs.begin(), runs.end(),
              [](const Run &a, const Run &b) { return a.x != b.x ? a.x < b.x : a.y0 < b.y0; });
    lines.reserve(lines.size() + runs.size());
    for (const Run &run : runs)
        lines.emplace_back(run.x * sx, run.y0 * sy, run.x * sx, run.y1 * sy);
    return lines;
}

std::vector<bool> BgRemoveController::floodFillMask(const QImage &image, int x, int y, int tolerance)
{
    const QImage rgba = asRgba(image);
    FloodBuffers buffers;
    flood(rgba, x, y, tolerance, buffers);
    // Sized for the whole picture even if nothing was filled, so a caller can index it by row *
    // width + column.
    std::vector<bool> mask(buffers.mask.size(), false);
    if (buffers.bounds.isNull())
        return mask;
    for (int row = buffers.bounds.top(); row <= buffers.bounds.bottom(); ++row) {
        for (int col = buffers.bounds.left(); col <= buffers.bounds.right(); ++col) {
            const size_t i = size_t(row) * size_t(buffers.width) + size_t(col);
            mask[i] = buffers.mask[i] != 0;
        }
    }
    return mask;
}

QImage BgRemoveController::removeBackground(const QImage &image, int x, int y, int tolerance)
{
    QImage out = asRgba(image);
    if (out.isNull())
        return out;
    FloodBuffers buffers;
    flood(out, x, y, tolerance, buffers);
    // QImage detaches here if the pixels are shared, so the caller's image stays unchanged. The
    // fill before it only reads.
    uchar *bits = out.bits(); // the one copy of the pixels
    if (buffers.bounds.isNull())
        return out;
    const qsizetype stride = out.bytesPerLine();
    for (int row = buffers.bounds.top(); row <= buffers.bounds.bottom(); ++row) {
        uchar *line = bits + qsizetype(row) * stride;
        const std::uint8_t *maskRow = buffers.mask.data() + size_t(row) * size_t(buffers.width);
        for (int col = buffers.bounds.left(); col <= buffers.bounds.right(); ++col) {
            // The fourth byte is alpha. The colour bytes stay, so the cleared pixels keep their
            // colour under full transparency.
            if (maskRow[col])
                line[qsizetype(col) * 4 + 3] = 0;
        }
    }
    return out;
}

BgRemoveController::FloodPreview BgRemoveController::computeFloodPreview(const QImage &image, int x, int y,
                                                                         int tolerance, const QColor &color)
{
    FloodPreview preview;
    // The overlay starts as the whole picture and is tinted in place, unlike previewTarget(),
    // whose overlay is transparent outside the region.
    preview.overlay = asRgba(image);
    FloodBuffers buffers;
    flood(preview.overlay, x, y, tolerance, buffers);
    if (buffers.bounds.isNull())
        return preview;
    preview.outline = outlineOf(buffers);
    uchar *bits = preview.overlay.bits();
    const qsizetype stride = preview.overlay.bytesPerLine();
    // Written as opaque whatever the alpha of the given colour.
    const uchar tint[4] = {uchar(color.red()), uchar(color.green()), uchar(color.blue()), 255};
    for (int row = buffers.bounds.top(); row <= buffers.bounds.bottom(); ++row) {
        for (int col = buffers.bounds.left(); col <= buffers.bounds.right(); ++col) {
            if (buffers.at(col, row))
                std::memcpy(bits + qsizetype(row) * stride + qsizetype(col) * 4, tint, 4);
        }
    }
    return preview;
}

QImage BgRemoveController::previewLevelOf(const MovableImageItem *item)
{
    if (!item || !item->hasPixelTiers())
        return {};
    const PixelTiers &px = item->tiers();
    // A large picture without reduced levels gets them built here. px is a reference, so the
    // checks below see the new chain.
    if (px.mipChain.empty() && !px.displayImage.isNull()
        && std::max(px.displayImage.width(), px.displayImage.height()) > previewSide)
        item->ensureMipChain();
    // Remembers the last usable level even when it is too large, so that something can be returned
    // if no level is small enough.
    QImage coarsest;
    const auto consider = [&coarsest](const QImage &level) {
        if (level.isNull())
            return false;
        coarsest = level;
        return std::max(level.width(), level.height()) <= previewSide;
    };
    if (px.mipChain.empty())
        return px.displayImage.isNull() ? QImage() : asRgba(px.displayImage);
    for (const QImage &level : px.mipChain) {
        if (consider(level))
            return asRgba(level);
    }
    return coarsest.isNull() ? QImage() : asRgba(coarsest);
}

bool BgRemoveController::previewTarget(const MovableImageItem *item, QPoint displayed, int tolerance,
                                       const QColor &tint, FloodBuffers &buffers, QImage &overlay,
                                       std::vector<QLineF> &outline, bool *unchanged)
{
    if (unchanged)
        *unchanged = false;
    const QImage level = previewLevelOf(item);
    const QSize full = item ? item->tiers().sourceSize : QSize();
    if (level.isNull() || full.isEmpty()) {
        // Clearing the shown flag makes the next successful call repaint the whole overlay instead
        // of trusting what it holds.
        outline.clear();
        buffers.shown = false;
        return false;
    }
    const QPoint seed = seedFor(item, displayed);
    // Scales the seed to the reduced level: x 2000 of 4000 becomes 250 on a level 500 wide. The
    // 64-bit product cannot overflow for int operands, and the clamp keeps the result inside the
    // level.
    const int lx = std::clamp(int(qint64(seed.x()) * level.width() / full.width()), 0, level.width() - 1);
    const int ly = std::clamp(int(qint64(seed.y()) * level.height() / full.height()), 0, level.height() - 1);
    // A reduced level averages the seed with its neighbours; the full
    // pixel, when held, is the colour the click will compare with.
    const QImage &pixels = item->tiers().displayImage;
    // Needed only when the level differs in size from the full picture and the held pixels really
    // are full size, since the seed is given in full coordinates.
    const bool fullSeed = !pixels.isNull() && pixels.size() == full && level.size() != full;
    const QRgb seedColor = fullSeed ? pixels.pixel(seed) : 0;
    flood(level, lx, ly, tolerance, buffers, seedColor, fullSeed);
    if (buffers.bounds.isNull()) {
        outline.clear();
        buffers.shown = false;
        return false;
    }

    // Packed so that memory holds R, G, B, A on machines of either byte order, which lets a pixel
    // be written as one 32-bit value.
    const std::uint32_t paint = qToLittleEndian(std::uint32_t(tint.red()) | std::uint32_t(tint.green()) << 8
                                                | std::uint32_t(tint.blue()) << 16 | 0xff000000u);
    const size_t w = size_t(buffers.width);
    const bool fits = overlay.size() == level.size() && overlay.format() == QImage::Format_RGBA8888;
    // True only if the overlay still holds the last region in this tint and at this size; then it
    // can be compared and patched instead of redrawn.
    const bool painted = fits && buffers.shown && buffers.shownTint == paint && buffers.shownMask.size() == buffers.mask.size();
    // Moving within one region: the screen already shows it.
    if (painted && buffers.shownBounds == buffers.bounds) {
        bool same = true;
        // Equal boxes do not prove equal regions, so the rows inside the box are compared until
        // one differs.
        for (int row = buffers.bounds.top(); same && row <= buffers.bounds.bottom(); ++row) {
            const size_t at = size_t(row) * w + size_t(buffers.bounds.left());
            same = std::memcmp(buffers.mask.data() + at, buffers.shownMask.data() + at, size_t(buffers.bounds.width()))
                   == 0;
        }
        if (same) {
            if (unchanged)
                *unchanged = true;
            return true;
        }
    }

    // Transparent in the tint's own colour, so that filtering at the
    // region's edge blends towards the tint and never towards black.
    const std::uint32_t clear = paint & qToLittleEndian(0x00ffffffu);
    uchar *bits = nullptr;
    if (painted) {
        // Only the last region's box holds painted pixels.
        bits = overlay.bits();
        for (int row = buffers.shownBounds.top(); row <= buffers.shownBounds.bottom(); ++row) {
            auto *line = reinterpret_cast<std::uint32_t *>(bits + qsizetype(row) * overlay.bytesPerLine());
            std::fill(line + buffers.shownBounds.left(), line + buffers.shownBounds.right() + 1, clear);
        }
    } else {
        // An overlay of the right size and format is reused. It is filled completely in either
        // case, because its content is not known to match the buffers.
        if (!fits)
            overlay = QImage(level.size(), QImage::Format_RGBA8888);
        overlay.fill(QColor(tint.red(), tint.green(), tint.blue(), 0));
        bits = overlay.bits();
    }
    const qsizetype stride = overlay.bytesPerLine();
    for (int row = buffers.bounds.top(); row <= buffers.bounds.bottom(); ++row) {
        auto *line = reinterpret_cast<std::uint32_t *>(bits + qsizetype(row) * stride);
        const std::uint8_t *maskRow = buffers.mask.data() + size_t(row) * w;
        for (int col = buffers.bounds.left(); col <= buffers.bounds.right(); ++col) {
            if (maskRow[col])
                line[col] = paint;
        }
    }
    // Recorded after painting: the next call compares its region with this mask and clears this
    // box.
    buffers.shownMask = buffers.mask;
    buffers.shownBounds = buffers.bounds;
    buffers.shownTint = paint;
    buffers.shown = true;
    // The outline is given in full-size pixels: a picture 4000 wide on a level of 500 has the
    // factor 8, so an edge at 10 lands at 80.
    outline = outlineOf(buffers, double(full.width()) / level.width(), double(full.height()) / level.height());
    return true;
}

int BgRemoveController::tolerance()
{
    // Falls back to the default only when nothing is stored. The value is not limited here, but
    // flood() clamps what it is given.
    return QSettings().value(toleranceKey, defaultTolerance).toInt();
}

void BgRemoveController::setTolerance(int value)
{
    QSettings().setValue(toleranceKey, std::clamp(value, 0, 255));
}

void BgRemoveController::showToleranceDialog(QWidget *parent)
{
    // The dialog lives on the stack and is the parent of its widgets, so they all go when this
    // method returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Remove Background — Tolerance"));
    dialog.setFixedWidth(300);
    auto *layout = new QVBoxLayout(&dialog);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QObject::tr("Tolerance:"), &dialog));
    auto *spin = new QSpinBox(&dialog);
    spin->setRange(0, 255);
    spin->setValue(tolerance());
    row->addWidget(spin, 1);
    layout->addLayout(row);

    auto *slider = new JumpSlider(Qt::Horizontal, &dialog);
    slider->setRange(0, 255);
    slider->setValue(spin->value());
    layout->addWidget(slider);
    // Linking both ways does not loop, because each widget signals only when its value really
    // changes. The ranges are equal, so neither cuts off the other's value.
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    QObject::connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);

    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(QObject::tr("OK"), &dialog);
    auto *cancel = new QPushButton(QObject::tr("Cancel"), &dialog);
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    // The setting is written only on OK; Cancel or closing the dialog leaves the stored tolerance
    // as it was.
    if (dialog.exec() == QDialog::Accepted)
        setTolerance(spin->value());
}
