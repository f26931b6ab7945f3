// The board file operations on a live canvas: what a save reads of it and
// where a load puts the board.
#include "board/tvxformat.h"

#include "annotate/customcolorstore.h"
#include "board/tvxloadsession.h"
#include "board/tvxsavedata.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "imaging/sourcecache.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QGraphicsScene>

#include <utility>
#include <vector>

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

bool save(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error,
          const std::optional<QString> &expectedState)
{
    SaveSource source = sourceOf(canvas);
    source.expectedState = expectedState;
    const QString stamp = boardFileStamp(path);
    bool saved = false;
    if (!stamp.isEmpty() && stamp == canvas->boardFileStamp()) {
        SaveError incremental;
        saved = writeBoardIncremental(path, source, progress, &incremental);
        // A full save would meet the same: no access, no room, another
        // program writing the file; and one found changed is not written.
        if (!saved
            && (incremental.code == NoWriteAccess || incremental.code == NoSpace || incremental.code == ChangedOnDisk
                || incremental.code == BoardBusy)) {
            if (error)
                *error = incremental;
            return false;
        }
    }
    if (!saved)
        saved = writeBoard(path, source, progress, error);
    if (saved)
        canvas->setBoardFileStamp(boardFileStamp(path));
    return saved;
}

bool saveIncremental(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error)
{
    return writeBoardIncremental(path, sourceOf(canvas), progress, error);
}

bool saveFull(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error)
{
    return writeBoard(path, sourceOf(canvas), progress, error);
}

TvxSaveData captureSaveData(ImageCanvas *canvas)
{
    // Names typed in the rename box and not yet applied are kept by the
    // backup as a typed text is: the records are taken with them, and the
    // pictures keep their names until the rename is applied.
    std::vector<std::pair<MovableImageItem *, QString>> typed = canvas->renameController().pendingRenames();
    for (auto &[item, name] : typed)
        std::swap(item->exportName, name);
    TvxSaveData data = captureSaveData(sourceOf(canvas));
    for (auto &[item, name] : typed)
        std::swap(item->exportName, name);
    return data;
}

namespace {

LoadTarget targetOf(ImageCanvas *canvas)
{
    LoadTarget target;
    target.scene = canvas->scene();
    target.groupHost = canvas;
    target.reductionLimit = canvas->sourceCache() ? canvas->sourceCache()->bornColdMaxDim() : 0;
    target.clear = [canvas] { canvas->clearCanvas(); };
    target.setPalette = [](const QJsonArray &names) { CustomColorStore::paletteFromJson(names); };
    target.setLegacyColors = [](const QJsonArray &names) { CustomColorStore::fromJson(names); };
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
        canvas->waitForFirstReadyFrame(reportProgress, 10000);
    };
    target.installed = [canvas](MovableImageItem *item) {
        canvas->reloadItemInRenderer(item);
        canvas->maybeStartAsyncMipBuild(item);
        canvas->recordItemMetadata(item);
    };
    target.scheduleAtlasRebuild = [canvas] { canvas->scheduleAtlasRebuild(); };
    return target;
}

} // namespace

bool load(const QString &path, ImageCanvas *canvas, const LoadProgressCallback &progress, LoadReport *report)
{
    // A load still filling the board in ends before the board is replaced.
    canvas->cancelActiveLoadSession();
    const LoadTarget target = targetOf(canvas);
    LoadReport read;
    if (!readBoard(path, target, progress, &read)) {
        if (report)
            report->failure = read.failure;
        return false;
    }
    // The file as it was read: a save asks before writing over a change
    // made since.
    canvas->setBoardFileStamp(read.fileStamp);
    if (report)
        *report = read;
    return true;
}

} // namespace TvxFormat

namespace TvxFormat {

bool loadProgressive(const QString &path, ImageCanvas *canvas, LoadReport *report)
{
    if (!canvas)
        return false;
    canvas->cancelActiveLoadSession();
    LoadTarget target = targetOf(canvas);
    // The placeholders are drawn as they are built. Only a window that has
    // drawn nothing yet (a board named on the command line) holds its frames
    // until the pictures' placeholders are on the board: its first frame
    // makes the graphics device and compiles its pipelines, most of a second
    // on a software renderer, which would otherwise come before the pictures
    // start decoding instead of beside it.
    target.holdFrames = nullptr;
    if (const RhiViewport *view = canvas->rhiViewport(); view && !view->hasDrawnFrame())
        target.holdFrames = [canvas](bool on) { canvas->viewport()->setUpdatesEnabled(!on); };
    target.waitForFirstFrame = nullptr;
    auto *session = new TvxLoadSession(std::move(target), canvas);
    canvas->setActiveLoadSession(session);
    LoadReport read;
    if (!session->start(path, &read)) {
        canvas->cancelActiveLoadSession();
        if (report) {
            report->failure = read.failure;
            report->cancelled = read.cancelled;
        }
        return false;
    }
    canvas->setBoardFileStamp(read.fileStamp);
    if (report)
        *report = read;
    return true;
}

} // namespace TvxFormat
