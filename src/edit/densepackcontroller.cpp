/*
 * Rearranges the selected items into a compact block around the selection's old centre.
 * packSelection() collects the items as pieces in reading order, has one of two layouts compute a
 * rectangle and a scale for each, then applies them and returns the changes as transform entries.
 * One layout rescales pieces into rows of a common width, the other keeps their sizes and searches
 * for free space. Pieces and layout entries are matched by index, so a layout must return one
 * entry per piece in the same order. The chosen mode lives in the application settings, which the
 * dialog writes and packSelection() does not read.
 */
#include "edit/densepackcontroller.h"

#include "edit/titlegrouphelper.h"
#include "items/movableimageitem.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// A floor above zero, because collect() divides by the scale and a row lower than a piece's fixed
// extra height would otherwise give a negative one.
constexpr double MinScale = 0.000001;
constexpr double Infinity = std::numeric_limits<double>::infinity();
const QString ModeKey = QStringLiteral("densePack/mode");

using Piece = DensePackController::Piece;
using Layout = DensePackController::Layout;

// Heights of zero would divide by zero; such a piece keeps the smallest scale.
double scaleForHeight(const Piece &piece, double height)
{
    if (piece.baseHeight <= 0.0)
        return MinScale;
    // The inverse of the height in sizedAt(). With a base height of 100 and an extra height of 20,
    // a target of 70 gives (70 - 20) / 100 = 0.5.
    return std::max((height - piece.extraHeight) / piece.baseHeight, MinScale);
}

// The extra size is added after scaling, so it stays the same at any scale.
QRectF sizedAt(const Piece &piece, double scale, double x, double y)
{
    return QRectF(x, y, scale * piece.baseWidth + piece.extraWidth, scale * piece.baseHeight + piece.extraHeight);
}

// The union that starts over while it has no area yet, so a first empty
// rectangle does not drag the origin into it.
void unite(QRectF &total, const QRectF &rect)
{
    if (total.width() > 0.0 && total.height() > 0.0)
        total = total.united(rect);
    else
        total = rect;
}

QRectF unionOf(const Layout &layout)
{
    QRectF total;
    for (const auto &[rect, scale] : layout)
        unite(total, rect);
    return total;
}

double areaOf(const Layout &layout)
{
    double area = 0.0;
    for (const auto &[rect, scale] : layout)
        area += rect.width() * rect.height();
    return area;
}

double selectionArea(const std::vector<Piece> &pieces)
{
    double area = 0.0;
    for (const Piece &piece : pieces)
        area += piece.bounds.width() * piece.bounds.height();
    return area;
}

// ---- Justified rows ----

double bottomOf(const Layout &layout)
{
    // Rows are filled in piece order, so the last piece lies in the lowest row and its bottom
    // stands for the block's.
    if (layout.empty())
        return 0.0;
    return layout.back().first.bottom();
}

// The distance from a square, with the logarithm treating wide and tall alike: 200 x 100 and 100 x
// 200 both give about 0.69, and a square gives 0. A rectangle without area gets infinity, so it
// loses to one that has area.
double aspectError(const QRectF &rect)
{
    if (rect.width() <= 0.0 || rect.height() <= 0.0)
        return Infinity;
    return std::abs(std::log(rect.width() / rect.height()));
}

// ---- MaxRects ----

bool nearlyEqual(double a, double b)
{
    // A tolerance relative to zero would itself be zero, so a comparison with zero uses an
    // absolute one.
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    return std::abs(a - b) <= 1e-12 * std::min(std::abs(a), std::abs(b));
}

bool sameLayoutRect(const QRectF &a, const QRectF &b)
{
    return nearlyEqual(a.left(), b.left()) && nearlyEqual(a.top(), b.top()) && nearlyEqual(a.right(), b.right())
           && nearlyEqual(a.bottom(), b.bottom());
}

// Shared edges count as inside, so a rectangle holds an equal one. The pruning in layoutMaxRects()
// therefore has to check for equality separately, or two equal rectangles would remove each other.
bool holds(const QRectF &outer, const QRectF &inner)
{
    return outer.left() <= inner.left() && outer.top() <= inner.top() && outer.right() >= inner.right()
           && outer.bottom() >= inner.bottom();
}

