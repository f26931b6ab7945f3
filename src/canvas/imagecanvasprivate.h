// The canvas's own state behind its front: the parts it owns and the little
// that is the canvas's alone (the interaction mode, the view's saved states).
// Only the canvas's own source files include this.
#pragma once

#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "edit/selectionfilter.h"
#include "imaging/imagedatabase.h"

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QTransform>

#include <memory>

class QMouseEvent;

// The buttons pressed on the board and not let go yet, where the pointer
// last was, and the buttons whose gesture was ended early (the window saved
// or asked in the middle of it): the rest of such a press, its moves and
// its late release, which X delivers to the board whatever happened
// meanwhile, reach no tool.
struct PointerHold
{
    Qt::MouseButtons held;
    Qt::MouseButtons ended;
    // Presses seen so far: tells one press from the next.
    quint64 presses = 0;
    QPoint lastPos;
    Qt::KeyboardModifiers lastModifiers;

    // Notes a pointer event of the viewport; true when it belongs to an
    // ended gesture and goes no further.
    bool swallow(const QMouseEvent *event);
};

struct ImageCanvas::Private
{
    UndoGate *gate = nullptr;
    EditWaitHost *waitHost = nullptr;
    SceneRegistry *registry = nullptr;
    ViewChrome *viewChrome = nullptr;
    std::unique_ptr<CanvasTools> toolTable;
    std::unique_ptr<CanvasKeyHandler> keyHandler;
    RhiViewport *gpu = nullptr;
    TextOverlayWidget *overlay = nullptr;
    SourceCache *cache = nullptr;
    CanvasAppearance look;
    CanvasSettings prefs;
    LayoutPreferences layout;
    bool groupMarqueeMode = false;
    GroupModeBar *groupBar = nullptr;
    RenameController *renamer = nullptr;
    std::unique_ptr<TransformGizmo> transformGizmo;
    std::unique_ptr<SmartGuides> guides;
    SelectionOrder *order = nullptr;
    SelectionFilter filter;
    SelectionFilterBar *filterBar = nullptr;

    int mode = None;
    bool createModeActive = false;
    PointerHold pointer;
    QTimer smoothRestoreTimer;
    bool smoothPixmapSuspended = false;
    int cornerRadiusPreview = 0;

    QRect shrinkSavedGeometry;
    QTransform shrinkSavedTransform;
    int shrinkSavedScrollX = 0;
    int shrinkSavedScrollY = 0;
    bool pendingViewRestore = false;
    QPointF pendingRestoreCentre;
    QTransform pendingRestoreTransform;

    std::unique_ptr<ImportRoad> importer;
    AnimationGlue *animations = nullptr;
    TextPreferences *textPrefs = nullptr;
    TextFormatBinding *formatBinding = nullptr;
    FindController *finder = nullptr;
    ImageDatabase metadata;
    QString fileStamp;
    QPointer<TvxLoadSession> loadSession;
    CanvasDrops *dropHandler = nullptr;
    WebDownloads *downloads = nullptr;
};
