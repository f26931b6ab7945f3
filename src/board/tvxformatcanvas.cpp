// The board file operations on a live canvas: what a save reads of it and
// where a load puts the board.
#include "board/tvxformat.h"

#include "annotate/customcolorstore.h"
#include "board/tvxsavedata.h"
#include "canvas/imagecanvas.h"
#include "imaging/sourcecache.h"
#include "items/groupitem.h"

#include <QGraphicsScene>

namespace TvxFormat {

namespace {

SaveSource sourceOf(ImageCanvas *canvas)
{
    SaveSource source;
    source.scene = canvas->scene();
    for (GroupItem *group : canvas->sceneGroups())
        source.groups.append(group);
    const QRect viewport = canvas->viewport()->rect();
    source.viewCenter = canvas->mapToScene(QPoint((viewport.width() - 1) / 2, (viewport.height() - 1) / 2));
    source.zoom = canvas->transform().m11();
    source.palette = CustomColorStore::paletteToJson();
    return source;
}

} // namespace

bool save(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error)
{
    return saveFull(path, canvas, progress, error);
}

bool saveFull(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error)
{
    return writeBoard(path, sourceOf(canvas), progress, error);
}

TvxSaveData captureSaveData(ImageCanvas *canvas)
{
    return captureSaveData(sourceOf(canvas));
}

bool load(const QString &path, ImageCanvas *canvas, const LoadProgressCallback &progress, LoadReport *report)
{
    LoadTarget target;
    target.scene = canvas->scene();
    target.groupHost = canvas;
    target.reductionLimit = canvas->sourceCache() ? canvas->sourceCache()->bornColdMaxDim() : 0;
    target.clear = [canvas] { canvas->clearCanvas(); };
    target.setPalette = [](const QJsonArray &names) { CustomColorStore::paletteFromJson(names); };
    target.addItem = [canvas](MovableImageItem *item, bool recordMetadata) {
        canvas->addItemToScene(item, recordMetadata);
    };
    // Through the canvas like every item, so a locked board gets a locked group.
    target.addGroup = [canvas](GroupItem *group) { canvas->addGroupToScene(group); };
    target.setViewState = [canvas](double x, double y, double zoom) { canvas->setViewState(x, y, zoom); };
    target.holdFrames = [canvas](bool on) { canvas->viewport()->setUpdatesEnabled(!on); };
    target.finishView = [canvas](double x, double y, double zoom) {
        // The view centres within the scene's extent, which knows the new
        // items only once asked.
        canvas->scene()->sceneRect();
        canvas->setViewState(x, y, zoom);
        canvas->scheduleAtlasRebuild();
    };
    target.waitForFirstFrame = [canvas](const LoadProgressCallback &reportProgress) {
        if (reportProgress)
            reportProgress(LoadPhase::WaitingForFrame, 0, 1);
        canvas->waitForCanvasReady(10000);
        if (reportProgress)
            reportProgress(LoadPhase::WaitingForFrame, 1, 1);
    };
    return readBoard(path, target, progress, report);
}

} // namespace TvxFormat
