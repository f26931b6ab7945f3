#include "canvas/clipboardoperations.h"

#include "board/progressoverlay.h"
#include "board/tvxloadsession.h"
#include "canvas/arrangeoperations.h"
#include "canvas/editwaithost.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/undogate.h"
#include "edit/deletecommand.h"
#include "edit/groupcommands.h"
#include "edit/placeditemscommand.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/richtextlimits.h"
#include "text/tableitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/externalpaste.h"
#include "transfer/itemclone.h"

#include <QClipboard>
#include <QCursor>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUndoStack>

#include <algorithm>
#include <map>

namespace ClipboardOperations {

namespace {

bool hasSelectedGroupAncestor(const QGraphicsItem *item)
{
    for (const QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (p->isSelected() && qgraphicsitem_cast<const GroupItem *>(p))
            return true;
    }
    return false;
}

// Bottom to top in the scene's stacking order; stable.
template<typename T>
void sortBottomToTop(const QGraphicsScene *scene, std::vector<T *> &list)
{
    if (list.size() < 2)
        return;
    QHash<const QGraphicsItem *, int> rank;
    const QList<QGraphicsItem *> order = itemsInStackingOrder(scene);
    rank.reserve(order.size());
    for (int i = 0; i < order.size(); ++i)
        rank.insert(order.at(i), i);
    std::stable_sort(list.begin(), list.end(),
                     [&rank](const T *a, const T *b) { return rank.value(a, -1) < rank.value(b, -1); });
}

// Makes exactly these items the selection in one change. Selected one by one,
// each item would tell every follower of the selection (its order, the gizmo,
// the bars, the info display), and each of them looks at the whole selection:
// a paste of thousands of items would take minutes.
void selectOnly(QGraphicsScene *scene, const std::vector<MovableImageItem *> &items,
                const std::vector<GroupItem *> &groups)
{
    const bool wasBlocked = scene->blockSignals(true);
    scene->clearSelection();
    for (MovableImageItem *item : items)
        item->setSelected(true);
    for (GroupItem *group : groups)
        group->setSelected(true);
    scene->blockSignals(wasBlocked);
    emit scene->selectionChanged();
}

GroupStepRefresh groupRefreshOf(ImageCanvas &canvas)
{
    ImageCanvas *board = &canvas;
    return [board] {
        board->updateGizmo();
        board->renderNow();
    };
}

// Takes items that a refused step would have left on the board without an
// owner off the board again.
void discard(ImageCanvas &canvas, const std::vector<MovableImageItem *> &items, const std::vector<GroupItem *> &groups,
             const std::vector<CompanionTitleLink> &titles)
{
    for (const CompanionTitleLink &link : titles) {
        link.title->setTitleParent(nullptr);
        canvas.removeItemFromScene(link.title);
    }
    for (MovableImageItem *item : items) {
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
            text->setTitleParent(nullptr);
    }
    for (MovableImageItem *item : items)
        canvas.removeItemFromScene(item);
    for (GroupItem *group : groups)
        canvas.removeGroupFromScene(group);
    for (const CompanionTitleLink &link : titles)
        delete link.title;
    for (MovableImageItem *item : items)
        delete item;
    for (GroupItem *group : groups)
        delete group;
    canvas.scheduleAtlasRebuild();
}

// Clones of pictures that a board's open has not filled in yet are filled
// with them.
void fillWithSources(ImageCanvas &canvas, const ItemClone::CloneMap &map)
{
    TvxLoadSession *session = canvas.activeLoadSession();
    if (!session)
        return;
    for (const auto &[from, to] : map) {
        const auto *source = qgraphicsitem_cast<const MovableImageItem *>(from);
        auto *clone = qgraphicsitem_cast<MovableImageItem *>(to);
        if (source && clone)
            session->adopt(source, clone);
    }
}

} // namespace

QString decodeNotice(TvxFragment::DecodeFailure failure)
{
    switch (failure) {
    case TvxFragment::DecodeFailure::None:
        return {};
    case TvxFragment::DecodeFailure::OtherProgram:
    case TvxFragment::DecodeFailure::OlderVersion:
        return QCoreApplication::translate(
            "ImageCanvas", "The copied items come from another program or an older version and cannot be pasted.");
    case TvxFragment::DecodeFailure::Malformed:
    case TvxFragment::DecodeFailure::TooLarge:
        break;
    }
    return QCoreApplication::translate("ImageCanvas",
                                       "The copied items on the clipboard are damaged or too large to paste.");
}

void collectCloneSelection(const ImageCanvas &canvas, std::vector<GroupItem *> &groups,
                           std::vector<MovableImageItem *> &items)
{
    groups.clear();
    items.clear();
    const QList<QGraphicsItem *> selected = canvas.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (hasSelectedGroupAncestor(item))
            continue;
        if (auto *group = qgraphicsitem_cast<GroupItem *>(item)) {
            groups.push_back(group);
        } else if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item)) {
            // A title comes with its group's clone when its parent lies in a
            // selected group.
            if (auto *text = qgraphicsitem_cast<MovableTextItem *>(board); text && text->titleParent()) {
                QGraphicsItem *parent = text->titleParent();
                if ((parent->isSelected() && qgraphicsitem_cast<GroupItem *>(parent))
                    || hasSelectedGroupAncestor(parent))
                    continue;
            }
            items.push_back(board);
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->isTextItem())
            continue;
        const std::vector<MovableTextItem *> titles = items[i]->titleItems;
        for (MovableTextItem *title : titles) {
            if (std::find(items.begin(), items.end(), title) == items.end())
                items.push_back(title);
        }
    }
    sortBottomToTop(canvas.scene(), groups);
    sortBottomToTop(canvas.scene(), items);
}

