#include "canvas/tools/canvastools.h"

#include "canvas/tools/navigatetool.h"
#include "canvas/tools/selecttool.h"
#include "canvas/tools/textedittool.h"

CanvasTools::CanvasTools(ImageCanvas &canvas)
    : nav(std::make_unique<NavigateTool>(canvas))
    , sel(std::make_unique<SelectTool>(canvas))
    , text(std::make_unique<TextEditTool>(canvas))
{
    // Interaction modes with a tool of their own, by mode:
    // modeTools.emplace(ImageCanvas::Crop, std::make_unique<CropTool>(canvas));
}

CanvasTools::~CanvasTools() = default;

CanvasTool &CanvasTools::forMode(int mode) const
{
    const auto it = modeTools.find(mode);
    return it != modeTools.end() ? *it->second : *sel;
}

void CanvasTools::forgetItem(const QGraphicsItem *item)
{
    nav->forgetItem(item);
    sel->forgetItem(item);
    text->forgetItem(item);
    for (auto &[mode, tool] : modeTools)
        tool->forgetItem(item);
}

void CanvasTools::reset()
{
    nav->reset();
    sel->reset();
    text->reset();
    for (auto &[mode, tool] : modeTools)
        tool->reset();
}
