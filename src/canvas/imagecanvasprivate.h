// The canvas's own state behind its front: the parts it owns and the little
// that is the canvas's alone (the interaction mode, the view's saved states).
// Only the canvas's own source files include this.
#pragma once

#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "edit/selectionfilter.h"
#include "imaging/imagedatabase.h"

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QTransform>

#include <memory>

struct ImageCanvas::Private
{
    UndoGate *gate = nullptr;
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