// The comparisons are strict: rectangles that merely touch along an edge share no area, and such a
// free rectangle is left whole.
bool sharesArea(const QRectF &a, const QRectF &b)
{
    return std::min(a.right(), b.right()) > std::max(a.left(), b.left())
           && std::min(a.bottom(), b.bottom()) > std::max(a.top(), b.top());
}

// Packs the pieces in `order` into a bin of width `binWidth`; returns the
// height used (infinite when a piece cannot be placed) and, when asked, one
// rectangle per piece (in piece order) with the piece's own bounds size.
double layoutMaxRects(const std::vector<Piece> &pieces, const std::vector<size_t> &order, double gap, double binWidth,
                      std::vector<QRectF> *rects)
{
    // Free space is a list of rectangles that may overlap one another, each as large as the placed
    // pieces allow. The bin starts with a practically open bottom, so the width is what limits the
    // placement.
    std::vector<QRectF> freeRects{QRectF(0.0, 0.0, binWidth, 1e12)};
    std::vector<QRectF> placedRects(pieces.size());
    double height = 0.0;
    std::vector<QRectF> kept;
    std::vector<QRectF> split;
    std::vector<size_t> nearby;
    for (const size_t index : order) {
        const Piece &piece = pieces[index];
        // The gap is reserved to the right of and below each piece. The bin width and the returned
        // height thus include one trailing gap, which keeps the two comparable for the caller.
        const double needW = piece.bounds.width() + gap;
        const double needH = piece.bounds.height() + gap;
        if (needW <= 0.0 && needH <= 0.0)
            return Infinity;
        int best = -1;
        double bestShort = Infinity;
        double bestLong = Infinity;
        // Picks the free rectangle that leaves the smallest remainder on its tighter side, then on
        // its longer side. A 30 x 20 need leaves 70 and 5 in a 100 x 25 space but 10 and 20 in a
        // 40 x 40 one, so the first wins with 5 against 10. On a full tie the earlier rectangle
        // stays.
        for (size_t i = 0; i < freeRects.size(); ++i) {
            const QRectF &candidate = freeRects[i];
            if (needW > candidate.width() || needH > candidate.height())
                continue;
            const double leftW = candidate.width() - needW;
            const double leftH = candidate.height() - needH;
            const double shortSide = std::min(leftW, leftH);
            const double longSide = std::max(leftW, leftH);
            if (shortSide < bestShort || (shortSide == bestShort && longSide < bestLong)) {
                best = int(i);
                bestShort = shortSide;
                bestLong = longSide;
            }
        }
        if (best < 0)
            return Infinity;
        const QRectF placed(freeRects[size_t(best)].topLeft(), QSizeF(needW, needH));

        kept.clear();
        split.clear();
        // Each free rectangle that the new piece cuts is replaced by up to four strips, each
        // spanning its full height or width. Placing 30 x 20 in the corner of a 100 x 100 area
        // leaves a 70 x 100 strip on the right and a 100 x 80 strip below. They overlap on
        // purpose, so a later large piece can use either; placing it then cuts both.
        for (const QRectF &area : freeRects) {
            if (!sharesArea(area, placed)) {
                kept.push_back(area);
                continue;
            }
            if (placed.left() > area.left())
                split.emplace_back(area.left(), area.top(), placed.left() - area.left(), area.height());
            if (placed.right() < area.right())
                split.emplace_back(placed.right(), area.top(), area.right() - placed.right(), area.height());
            if (placed.top() > area.top())
                split.emplace_back(area.left(), area.top(), area.width(), placed.top() - area.top());
            if (placed.bottom() < area.bottom())
                split.emplace_back(area.left(), placed.bottom(), area.width(), area.bottom() - placed.bottom());
        }
        // Only free rectangles near the split can contain or lie inside its
        // pieces; testing just those keeps each placement cheap on big boards.
        QRectF near;
        for (const QRectF &part : split)
            near = near.isNull() ? part : near.united(part);
        nearby.clear();
        // The indices are added in ascending order, which the binary search below depends on.
        for (size_t k = 0; k < kept.size(); ++k) {
            const QRectF &area = kept[k];
            if (area.left() <= near.right() && area.right() >= near.left() && area.top() <= near.bottom()
                && area.bottom() >= near.top())
                nearby.push_back(k);
        }
        freeRects.clear();
        for (size_t k = 0; k < kept.size(); ++k) {
            const QRectF &area = kept[k];
            bool covered = false;
            if (std::binary_search(nearby.begin(), nearby.end(), k)) {
                // An old rectangle equal to a new strip stays here, and the strip is dropped
                // further down, so one copy survives.
                covered = std::any_of(split.begin(), split.end(), [&area](const QRectF &part) {
                    return holds(part, area) && !sameLayoutRect(part, area);
                });
            }
            if (!covered)
                freeRects.push_back(area);
        }
        for (size_t i = 0; i < split.size(); ++i) {
            const QRectF &area = split[i];
            // Anything that holds a strip also touches the strips' common bounds, so looking
            // through the nearby rectangles is enough.
            bool covered = std::any_of(nearby.begin(), nearby.end(), [&](size_t k) { return holds(kept[k], area); });
            for (size_t j = 0; j < split.size() && !covered; ++j) {
                if (j == i || !holds(split[j], area))
                    continue;
                // Of two equal pieces the earlier one stays.
                covered = !sameLayoutRect(split[j], area) || j < i;
            }
            if (!covered)
                freeRects.push_back(area);
        }
        height = std::max(height, placed.top() + needH);
        // Stored under the piece's own index rather than its place in the order, and without the
        // reserved gap.
        placedRects[index] = QRectF(placed.topLeft(), piece.bounds.size());
    }
    if (rects)
        *rects = std::move(placedRects);
    return height;
}