bool carryStoredPictures(ImageCanvas &canvas, const std::vector<GroupItem *> &groups,
                         const std::vector<MovableImageItem *> &items)
{
    QPointer<TvxLoadSession> session = canvas.activeLoadSession();
    if (!session)
        return true;
    std::vector<MovableImageItem *> pictures;
    for (MovableImageItem *item : items) {
        if (session->isWaitingForPixels(item))
            pictures.push_back(item);
    }
    for (GroupItem *group : groups) {
        std::vector<MovableImageItem *> below;
        ItemClone::collectDescendantImages(group, below);
        for (MovableImageItem *item : below) {
            if (session->isWaitingForPixels(item))
                pictures.push_back(item);
        }
    }
    if (pictures.empty())
        return true;
    int waiting = session->lendStoredBytes(pictures);
    if (waiting == 0)
        return true;

    // The open reads its pictures in the file's order, and has not come to
    // these yet: usually a moment. The board's input waits with the copy.
    const int total = waiting;
    ProgressOverlay *progress = canvas.progressOverlay();
    QEventLoop loop;
    bool givenUp = false;
    const auto lend = [&] {
        if (session && !session->isFinished())
            waiting = session->lendStoredBytes(pictures);
        if (progress)
            progress->updateCount(total - waiting);
        if (waiting == 0 || !session || session->isFinished())
            loop.quit();
    };
    QObject::connect(session, &TvxLoadSession::storedBytesRead, &loop, lend);
    QObject::connect(session, &TvxLoadSession::finished, &loop, &QEventLoop::quit);
    QObject::connect(session, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (progress) {
        QObject::connect(progress, &ProgressOverlay::cancelled, &loop, [&] {
            givenUp = true;
            loop.quit();
        });
        progress->startCountMode(total);
        progress->setCountCaption(
            QCoreApplication::translate("ImageCanvas", "Reading %n picture(s) from the board file…", nullptr, total));
    }
    // In a window, what the user gives it meanwhile (the next key, a click,
    // a command) is kept and acts after the copy, as if the bytes had been
    // there; Escape given first gives the wait up. A board on its own holds
    // its input as a file operation does.
    EditWaitHost *host = canvas.editWaitHost();
    if (host) {
        host->beginEditWait([&] {
            givenUp = true;
            loop.quit();
        });
    } else {
        emit canvas.importStarted();
    }
    loop.exec();
    if (progress)
        progress->finish();
    if (host)
        host->endEditWait();
    else
        emit canvas.importFinished();

    if (givenUp)
        return false;
    // The file changed under the open, which took the board away with it.
    if (session && !session->failureMessage().isEmpty())
        return false;
    // Once the open has ended, every picture it left waiting holds whatever
    // stored bytes could be read.
    int unreadable = 0;
    for (const MovableImageItem *item : pictures) {
        if (item->tiers().cachedImageData.isEmpty())
            ++unreadable;
    }
    if (unreadable > 0) {
        emit canvas.undoToastRequested(QCoreApplication::translate(
            "ImageCanvas", "%n picture(s) cannot be read from the board file, so nothing was copied.", nullptr,
            unreadable));
        return false;
    }
    return true;
}

bool copySelected(ImageCanvas &canvas)
{
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    canvas.collectCloneSelection(groups, items);
    if (!carryStoredPictures(canvas, groups, items))
        return false;
    QPointer<ImageCanvas> weak(&canvas);
    ClipboardService::instance()->copy(groups, items, canvas.activeLoadSession(), [weak](const QString &notice) {
        if (weak)
            emit weak->undoToastRequested(notice);
    });
    return true;
}

void cutSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    if (!copySelected(canvas))
        return;
    canvas.undoStack()->beginMacro(QCoreApplication::translate("ImageCanvas", "Cut"));
    deleteSelected(canvas);
    canvas.endUndoMacro();
}

void deleteSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    QGraphicsScene *scene = canvas.scene();
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : selected) {
        if (auto *group = qgraphicsitem_cast<GroupItem *>(item))
            groups.push_back(group);
        else if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    // Inner groups first, so each frame is dissolved while its parent is
    // still there to take its members.
    std::stable_sort(groups.begin(), groups.end(), [](const GroupItem *a, const GroupItem *b) {
        int da = 0;
        int db = 0;
        for (const QGraphicsItem *p = a->parentItem(); p; p = p->parentItem())
            ++da;
        for (const QGraphicsItem *p = b->parentItem(); p; p = p->parentItem())
            ++db;
        return da > db;
    });
    const GroupStepRefresh refresh = groupRefreshOf(canvas);
    for (GroupItem *group : groups)
        canvas.pushUndo(new DeleteGroupCommand(group, scene, refresh));
    if (!items.empty())
        canvas.pushUndo(new DeleteCommand(&canvas, std::move(items)));
    canvas.updateGizmo();
    canvas.renderNow();
}

void duplicateSelected(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked() || !canvas.hasSelection())
        return;
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    collectCloneSelection(canvas, groups, items);

    std::vector<GroupItem *> groupClones;
    std::vector<CompanionTitleLink> titleLinks;
    std::vector<MovableImageItem *> spawn;
    for (GroupItem *source : groups) {
        ItemClone::CloneMap map;
        GroupItem *clone = ItemClone::cloneGroupTree(source, &canvas, map);
        ItemClone::placeAtSceneOf(clone, source);
        clone->setZValue(source->zValue());
        canvas.addGroupToScene(clone);
        groupClones.push_back(clone);
        fillWithSources(canvas, map);
        ItemClone::collectDescendantImages(clone, spawn);
        for (const auto &[from, to] : map) {
            const std::vector<MovableTextItem *> *titles = ItemClone::companionTitlesOf(from);
            if (!titles)
                continue;
            const std::vector<MovableTextItem *> copy = *titles;
            for (MovableTextItem *title : copy) {
                // A title grouped together with its parent is already cloned
                // with the tree: it is only attached to the parent's clone.
                if (ItemClone::attachMemberTitle(map, title, from, title->titleOffset()))
                    continue;
                MovableTextItem *made =
                    ItemClone::materializeCompanionTitle(title, to, title->titleOffset(), QPointF(), &canvas);
                titleLinks.push_back({made, to, title->titleOffset()});
                spawn.push_back(made);
            }
        }
    }

    // Each clone directly above its source and below whatever was above it.
    std::map<double, std::vector<size_t>> byZ;
    for (size_t i = 0; i < items.size(); ++i)
        byZ[items[i]->zValue()].push_back(i);
    std::vector<double> zOf(items.size(), 0.0);
    for (const auto &[z, indices] : byZ) {
        const QList<double> values = ArrangeOperations::zSlotsAbove(items[indices.front()], int(indices.size()));
        for (size_t k = 0; k < indices.size(); ++k)
            zOf[indices[k]] = k < size_t(values.size()) ? values[qsizetype(k)] : z;
    }
    std::vector<MovableImageItem *> clones;
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *source = items[i];
        MovableImageItem *clone = ItemClone::cloneItem(source);
        // A source inside a group that is not cloned keeps its place on the
        // board: the clone, at top level, gets the source's scene transform.
        ItemClone::placeAtSceneOf(clone, source);
        clone->setOpacity(source->opacity());
        clone->setZValue(zOf[i]);
        canvas.addItemToScene(clone);
        clones.push_back(clone);
        if (TvxLoadSession *session = canvas.activeLoadSession())
            session->adopt(source, clone);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        auto *title = qgraphicsitem_cast<MovableTextItem *>(items[i]);
        if (!title || !title->parentImage())
            continue;
        const auto it = std::find(items.begin(), items.end(), title->parentImage());
        if (it == items.end())
            continue;
        auto *cloneTitle = static_cast<MovableTextItem *>(clones[i]);
        cloneTitle->setTitleParent(clones[size_t(it - items.begin())]);
        cloneTitle->setTitleOffset(title->titleOffset());
        cloneTitle->updateFromParent();
    }
    selectOnly(canvas.scene(), clones, groupClones);
    canvas.scheduleAtlasRebuild();
    if (clones.empty() && groupClones.empty())
        return;
    spawn.insert(spawn.end(), clones.begin(), clones.end());
    if (RhiViewport *view = canvas.rhiViewport(); view && !spawn.empty())
        view->triggerSpawnPulse(spawn);
    auto *step = new DuplicateCommand(&canvas, clones, groupClones, titleLinks);
    if (!canvas.undoGate().push(step))
        discard(canvas, clones, groupClones, titleLinks);
}

