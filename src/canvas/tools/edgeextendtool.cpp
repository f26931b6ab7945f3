/*
 * Turns a drag on one side of a still picture into repeated or cut pixels at that side. begin
 * picks the picture and finds the side in its own frame, update turns the pointer's travel into a
 * signed number of whole pixels, and commit hands that number to the held-edit helper, which runs
 * extendedImage before the result is placed and recorded for undo. A set extendItem marks a drag
 * as live, and the side and amount mean something only together with it. A drag that ends clears
 * the item and the amount first and then removes the preview, through finish or reset.
 */
#include "canvas/tools/edgeextendtool.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/heldedit.h"
#include "edit/cropcommand.h"
#include "edit/pixeledit.h"
#include "imaging/rambudget.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QColorSpace>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QtMath>

#include <cmath>
#include <cstring>

namespace {

// A still picture with pixels (or dropped to save memory) and a size.
bool isExtendable(const MovableImageItem *item)
{
    if (!item || !item->isStillPicture() || item->isTextItem() || item->isDrawItem() || item->isAnnotationItem()
        || item->isTableItem())
        return false;
    // A null displayImage is accepted while cold is set, because begin asks for the pixels back
    // and commit waits for them.
    const PixelTiers &tiers = item->tiers();
    if (tiers.displayImage.isNull() && !tiers.cold)
        return false;
    return tiers.sourceSize.width() >= 1 && tiers.sourceSize.height() >= 1;
}

} // namespace

EdgeExtendTool::EdgeExtendTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
{}

qint64 EdgeExtendTool::budgetBytes() const
{
    // Zero and negative values both count as unset. The fallback is asked for again at each call,
    // so it is not frozen at the start of a drag.
    return budget > 0 ? budget : maxInRamSourceBytes();
}

bool EdgeExtendTool::begin(TransformGizmo::HitType hit, const QPointF &scenePoint)
{
    ImageCanvas &board = canvas();
    const QList<QGraphicsItem *> selected = board.scene()->selectedItems();
    // Several items, no item and an item of another type all end up as null here, which
    // isExtendable refuses.
    auto *item = selected.size() == 1 ? qgraphicsitem_cast<MovableImageItem *>(selected.front()) : nullptr;
    if (!isExtendable(item) || board.readOnlyBlocked())
        return false;

    // The handle's outward direction in the box's unrotated frame, turned
    // with the box; the side is then found in the picture's own frame.
    QPointF outward(1, 0);
    // A hit other than the three named here counts as the right side, so the caller has to filter
    // for side handles first, as GizmoHandles does with isEdge.
    switch (hit) {
    case TransformGizmo::Top:
        outward = QPointF(0, -1);
        break;
    case TransformGizmo::Bottom:
        outward = QPointF(0, 1);
        break;
    case TransformGizmo::Left:
        outward = QPointF(-1, 0);
        break;
    default:
        break;
    }
    // The usual rotation formula, with y pointing down. For the top handle, (0, -1), on a box
    // turned by 90 degrees it gives n = (1, 0), which points right in the scene.
    const double angle = qDegreesToRadians(board.gizmo().rotation);
    const QPointF n(outward.x() * std::cos(angle) - outward.y() * std::sin(angle),
                    outward.x() * std::sin(angle) + outward.y() * std::cos(angle));
    // Subtracting two mapped points cancels the item's position and leaves a pure direction. If
    // the item is turned by 90 degrees but the box is not, the right handle's (1, 0) becomes (0,
    // -1) in the item, so the side is Top.
    const QPointF d = item->mapFromScene(scenePoint + n) - item->mapFromScene(scenePoint);
    // Comparisons with NaN are false, so without this check a broken transform would silently
    // select Bottom or another arbitrary side.
    if (!std::isfinite(d.x()) || !std::isfinite(d.y()))
        return false;
    // The larger component decides, and a tie goes to the horizontal sides. Left and Top are the
    // negative directions.
    if (std::abs(d.x()) >= std::abs(d.y()))
        extendSide = d.x() < 0 ? Left : Right;
    else
        extendSide = d.y() < 0 ? Top : Bottom;

    extendItem = item;
    // A picture whose pixels were dropped gets them back on a worker while
    // the drag runs: the change is made of the whole pixels.
    HeldEdit::prefetch({item});
    // Kept in item coordinates, so later travel is measured in the picture's own pixels whatever
    // the item's scale and rotation.
    pressLocal = item->mapFromScene(scenePoint);
    extendAmount = 0;
    board.setInteractionMode(ImageCanvas::EdgeExtend);
    // The amount is still zero here, so the preview starts on the unchanged outline.
    if (RhiViewport *view = board.rhiViewport())
        view->setEdgePreview(item, localRect());
    return true;
}