std::vector<Piece> collect(QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> all;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            all.push_back(board);
    }
    std::vector<Piece> pieces;
    for (MovableImageItem *item : TitleGroupHelper::filterParentItems(all)) {
        if (!item)
            continue;
        Piece piece;
        piece.item = item;
        piece.bounds = TitleGroupHelper::boundsWithTitles(item);
        // Guards the two divisions below against a scale of zero.
        piece.scale = std::max(item->scale(), MinScale);
        const QRectF own = item->sceneBoundingRect();
        // Splits the size into a part that scales and a part that does not. An item of 200 x 100
        // at scale 2, with bounds of 200 x 130 including its titles, has a base of 100 x 50 and an
        // extra of 0 x 30. At scale 1 it is then expected to take 100 x 80.
        piece.baseWidth = own.width() / piece.scale;
        piece.baseHeight = own.height() / piece.scale;
        piece.extraWidth = piece.bounds.width() - own.width();
        piece.extraHeight = piece.bounds.height() - own.height();
        pieces.push_back(piece);
    }
    DensePackController::sortReadingOrder(pieces);
    return pieces;
}

} // namespace

bool DensePackController::readsBefore(const QRectF &a, const QRectF &b)
{
    // Tops that differ by up to half the smaller height count as one line, where the left edge
    // decides. With heights of 100 and 60 the limit is 30: tops at 0 and 20 are in one line, tops
    // at 0 and 40 are not.
    const double halfSmaller = std::min(a.height(), b.height()) / 2.0;
    if (std::abs(a.top() - b.top()) > halfSmaller)
        return a.top() < b.top();
    return a.left() < b.left();
}

void DensePackController::sortReadingOrder(std::vector<Piece> &pieces)
{
    // Insertion sort only ever compares neighbours inside the range, so an
    // order that is not transitive gives some order, never a read past the end.
    for (size_t i = 1; i < pieces.size(); ++i) {
        Piece moving = pieces[i];
        size_t j = i;
        // The shift stops at a piece that does not read strictly later, so pieces that compare
        // equal keep their order.
        while (j > 0 && readsBefore(moving.bounds, pieces[j - 1].bounds)) {
            pieces[j] = pieces[j - 1];
            --j;
        }
        pieces[j] = moving;
    }
}