void pasteAtCursor(ImageCanvas &canvas)
{
    if (canvas.readOnlyBlocked())
        return;
    // While a table cell is edited, a paste is text typed into the cell.
    if (canvas.tools().tableEdit().editingTable()) {
        canvas.tools().tableEdit().pasteIntoCell();
        return;
    }
    pasteAt(canvas, canvas.mapToScene(canvas.viewport()->mapFromGlobal(QCursor::pos())));
}

// The paste itself; pasteAt() adds the notice of texts read in a simpler form.
void pasteWithoutNotice(ImageCanvas &canvas, QPointF scenePos);

void pasteAt(ImageCanvas &canvas, QPointF scenePos)
{
    if (canvas.readOnlyBlocked())
        return;
    // Texts and cells read in a simpler form than they came are told of once
    // the paste is done, whichever road it took.
    RichTextLimits::Tally reduced;
    pasteWithoutNotice(canvas, scenePos);
    if (reduced.any())
        canvas.showToolHint(RichTextLimits::notice(reduced), 5000);
}

void pasteWithoutNotice(ImageCanvas &canvas, QPointF scenePos)
{
    ClipboardService *service = ClipboardService::instance();
    // Another program holds the clipboard (another window of this program
    // is one too): it is read off the GUI thread, the window answering
    // meanwhile. Items copied in this window paste at once.
    if (!service->hasPrototypes() && otherProgramHoldsClipboard()) {
        pasteFromOtherProgramClipboard(canvas, scenePos);
        return;
    }
    // Asked only of this process's platform clipboard, which answers from
    // memory; where this window's selection server holds the clipboard, its
    // copy pastes from the prototypes without asking anyone.
    const QMimeData *mime =
        otherProgramHoldsClipboard() ? nullptr : QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // Items copied here whose in-memory copies are gone with the board they
    // came from: only their published form is left, decoded off the GUI
    // thread like another window's.
    if (!service->hasPrototypes() && mime && mime->hasFormat(QLatin1String(TvxFragment::kMimeType))) {
        pasteOwnCopiedItems(canvas, scenePos, mime->data(QLatin1String(TvxFragment::kMimeType)));
        return;
    }
    TvxFragment::DecodeFailure failure = TvxFragment::DecodeFailure::None;
    TvxFragment::Pasted pasted = service->paste(&canvas, scenePos, &failure);
    pasteRead(canvas, scenePos, std::move(pasted), failure, mime);
}

void pasteRead(ImageCanvas &canvas, QPointF scenePos, TvxFragment::Pasted &&pasted, TvxFragment::DecodeFailure failure,
               const QMimeData *mime)
{
    if (commitFragmentPaste(canvas, std::move(pasted)))
        return;
    if (failure != TvxFragment::DecodeFailure::None)
        emit canvas.undoToastRequested(decodeNotice(failure));
    // Then what other programs offer, in their own order: an animation comes
    // before the still picture that usually accompanies it.
    const bool answered = pasteFromOtherPrograms(canvas, mime, scenePos);
    if (!answered && failure == TvxFragment::DecodeFailure::None)
        ExternalPaste::tellNothingPasted(canvas, mime);
}

