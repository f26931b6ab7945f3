/*
 * Creates the board's tools, finds the one that serves an interaction mode and passes board-wide
 * calls on to them. Navigation, selection and text editing are held on their own; the others sit
 * in one owning list, with a table from mode to tool beside it. Leaving items and resets go to
 * both groups, while pending changes are looked for in the list alone.
 */
#include "canvas/tools/canvastools.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/bgremovetool.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/croptool.h"
#include "canvas/tools/edgeextendtool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/eyedroppertool.h"
#include "canvas/tools/heldedit.h"
#include "canvas/tools/navigatetool.h"
#include "canvas/tools/opacitytool.h"
#include "canvas/tools/selecttool.h"
#include "canvas/tools/shapehandletool.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/tabletool.h"
#include "canvas/tools/textedittool.h"
#include "canvas/tools/textwraptool.h"
#include "canvas/tools/transformtool.h"

#include <algorithm>

// Takes ownership of a tool, enters it for its modes and hands back a typed pointer. The table and
// the caller hold plain pointers, valid as long as the list keeps the tool.
template<typename Tool>
Tool *CanvasTools::own(std::unique_ptr<Tool> tool, std::initializer_list<int> modes)
{
    // Fetched before the move, which leaves the unique pointer null.
    Tool *raw = tool.get();
    ownTools.push_back(std::move(tool));
    for (const int mode : modes)
        modeTools.emplace(mode, raw);
    return raw;
}

CanvasTools::CanvasTools(ImageCanvas &canvas)
    : nav(std::make_unique<NavigateTool>(canvas))
    , sel(std::make_unique<SelectTool>(canvas))
    , text(std::make_unique<TextEditTool>(canvas))
{
    // Interaction modes with a tool of their own, by mode. One transform
    // tool serves the four transform modes.
    xform = own(std::make_unique<TransformTool>(canvas),
                {ImageCanvas::GizmoScale, ImageCanvas::GizmoRotate, ImageCanvas::RotateMode, ImageCanvas::ScaleMode});
    wrap = own(std::make_unique<TextWrapTool>(canvas), {ImageCanvas::TextWrapDrag});
    cropping = own(std::make_unique<CropTool>(canvas), {ImageCanvas::Crop});
    extending = own(std::make_unique<EdgeExtendTool>(canvas), {ImageCanvas::EdgeExtend});
    drawing = own(std::make_unique<CreateTool>(canvas), {ImageCanvas::Create});
    erasing = own(std::make_unique<EraseTool>(canvas), {ImageCanvas::Erase});
    sampling = own(std::make_unique<EyedropperTool>(canvas), {ImageCanvas::Eyedropper});
    shaping = own(std::make_unique<ShapeHandleTool>(canvas),
                  {ImageCanvas::LineEndpointDrag, ImageCanvas::ShapeHandleDrag, ImageCanvas::ShapeResize});
    fading = own(std::make_unique<OpacityTool>(canvas), {ImageCanvas::Opacity});
    removing = own(std::make_unique<BgRemoveTool>(canvas), {ImageCanvas::BackgroundRemoval});
    tableDrawing = own(std::make_unique<TableTool>(canvas), {ImageCanvas::TableCreate});
    // Without a mode this tool and the next are never found by mode, but being in the list they
    // still get resets and news of leaving items.
    tableEditing = own(std::make_unique<TableEditTool>(canvas), {});
    held = own(std::make_unique<HeldEdit>(canvas), {});
}

// Defined here, where the includes make the tool types complete, as deleting them through unique
// pointers requires.
CanvasTools::~CanvasTools() = default;

// A mode that was not entered falls back to the selection tool: Crop gives the crop tool, None the
// selection tool.
CanvasTool &CanvasTools::forMode(int mode) const
{
    const auto it = modeTools.find(mode);
    return it != modeTools.end() ? *it->second : *sel;
}

// Told to every tool, not just the one of the current mode, since an idle tool may still hold a
// pointer to the item.
void CanvasTools::forgetItem(const QGraphicsItem *item)
{
    nav->forgetItem(item);
    sel->forgetItem(item);
    text->forgetItem(item);
    for (auto &tool : ownTools)
        tool->forgetItem(item);
}

void CanvasTools::reset()
{
    nav->reset();
    sel->reset();
    text->reset();
    for (auto &tool : ownTools)
        tool->reset();
}

bool CanvasTools::hasPendingChange() const
{
    return std::any_of(ownTools.cbegin(), ownTools.cend(),
                       [](const std::unique_ptr<CanvasTool> &tool) { return tool->hasPendingChange(); });
}

void CanvasTools::commitPendingChanges()
{
    for (auto &tool : ownTools) {
        // Asked again right before each commit, so a tool with nothing pending by then is passed
        // over.
        if (tool->hasPendingChange())
            tool->commitPendingChange();
    }
}