// Fills rows from left to right at the nominal row height, then gives each full row the height at
// which it spans the width exactly. The layout keeps piece order, and the final row may stay
// short. layoutRescaled() calls this repeatedly as a trial, so it must not touch the items.
DensePackController::Layout DensePackController::layoutJustified(const std::vector<Piece> &pieces, double width,
                                                                 double gap, double rowHeight)
{
    Layout layout(pieces.size());
    double top = 0.0;
    double lastHeight = 0.0;
    bool justifiedAny = false;
    std::vector<size_t> row;
    double rowWidth = 0.0;

    const auto closeRow = [&] {
        // At row height h a piece is ratio * h + fixed wide, so the sums over the row give the
        // height directly. Pieces of 100 x 100 and 200 x 100 without extras have a ratio of 3;
        // with a gap of 10 and a width of 610 the height is (610 - 10) / 3 = 200.
        double fixed = 0.0;
        double ratio = 0.0;
        for (const size_t k : row) {
            const Piece &piece = pieces[k];
            const double baseHeight = std::max(piece.baseHeight, 1e-12);
            fixed += piece.extraWidth - piece.baseWidth * piece.extraHeight / baseHeight;
            ratio += piece.baseWidth / baseHeight;
        }
        // The row must not be empty here, or the unsigned subtraction would wrap. Both callers
        // below make sure of that.
        const double gaps = double(row.size() - 1) * gap;
        // A ratio of zero means that no piece in the row has any base width, so no height could
        // fill the width and the nominal one is used.
        const double height = ratio > 0.0 ? (width - fixed - gaps) / ratio : rowHeight;
        double x = 0.0;
        for (const size_t k : row) {
            const double scale = scaleForHeight(pieces[k], height);
            const QRectF rect = sizedAt(pieces[k], scale, x, top);
            layout[k] = {rect, scale};
            x = rect.right() + gap;
        }
        top += height + gap;
        lastHeight = height;
        justifiedAny = true;
        row.clear();
        rowWidth = 0.0;
    };

    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece &piece = pieces[i];
        const double pieceWidth = scaleForHeight(piece, rowHeight) * piece.baseWidth + piece.extraWidth;
        const double candidate = rowWidth + pieceWidth + (row.empty() ? 0.0 : gap);
        if (candidate < width) {
            row.push_back(i);
            rowWidth = candidate;
            continue;
        }
        // The piece that reaches the width joins the row if the overshoot is no larger than the
        // shortfall without it. For a width of 500 and a row of 400, reaching 560 overshoots by 60
        // against 100 missing, so it joins and the row shrinks. Reaching 650 overshoots by 150, so
        // the row closes without it and is stretched, and the piece starts the next row.
        if (row.empty() || candidate - width <= width - rowWidth) {
            row.push_back(i);
            closeRow();
        } else {
            closeRow();
            row.push_back(i);
            rowWidth = pieceWidth;
        }
    }
    // The leftover row takes the height of the row above it so that the two match, or the nominal
    // height if no row was closed.
    if (!row.empty()) {
        // The last row never filled the width: left-aligned, not stretched.
        const double height = (justifiedAny && lastHeight > 0.0) ? lastHeight : rowHeight;
        double x = 0.0;
        for (const size_t k : row) {
            const double scale = scaleForHeight(pieces[k], height);
            const QRectF rect = sizedAt(pieces[k], scale, x, top);
            layout[k] = {rect, scale};
            x = rect.right() + gap;
        }
    }
    return layout;
}

