// Background removal on the board: the tool starts on the selected still
// pictures of one size, previews under the pointer which region a click
// would clear in every target (rebuilt only when the pointer reaches another
// pixel), steps the tolerance by 5 with Ctrl and the wheel, and ends with
// the first left click: on a target it clears the region in every target
// from the same displayed pixel and records one undo step; beside them it
// changes nothing.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/bgremovecontroller.h"
#include "render/viewsource.h"

#include <QPoint>

#include <vector>

class BgRemoveTool final : public CanvasTool
{
public:
    explicit BgRemoveTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    bool wheel(QWheelEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

    // Nothing while the board is locked, another mode runs or the selection
    // holds no still pictures of one size.
    void activateBgRemove();
    void deactivateBgRemove();
    void clearBgRemovePreview();
    // The preview for the pointer at a viewport position.
    void updateBgRemovePreview(QPoint viewportPos);

    const BgRemoveController &controller() const { return remover; }
    const std::vector<BgPreviewEntry> &previewEntries() const { return entries; }
    qint32 previewGeneration() const { return generation; }
    // The displayed pixel the preview shows; (-1, -1) when none.
    QPoint previewPixel() const { return shownPixel; }

private:
    // Clears the region clicked in every target and ends the tool.
    void applyClick(QPointF scenePos);

    BgRemoveController remover;
    std::vector<BgPreviewEntry> entries;
    // One flood's memory per target, kept from pixel to pixel.
    std::vector<BgRemoveController::FloodBuffers> buffers;
    QPoint shownPixel{-1, -1};
    qint32 generation = 0;
};
