// Whether the program may move the mouse pointer itself. Wayland forbids it,
// so tools that would hold the pointer in place let it travel there instead.
#pragma once

bool canWarpPointer();