// Works in three steps: a row height that keeps the area, a width that makes the block roughly
// square, and a correction of both for what justifying changed. Each step measures a trial result
// instead of solving for it, as the extra sizes and row breaks do not follow a simple formula.
DensePackController::Layout DensePackController::layoutRescaled(const std::vector<Piece> &pieces, double gap)
{
    const double area = selectionArea(pieces);
    const auto areaAt = [&pieces](double height) {
        double total = 0.0;
        for (const Piece &piece : pieces) {
            const double scale = scaleForHeight(piece, height);
            total += (scale * piece.baseHeight + piece.extraHeight) * (scale * piece.baseWidth + piece.extraWidth);
        }
        return total;
    };

    // The common row height at which the pieces keep the selection's area.
    double lo = 0.0;
    // A row no higher than a piece's fixed extra height would leave that piece no room to scale,
    // so the search starts at the largest one.
    for (const Piece &piece : pieces)
        lo = std::max(lo, piece.extraHeight);
    double hi = 4.0 * std::sqrt(area);
    // The total area grows with the height, so halving the range works. It ends at a quarter of a
    // unit or after 30 rounds.
    for (int i = 0; i < 30 && hi - lo > 0.25; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (areaAt(mid) < area)
            lo = mid;
        else
            hi = mid;
    }
    double rowHeight = lo;

    // The block is never tried narrower than its widest piece at the nominal height.
    double minWidth = 0.0;
    for (const Piece &piece : pieces)
        minWidth = std::max(minWidth, scaleForHeight(piece, rowHeight) * piece.baseWidth + piece.extraWidth);

    // The width at which the block comes out about as tall as wide.
    lo = minWidth;
    // The second term keeps the upper end from falling below the lower one when a single piece is
    // very wide.
    hi = std::max(4.0 * std::sqrt(area), minWidth);
    for (int i = 0; i < 30 && hi - lo > 0.25; ++i) {
        const double mid = (lo + hi) / 2.0;
        const double height = bottomOf(layoutJustified(pieces, mid, gap, rowHeight));
        // A block taller than the trial width needs more width, otherwise less.
        if (mid < height)
            lo = mid;
        else
            hi = mid;
    }
    // The height jumps whenever a piece changes rows, so the two ends of even a small range can
    // look quite different. Both are laid out and the squarer one is taken.
    const double loError = aspectError(unionOf(layoutJustified(pieces, lo, gap, rowHeight)));
    const double hiError = aspectError(unionOf(layoutJustified(pieces, hi, gap, rowHeight)));
    double width = loError <= hiError ? lo : hi;

    // Justifying stretches or shrinks rows; scale the whole block back to the
    // selection's area.
    for (int i = 0; i < 8; ++i) {
        // The lower limit keeps the division below valid for a layout without area.
        const double placed = std::max(areaOf(layoutJustified(pieces, width, gap, rowHeight)), 1e-9);
        // Area goes with the square of a length, hence the root: a target of 10000 against 14400
        // placed gives 100 / 120, about 0.83. Gaps and extra sizes do not scale along and rows may
        // break elsewhere, so one pass may miss and up to eight are made.
        const double k = std::sqrt(area / placed);
        if (std::abs(k - 1.0) < 0.0001)
            break;
        rowHeight *= k;
        width *= k;
    }
    return layoutJustified(pieces, width, gap, rowHeight);
}

DensePackController::Layout DensePackController::layoutAtOwnSize(const std::vector<Piece> &pieces, double gap)
{
    // Pieces that take no room at all cannot be placed by the free-space
    // search; they stay where they are.
    std::vector<Piece> placeable;
    // Maps an index among the placeable pieces back to the index in the full list, which the
    // returned layout has to follow.
    std::vector<size_t> source;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].bounds.width() + gap <= 0.0 && pieces[i].bounds.height() + gap <= 0.0)
            continue;
        placeable.push_back(pieces[i]);
        source.push_back(i);
    }
    Layout layout(pieces.size());
    // Every entry starts as the piece's present place and scale, so the skipped pieces already
    // have a valid one.
    for (size_t i = 0; i < pieces.size(); ++i)
        layout[i] = {pieces[i].bounds, pieces[i].scale};
    if (placeable.empty())
        return layout;

    double maxWidth = 0.0;
    double area = 0.0;
    for (const Piece &piece : placeable) {
        // Includes the gap because layoutMaxRects() asks for it beside each piece; without it the
        // widest piece would not fit the narrowest bin.
        maxWidth = std::max(maxWidth, piece.bounds.width() + gap);
        area += (piece.bounds.width() + gap) * (piece.bounds.height() + gap);
    }
    std::vector<size_t> order(placeable.size());
    std::iota(order.begin(), order.end(), size_t(0));
    const auto longerSide = [&placeable](size_t i) {
        return std::max(placeable[i].bounds.width(), placeable[i].bounds.height());
    };
    // Large pieces go first, while there is still unbroken space, and small ones fill what is
    // left. The stable sort keeps reading order among equal sizes.
    std::stable_sort(order.begin(), order.end(),
                     [&longerSide](size_t a, size_t b) { return longerSide(a) > longerSide(b); });

    double lo = maxWidth;
    double hi = std::max(2.0 * maxWidth, 2.5 * std::sqrt(area));
    // Starts at the widest bin, so there is a width to use even if no trial succeeds.
    double best = hi;
    double bestDiff = Infinity;
    for (int i = 0; i < 14; ++i) {
        const double mid = (lo + hi) / 2.0;
        const double height = layoutMaxRects(placeable, order, gap, mid, nullptr);
        // An infinite height means that a piece found no place, so the bin has to be wider.
        if (!std::isfinite(height)) {
            lo = mid;
            continue;
        }
        // The packed height need not fall steadily as the bin widens, so the last trial may not be
        // the best. The width closest to its own height is remembered instead: 400 wide and 430
        // high beats 500 wide and 350 high.
        if (std::abs(mid - height) < bestDiff) {
            best = mid;
            bestDiff = std::abs(mid - height);
        }
        if (height < mid)
            hi = mid;
        else
            lo = mid;
    }
    std::vector<QRectF> rects;
    // The trials kept no rectangles, so the best width is packed once more to get them. The empty
    // layout returned on failure has the wrong size, which makes packSelection() give up before it
    // moves anything.
    if (!std::isfinite(layoutMaxRects(placeable, order, gap, best, &rects)))
        return {};
    for (size_t i = 0; i < placeable.size(); ++i)
        layout[source[i]] = {rects[i], placeable[i].scale};
    return layout;
}

