// The canvas's one modal state. 1 to 7 live from a press to its release; the
// others are left through their own exits.
#pragma once

namespace CanvasMode {

enum InteractionMode : int {
    None = 0,
    GizmoScale = 1,
    GizmoRotate = 2,
    LineEndpointDrag = 3,
    ShapeHandleDrag = 4,
    ShapeResize = 5,
    EdgeExtend = 6,
    TextWrapDrag = 7,
    RotateMode = 8,
    ScaleMode = 9,
    Crop = 11,
    Opacity = 12,
    BackgroundRemoval = 13,
    Create = 14,
    Eyedropper = 15,
    TableCreate = 16,
    Erase = 17,
};

} // namespace CanvasMode
