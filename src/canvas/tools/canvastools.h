// The tool table of the canvas: the navigate tool, which sees every event
// first, the select tool of mode 0, and one tool per interaction mode that has
// its own. A new mode is a new tool class and one line in the table.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

class BgRemoveTool;
class CanvasTool;
class CropTool;
class EdgeExtendTool;
class CreateTool;
class EraseTool;
class HeldEdit;
class EyedropperTool;
class ImageCanvas;
class NavigateTool;
class OpacityTool;
class QGraphicsItem;
class SelectTool;
class ShapeHandleTool;
class TableEditTool;
class TableTool;
class TextEditTool;
class TextWrapTool;
class TransformTool;

class CanvasTools
{
public:
    explicit CanvasTools(ImageCanvas &canvas);
    ~CanvasTools();
    CanvasTools(const CanvasTools &) = delete;
    CanvasTools &operator=(const CanvasTools &) = delete;

    NavigateTool &navigate() const { return *nav; }
    SelectTool &select() const { return *sel; }
    // Text creation and in-place editing; sees every event after the navigate
    // tool and before the active tool.
    TextEditTool &textEdit() const { return *text; }
    // Scale and rotate drags of the gizmo, the rotate and scale modes.
    TransformTool &transform() const { return *xform; }
    // The drag of a text's wrap-width handle.
    TextWrapTool &textWrap() const { return *wrap; }
    // Crop mode and the Shift-drag of a picture's side.
    CropTool &crop() const { return *cropping; }
    EdgeExtendTool &edgeExtend() const { return *extending; }
    // Drawing strokes and shapes (create mode), erasing pixels, sampling colours.
    CreateTool &create() const { return *drawing; }
    EraseTool &erase() const { return *erasing; }
    EyedropperTool &eyedropper() const { return *sampling; }
    // Drags of a single shape's handles.
    ShapeHandleTool &shapeHandles() const { return *shaping; }
    // The opacity fade and background removal.
    OpacityTool &opacity() const { return *fading; }
    BgRemoveTool &bgRemove() const { return *removing; }
    // Table mode, and the editing of tables already on the board (which
    // sees every event after the navigate tool).
    TableTool &table() const { return *tableDrawing; }
    TableEditTool &tableEdit() const { return *tableEditing; }
    // An edit of pictures waiting for their full pixels, with the board's
    // input held meanwhile.
    HeldEdit &heldEdit() const { return *held; }
    // The tool of an interaction mode; the select tool where a mode has none
    // of its own.
    CanvasTool &forMode(int mode) const;

    // Every tool drops its pointers to an item leaving the board.
    void forgetItem(const QGraphicsItem *item);
    // Every tool leaves its gesture.
    void reset();
    // Whether a tool holds a change that follows the pointer unrecorded,
    // and recording every such change as its click would.
    bool hasPendingChange() const;
    void commitPendingChanges();

private:
    template<typename Tool>
    Tool *own(std::unique_ptr<Tool> tool, std::initializer_list<int> modes);

    std::unique_ptr<NavigateTool> nav;
    std::unique_ptr<SelectTool> sel;
    std::unique_ptr<TextEditTool> text;
    TransformTool *xform = nullptr;
    TextWrapTool *wrap = nullptr;
    CropTool *cropping = nullptr;
    EdgeExtendTool *extending = nullptr;
    CreateTool *drawing = nullptr;
    EraseTool *erasing = nullptr;
    EyedropperTool *sampling = nullptr;
    ShapeHandleTool *shaping = nullptr;
    OpacityTool *fading = nullptr;
    BgRemoveTool *removing = nullptr;
    TableTool *tableDrawing = nullptr;
    TableEditTool *tableEditing = nullptr;
    HeldEdit *held = nullptr;
    // A tool may serve several modes; each is owned once.
    std::vector<std::unique_ptr<CanvasTool>> ownTools;
    std::map<int, CanvasTool *> modeTools;
};