std::vector<TransformCommand::Entry> DensePackController::packSelection(QGraphicsScene *scene, int spacing, Mode mode)
{
    if (!scene)
        return {};
    const std::vector<Piece> pieces = collect(scene);
    // A single piece has nothing to be packed against, so it is left alone.
    if (pieces.size() < 2)
        return {};
    const double gap = std::max(spacing, 0);
    const Layout layout = mode == NoRescaling ? layoutAtOwnSize(pieces, gap) : layoutRescaled(pieces, gap);
    if (layout.size() != pieces.size())
        return {};

    QRectF before;
    for (const Piece &piece : pieces)
        unite(before, piece.bounds);
    // Layouts start near their own origin, so this shift moves the block's centre onto the centre
    // of the old selection.
    const QPointF shift = before.center() - unionOf(layout).center();

    std::vector<TransformCommand::Entry> entries;
    for (size_t i = 0; i < pieces.size(); ++i) {
        MovableImageItem *item = pieces[i].item;
        const QPointF oldPos = item->pos();
        const double oldScale = item->scale();
        const double rotation = item->rotation();
        // The scale is set before measuring, since the bounds and their offset from the item's
        // position depend on it.
        item->setScale(layout[i].second);
        const QRectF bounds = TitleGroupHelper::boundsWithTitles(item);
        // An item's position need not be the corner of its bounds. With the position at (10, 10)
        // and the corner at (5, 0), a target corner of (100, 100) needs the position (105, 110).
        const QPointF newPos = shift + layout[i].first.topLeft() - (bounds.topLeft() - item->pos());
        item->setPos(newPos);
        const QPointF delta = newPos - oldPos;
        // Horizontal and vertical movement are added, so 0.3 each way already counts as a change.
        // Rotation is entered twice because packing leaves it as it was.
        if (std::abs(delta.x()) + std::abs(delta.y()) >= 0.5 || !qFuzzyCompare(oldScale, item->scale()))
            entries.push_back({item, oldPos, newPos, rotation, rotation, oldScale, item->scale()});
    }
    return entries;
}

DensePackController::Mode DensePackController::mode()
{
    // A missing value, or any number but 0, means rescaling. Text that is not a number converts to
    // 0 and so selects no rescaling.
    return QSettings().value(ModeKey, 1).toInt() == 0 ? NoRescaling : AllowRescaling;
}

void DensePackController::setMode(Mode mode)
{
    // Writes the same 0 and 1 that mode() tests for, independent of the enum's own values, so the
    // two must be changed together.
    QSettings().setValue(ModeKey, mode == NoRescaling ? 0 : 1);
}

// Returns true after the mode was stored; on cancel or close the setting keeps its old value.
bool DensePackController::openSettings(QWidget *parent)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("DensePackController", text); };
    QDialog dialog(parent);
    dialog.setWindowTitle(tr("Pack Densely — Mode"));
    dialog.setFixedWidth(320);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Layout:"), &dialog));
    // Both radio buttons share the dialog as parent, which is what makes Qt treat them as
    // exclusive.
    auto *keepSizes = new QRadioButton(tr("No Rescaling"), &dialog);
    keepSizes->setToolTip(tr("Fills gaps around items at their current sizes."));
    auto *rescale = new QRadioButton(tr("Allow Rescaling"), &dialog);
    rescale->setToolTip(tr("Scales items so rows share a height and fill a common width."));
    layout->addWidget(keepSizes);
    layout->addWidget(rescale);
    (mode() == AllowRescaling ? rescale : keepSizes)->setChecked(true);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(tr("OK"), &dialog);
    auto *cancel = new QPushButton(tr("Cancel"), &dialog);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.setModal(true);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    setMode(rescale->isChecked() ? AllowRescaling : NoRescaling);
    return true;
}