namespace {

// What a paste left out of the copied items: how many of the pictures, which
// ones by name, why, and the groups that went with them.
QString lossNotice(const TvxFragment::Pasted &pasted)
{
    constexpr int kNamesShown = 5;
    QStringList names;
    for (const QString &name : pasted.skippedNames) {
        if (!name.isEmpty())
            names.append(name);
    }
    QString text =
        QCoreApplication::translate(
            "ImageCanvas", "%1 of %2 picture(s) could not be pasted: damaged, or too large for this machine's memory.")
            .arg(pasted.skippedPictures)
            .arg(std::max(pasted.pictures, pasted.skippedPictures));
    if (!names.isEmpty()) {
        const QStringList shown = names.mid(0, kNamesShown);
        text += QLatin1Char(' ')
                + QCoreApplication::translate("ImageCanvas", "Left out: %1").arg(shown.join(QLatin1String(", ")));
        if (names.size() > kNamesShown)
            text += QCoreApplication::translate("ImageCanvas", " (and %1 more)").arg(names.size() - kNamesShown);
        text += QLatin1Char('.');
    }
    if (pasted.skippedGroups > 0)
        text += QLatin1Char(' ')
                + QCoreApplication::translate("ImageCanvas", "%1 group(s) holding only those were left out too.")
                      .arg(pasted.skippedGroups);
    return text;
}

// Which copied item was changed or left out, and why.
QString notesNotice(const QList<TvxCodec::RecordNote> &notes)
{
    QString text = QCoreApplication::translate("ImageCanvas", "Pasted with changes: %1")
                       .arg(TvxCodec::describeNote(notes.first()));
    if (notes.size() > 1)
        text += QCoreApplication::translate("ImageCanvas", " (and %1 more)").arg(notes.size() - 1);
    return text;
}

} // namespace

bool commitFragmentPaste(ImageCanvas &canvas, TvxFragment::Pasted &&pasted)
{
    const int skipped = pasted.skippedPictures;
    const bool empty = pasted.isEmpty();
    const QString lost = skipped > 0 ? lossNotice(pasted) : QString();
    QList<TvxCodec::RecordNote> notes = pasted.notes;
    // What was left out is told before what was only repaired.
    std::stable_partition(notes.begin(), notes.end(), [](const TvxCodec::RecordNote &note) { return note.skipped; });
    if (canvas.commitPaste(std::move(pasted))) {
        QStringList parts;
        if (!lost.isEmpty())
            parts.append(lost);
        if (!notes.isEmpty())
            parts.append(notesNotice(notes));
        if (!parts.isEmpty()) {
            // The pasted items are drawn first: a notice shown before a long
            // first frame (large pictures, many texts) could run out of time
            // before the window showed it.
            canvas.renderNow();
            emit canvas.undoToastRequested(parts.join(QLatin1Char(' ')));
        }
        return true;
    }
    // A refused step (a locked canvas) has given its own notice.
    if (!empty)
        return true;
    if (skipped == 0)
        return false;
    // Everything copied was pictures that cannot be held: the clipboard's
    // other formats carry the same pictures, so the paste ends here.
    emit canvas.undoToastRequested(QCoreApplication::translate(
        "ImageCanvas", "The copied picture(s) could not be pasted: too large for this machine's "
                       "memory, or damaged."));
    return true;
}

bool commitPaste(ImageCanvas &canvas, TvxFragment::Pasted &&pasted)
{
    if (pasted.isEmpty())
        return false;
    QGraphicsScene *scene = canvas.scene();
    std::vector<QGraphicsItem *> top;
    for (MovableImageItem *item : pasted.items) {
        if (!item->parentItem())
            top.push_back(item);
    }
    for (GroupItem *group : pasted.groups) {
        if (!group->parentItem())
            top.push_back(group);
    }
    sortBottomToTop(scene, top);
    // Above everything that was on the board before.
    QSet<const QGraphicsItem *> pastedHere(top.cbegin(), top.cend());
    for (const CompanionTitleLink &link : pasted.titles)
        pastedHere.insert(link.title);
    double maxZ = 0.0;
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        if (item->parentItem() || !qgraphicsitem_cast<MovableImageItem *>(item) || pastedHere.contains(item))
            continue;
        maxZ = std::max(maxZ, item->zValue());
    }
    double z = maxZ;
    for (QGraphicsItem *item : top)
        item->setZValue(++z);

    selectOnly(scene, pasted.items, pasted.groups);
    canvas.scheduleAtlasRebuild();
    auto *step = new PasteCommand(&canvas, pasted.items, pasted.groups, pasted.titles);
    if (!canvas.undoGate().push(step)) {
        discard(canvas, pasted.items, pasted.groups, pasted.titles);
        return false;
    }
    canvas.updateGizmo();
    return true;
}

} // namespace ClipboardOperations
