// The BeeRef board import on a live canvas: where its items go, and the merge
// of a board into the open one from the Import command.
#include "canvas/beeimportcanvas.h"

#include "board/progressoverlay.h"
#include "canvas/imagecanvas.h"
#include "edit/importitemscommand.h"
#include "imaging/sourcecache.h"

#include <QCoreApplication>
#include <QMessageBox>

BeeImport::Target beeImportTargetFor(ImageCanvas *canvas)
{
    BeeImport::Target target;
    if (!canvas)
        return target;
    target.scene = canvas->scene();
    target.reductionLimit = canvas->sourceCache() ? canvas->sourceCache()->bornColdMaxDim() : 0;
    target.addItem = [canvas](MovableImageItem *item) { canvas->addItemToScene(item); };
    target.frameView = [canvas] { canvas->frameViewAction(); };
    target.scheduleAtlasRebuild = [canvas] { canvas->scheduleAtlasRebuild(); };
    target.waitForFirstFrame = [canvas](const LoadProgressCallback &report) {
        canvas->waitForFirstReadyFrame(report, 10000);
    };
    return target;
}

void ImageCanvas::importBoardMerge(const QString &path)
{
    if (readOnlyBlocked())
        return;
    BeeImport::Result result;
    bool ok = false;
    // The window keeps painting meanwhile, but takes no edits or file commands
    // while the import holds its items.
    emit importStarted();
    ok = BeeImport::importBoard(path, beeImportTargetFor(this), &result, {true, true},
                                createLoadProgressCallback(progressOverlay(), 100));
    emit importFinished();
    if (!result.items.empty())
        pushUndo(new ImportItemsCommand(this, result.items));
    QString summary = BeeImport::summary(result);
    // A board read whole, or one with nothing on it, still gets its count
    // (the shared summary is empty when there is nothing to warn about); a
    // board of which nothing could be taken is a failure.
    if (ok && summary.isEmpty())
        summary = tr("Imported %1 item(s), skipped %2.").arg(result.imported).arg(result.skipped);
    if (ok && (result.imported > 0 || result.skipped == 0)) {
        QMessageBox::information(this, tr("Board Imported"), summary, QMessageBox::Ok);
    } else {
        // Why: the reason the board could not be read, or what became of
        // each of its items.
        QString text = tr("Could not import %1").arg(path);
        const QString why = ok ? summary : result.messages.join(QLatin1Char('\n'));
        if (!why.isEmpty())
            text += QStringLiteral("\n\n") + why;
        QMessageBox::warning(this, tr("Import Failed"), text, QMessageBox::Ok);
    }
}