QRectF EdgeExtendTool::localRect() const
{
    if (!extendItem)
        return QRectF(0, 0, 0, 0);
    // The opposite side stays put, and a negative amount moves the dragged side inwards. For a 100
    // x 50 picture on the left side, 20 gives x -20 and width 120, while -20 gives x 20 and width
    // 80.
    const QSize size = extendItem->tiers().sourceSize;
    const double w = size.width();
    const double h = size.height();
    const double a = extendAmount;
    switch (extendSide) {
    case Left:
        return QRectF(-a, 0, w + a, h);
    case Top:
        return QRectF(0, -a, w, h + a);
    case Right:
        return QRectF(0, 0, w + a, h);
    default:
        return QRectF(0, 0, w, h + a);
    }
}

void EdgeExtendTool::fitGizmo(TransformGizmo &gizmo) const
{
    if (!extendItem || !gizmo.valid)
        return;
    // Mapped as a polygon because a turned picture's outline is no longer an upright rectangle in
    // the scene.
    gizmo.fitBoundsToScenePolygon(extendItem->mapToScene(localRect()));
}

void EdgeExtendTool::update(const QPointF &scenePoint)
{
    if (!extendItem)
        return;
    // The amount is worked out afresh from the press point on each move instead of being added up,
    // so clamped moves leave no drift behind.
    const QPointF local = extendItem->mapFromScene(scenePoint);
    const bool horizontal = extendSide == Left || extendSide == Right;
    const double c = horizontal ? local.x() - pressLocal.x() : local.y() - pressLocal.y();
    if (!std::isfinite(c))
        return;
    const QSize size = extendItem->tiers().sourceSize;
    // "along" is the extent the drag changes, "across" the one it leaves alone.
    const qint64 along = horizontal ? size.width() : size.height();
    const qint64 across = horizontal ? size.height() : size.width();
    // On the left and top sides the coordinate falls as the handle moves outwards, so the sign is
    // turned: a left handle dragged by -30 gives an amount of 30.
    const double outward = (extendSide == Right || extendSide == Bottom) ? c : -c;
    // Halves away from zero; far drags are clamped before the conversion.
    const double rounded = std::round(std::clamp(outward, -4e9, 4e9));
    // The clamped range exceeds an int but fits a qint64. Converting a double outside the target's
    // range would be undefined behaviour.
    const qint64 k = qint64(rounded);

    qint64 amount = 0;
    if (k < 1 - along) {
        amount = 1 - along; // at least one row or column stays
    } else {
        // The grown picture never needs more than the budget at 4 bytes a pixel.
        const qint64 maxExtent = budgetBytes() / (4 * std::max<qint64>(across, 1));
        // With a budget of 4,000,000 bytes and 1000 pixels across, maxExtent is 1000, so a side
        // 800 long can grow by 200. Taking the larger of maxExtent and along gives a picture
        // already over the budget a growth limit of 0 instead of forcing a cut.
        amount = std::min(k, std::max(maxExtent, along) - along);
    }
    amount = std::clamp<qint64>(amount, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    // Moves within the same whole pixel stop here and cost no redraw.
    if (int(amount) == extendAmount)
        return;
    extendAmount = int(amount);
    ImageCanvas &board = canvas();
    if (RhiViewport *view = board.rhiViewport())
        view->setEdgePreview(extendItem, localRect());
    board.updateGizmo();
    board.renderNow();
}

QImage EdgeExtendTool::extendedImage(const QImage &image, int side, int amount)
{
    const int w = image.width();
    const int h = image.height();
    // A null result also answers a zero amount, so null alone does not tell "nothing to do" from a
    // failure. commit leaves before it gets here with zero.
    if (image.isNull() || amount == 0)
        return {};
    if (amount < 0) {
        // Cutting goes through QImage::copy, which keeps the pixel format, unlike growing. A cut
        // as large as the picture or larger gives a null image.
        const int cut = -amount;
        switch (side) {
        case Left:
            return cut < w ? image.copy(cut, 0, w - cut, h) : QImage();
        case Right:
            return cut < w ? image.copy(0, 0, w - cut, h) : QImage();
        case Top:
            return cut < h ? image.copy(0, cut, w, h - cut) : QImage();
        default:
            return cut < h ? image.copy(0, 0, w, h - cut) : QImage();
        }
    }

    // Growing moves each pixel as one 32-bit unit and never looks at its channels, so a 32-bit
    // image keeps its format. Other depths are converted first.
    const QImage source = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    if (source.isNull())
        return {};
    const bool horizontal = side == Left || side == Right;
    // Added in 64 bits because the sum of two ints could overflow before the check below sees it.
    const qint64 newW = horizontal ? qint64(w) + amount : w;
    const qint64 newH = horizontal ? h : qint64(h) + amount;
    if (newW > std::numeric_limits<int>::max() || newH > std::numeric_limits<int>::max())
        return {};
    QImage out(int(newW), int(newH), source.format());
    if (out.isNull())
        return {};
    // A newly constructed QImage carries neither colour space nor resolution, so both would be
    // lost without these lines.
    out.setColorSpace(source.colorSpace());
    out.setDotsPerMeterX(source.dotsPerMeterX());
    out.setDotsPerMeterY(source.dotsPerMeterY());

    // Growing on the left or top pushes the old pixels along by the amount. On the right and
    // bottom they stay at the origin.
    const int shiftX = side == Left ? amount : 0;
    const int shiftY = side == Top ? amount : 0;
    const size_t rowBytes = size_t(w) * 4;
    // Old pixels and new columns are written in one pass. With w = 3 and a left growth of 2, the
    // row a b c lands at columns 2 to 4 and columns 0 and 1 are filled with a.
    for (int y = 0; y < h; ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(source.constScanLine(y));
        auto *to = reinterpret_cast<quint32 *>(out.scanLine(y + shiftY)) + shiftX;
        std::memcpy(to, from, rowBytes);
        if (side == Left)
            std::fill(to - amount, to, from[0]);
        else if (side == Right)
            std::fill(to + w, to + w + amount, from[w - 1]);
    }
    // The first old row now sits at index amount. Vertical growth leaves the width alone, so
    // rowBytes covers a whole row of the new image too.
    if (side == Top) {
        const uchar *first = out.constScanLine(amount);
        for (int y = 0; y < amount; ++y)
            std::memcpy(out.scanLine(y), first, rowBytes);
    } else if (side == Bottom) {
        // The pointer stays valid while further rows are written, because out is not shared and
        // scanLine has no reason to detach it.
        const uchar *last = out.constScanLine(h - 1);
        for (int y = h; y < h + amount; ++y)
            std::memcpy(out.scanLine(y), last, rowBytes);
    }
    return out;
}

void EdgeExtendTool::commit()
{
    ImageCanvas &board = canvas();
    // The new picture is made of the whole pixels: those still being
    // restored are waited for, with the outline kept on the board, and the
    // change is made once they are back (or cancelled, with a word).
    if (extendItem && extendAmount != 0 && !board.readOnlyBlocked()
        && board.tools().heldEdit().hold(
            {extendItem}, extendAmount > 0 ? QObject::tr("Extend Edge") : QObject::tr("Crop Edge"), nullptr,
            [this, waiting = extendItem] {
                // The drag may have ended, or another one may have begun on a different item,
                // during the wait. The comparison keeps a late callback from touching that one.
                if (extendItem == waiting)
                    commit();
            },
            [this, waiting = extendItem] {
                if (extendItem == waiting)
                    cancel();
            }))
        return;
    MovableImageItem *item = extendItem;
    const int amount = extendAmount;
    // Covers a release without travel, a board that has become read-only and pixels that are still
    // absent. Each ends the drag without an undo step.
    if (!item || amount == 0 || board.readOnlyBlocked() || item->tiers().displayImage.isNull()) {
        // Cleared before finish updates the box: fitGizmo leaves the box alone once extendItem is
        // null.
        extendItem = nullptr;
        extendAmount = 0;
        finish();
        return;
    }
    // The buffer's side: a mirrored picture shows its buffer's other side.
    int side = extendSide;
    // With the enum's values, 2 - side swaps Left (0) and Right (2), and 4 - side below swaps Top
    // (1) and Bottom (3).
    if (item->flippedH && (side == Left || side == Right))
        side = 2 - side;
    if (item->flippedV && (side == Top || side == Bottom))
        side = 4 - side;

    // The placement is read now because the swap's callback needs it for both applying and
    // undoing. For an upright, unmirrored item at x 100, scaled by 2 about its origin, a left
    // growth of 20 puts local x -20 at 60, which becomes the new position.
    const QPointF oldPos = item->pos();
    const double rotation = item->rotation();
    const double scale = item->scale();
    const bool flipH = item->flippedH;
    const bool flipV = item->flippedV;
    // The untouched pixels stay where they are on the board.
    const QPointF newPos = item->mapToParent(localRect().topLeft());
    const QString what = amount > 0 ? QObject::tr("Extend Edge") : QObject::tr("Crop Edge");

    // The new pixels of a large picture are made on a worker, the outline
    // kept on the board and the input held meanwhile.
    board.tools().heldEdit().swapSoon(
        {item}, what, [side, amount](size_t, const QImage &pixels) { return extendedImage(pixels, side, amount); },
        [this, item, what, oldPos, newPos, rotation, scale, flipH, flipV](std::vector<PixelEdit::SwapResult> results) {
            ImageCanvas &edited = canvas();
            // Cleared only now, so that the enlarged outline stays up while the pixels are being
            // made.
            extendItem = nullptr;
            extendAmount = 0;
            if (results.empty()) {
                finish();
                edited.showToolHint(QObject::tr("The image is too large - please reduce the size and try again"), 5000);
                return;
            }
            const PixelEdit::SwapResult &made = results.front();
            PixelEdit::applyStill(&edited, item, made.after, newPos, rotation, scale, flipH, flipV, nullptr);
            edited.prioritizeNextUpload(item);

            // Rotation, scale and flips are the same on both sides of the step. Only the pixels
            // and the position differ.
            auto *step = new CropCommand(&edited, item, made.after, newPos, rotation, made.before, oldPos, rotation,
                                         scale, flipH, flipV);
            step->newFlipH = flipH;
            step->newFlipV = flipV;
            step->oldSource = made.beforeSource;
            step->setText(what);
            edited.pushUndo(step);
            finish();
        },
        [this] {
            extendItem = nullptr;
            extendAmount = 0;
            finish();
        });
}

void EdgeExtendTool::cancel()
{
    // The picture is not altered before commit's callback applies the result, so dropping the
    // state is enough to restore the old look.
    extendItem = nullptr;
    extendAmount = 0;
    finish();
}

void EdgeExtendTool::finish()
{
    ImageCanvas &board = canvas();
    if (RhiViewport *view = board.rhiViewport())
        view->setEdgePreview(nullptr, QRectF(0, 0, 0, 0));
    // Leaves the mode only if it is still this one, so a mode entered in the meantime is not
    // closed.
    if (board.interactionMode() == ImageCanvas::EdgeExtend)
        board.endTransientMode();
    board.updateGizmo();
    board.renderNow();
}

bool EdgeExtendTool::mousePress(QMouseEvent *event)
{
    // Presses during the drag are swallowed so that they start nothing else.
    event->accept();
    return true;
}

bool EdgeExtendTool::mouseMove(QMouseEvent *event)
{
    // Without the left button the amount stays as it is, for instance while commit waits for
    // pixels after the release.
    if (extendItem && (event->buttons() & Qt::LeftButton))
        update(canvas().mapToScene(event->position().toPoint()));
    event->accept();
    return true;
}

bool EdgeExtendTool::mouseRelease(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        commit();
    event->accept();
    return true;
}

bool EdgeExtendTool::keyPress(QKeyEvent *event)
{
    // Other keys are reported as unhandled.
    if (event->key() != Qt::Key_Escape)
        return false;
    cancel();
    event->accept();
    return true;
}

void EdgeExtendTool::forgetItem(const QGraphicsItem *item)
{
    // The item is still in the scene: no frame may be drawn now (it would
    // take the item up again), only asked for.
    if (extendItem && item == extendItem) {
        reset();
        if (RhiViewport *view = canvas().rhiViewport())
            view->update();
    }
}

// Clears the same state as finish but neither updates the box nor renders, which is what lets
// forgetItem call it.
void EdgeExtendTool::reset()
{
    extendItem = nullptr;
    extendAmount = 0;
    if (canvas().interactionMode() == ImageCanvas::EdgeExtend)
        canvas().endTransientMode();
    if (RhiViewport *view = canvas().rhiViewport())
        view->setEdgePreview(nullptr, QRectF(0, 0, 0, 0));
}
