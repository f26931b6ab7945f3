// What undo steps and controllers ask of the board they edit: putting items
// and groups on it and taking them off, the scene they live in, repainting,
// and the board's colours and text look. The canvas implements it, so the
// steps never need the canvas itself.
#pragma once

#include "render/rhirenderer.h"

#include <memory>

class GroupItem;
class MovableImageItem;
class ProgressOverlay;
class QColor;
class QGraphicsScene;
class TextPreferences;

class BoardHost
{
public:
    virtual ~BoardHost() = default;

    virtual QGraphicsScene *boardScene() const = 0;
    // Adds the item to the scene and registers it (records its metadata).
    virtual void addItemToScene(MovableImageItem *item) = 0;
    // Unregisters the item and takes it out of the scene; the caller owns it.
    virtual void removeItemFromScene(MovableImageItem *item) = 0;
    // Adds the group with everything in it and registers its pictures.
    virtual void addGroupToScene(GroupItem *group) = 0;
    // The group leaves the scene with everything in it; the caller owns it.
    virtual void removeGroupFromScene(GroupItem *group) = 0;
    virtual void scheduleAtlasRebuild() = 0;
    // The atlas thumbnail kept for a picture about to come back to the board
    // (see RhiRenderer::offerThumbnail); a board without a GPU view has no
    // use for it.
    virtual void offerAtlasThumbnail(MovableImageItem *, std::shared_ptr<RhiRenderer::PreparedThumb>) {}
    // The item's pixels changed: the GPU view takes them up again.
    virtual void reloadItemInRenderer(MovableImageItem *item) = 0;

    // Draw the board again: the next frame, shared by every request made
    // before it, shows the change.
    virtual void renderNow() = 0;
    // Re-place the selection handles (a text's link toggle changed).
    virtual void updateGizmo() = 0;
    virtual TextPreferences *textPreferences() const = 0;

    // Board colours of the preferences; none of them writes a setting.
    virtual void setCanvasColor(const QColor &color) = 0;
    virtual void setGradientColor1(const QColor &color) = 0;
    virtual void setGradientColor2(const QColor &color) = 0;
    // Stores the default group colour and gives it to every group on the board.
    virtual void setGroupColor(const QColor &color) = 0;
    // An invalid colour means the automatic dot colour.
    virtual void setGridDotColor(const QColor &color) = 0;

    // Pixel edits: the picture's pixels were replaced (a huge picture gets
    // its detail levels rebuilt in the background behind a quick proxy).
    virtual void reloadItemPixels(MovableImageItem *item) = 0;
    // The GPU view uploads the picture in its next frame without deferring it.
    virtual void prioritizeNextUpload(MovableImageItem *item) = 0;
    // Waits, painting, until the board has drawn a complete frame (at most
    // the given milliseconds).
    virtual void waitForCanvasReady(int timeoutMs) = 0;
    // The overlay that covers the board during long work; null when none.
    virtual ProgressOverlay *progressOverlay() const = 0;
};
