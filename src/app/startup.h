// What the program does at start around its window, in one place so that a
// benchmark of the start runs the same steps as the program itself.
#pragma once

class QApplication;

namespace Startup {

// Before the application object exists: the rendering surface's defaults,
// the image reader's allocation limit, the pixmap cache and the log file.
void prepareProcess();

// Once it exists: the names the settings are kept under, the icon, the
// bundled fonts and the style sheet.
void dressApplication(QApplication &app);

} // namespace Startup
