// The process-wide service behind Copy, Cut and Paste of board items. A copy
// keeps in-memory clones of the copied items (the prototypes), so a paste in
// the same window is exact and immediate, and publishes the copy on the
// system clipboard for other windows (each its own process) and programs:
// the items fragment and a composite picture of the selection, both made on
// the service's own thread pool so the copy returns at once, and on X handed
// out by a selection server on a thread of its own, so that a busy window
// never holds up or breaks off another window's paste.
#pragma once

#include "transfer/tvxfragment.h"

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;
class QMimeData;
class SelectionServer;
class TvxLoadSession;

class ClipboardService final : public QObject
{
public:
    // A loose prototype that is the title of another loose prototype.
    struct TitleLink
    {
        int titleIndex = 0;
        int parentIndex = 0;
        QPointF offset;
    };

    // One copied group: its cloned tree (never in a scene) and the clones of
    // the titles of the group and of everything in it.
    struct GroupClip
    {
        struct TitleProto
        {
            std::unique_ptr<MovableTextItem> title;
            QGraphicsItem *parent = nullptr; // in the cloned tree
            QPointF offset;
        };
        // A title grouped together with its parent: both are in the cloned
        // tree, so only the attachment is kept.
        struct MemberTitle
        {
            QGraphicsItem *title = nullptr; // in the cloned tree
            QGraphicsItem *parent = nullptr;
            QPointF offset;
        };
        std::unique_ptr<GroupItem> group;
        std::vector<TitleProto> titles;
        std::vector<MemberTitle> memberTitles;

        GroupClip();
        GroupClip(GroupClip &&) noexcept;
        GroupClip &operator=(GroupClip &&) noexcept;
        ~GroupClip();
    };

    // The service, made on first use with the application as its parent.
    static ClipboardService *instance();

    explicit ClipboardService(QObject *parent = nullptr);
    ~ClipboardService() override;

    // Copies the given outermost groups and loose items (each list in stacking
    // order). `tell` gets what the user is to hear of this copy later: that
    // only the picture could be published, or that a program pasting it
    // stopped taking it. `filling` is the open of the board the items are
    // on, while it runs: the copies of its pictures still waiting for their
    // pixels get them with their sources (the pictures themselves must hold
    // their stored bytes already, which the copy carries).
    void copy(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
              TvxLoadSession *filling, std::function<void(const QString &)> tell = {});
    void clearPrototypes();

    // From the prototypes when there are any, else from the system clipboard's
    // fragment. The created items are on the canvas when this returns.
    TvxFragment::Pasted paste(ImageCanvas *canvas, QPointF scenePos, TvxFragment::DecodeFailure *failure = nullptr);
    TvxFragment::Pasted pastePrototypes(ImageCanvas *canvas, QPointF scenePos);
    static TvxFragment::Pasted pasteFragment(ImageCanvas *canvas, const QMimeData *mime, QPointF scenePos,
                                             TvxFragment::DecodeFailure *failure = nullptr);

    // Whether a paste has something to take. Another program's clipboard is
    // judged by the formats it offers as last read off the GUI thread; while
    // they are not known yet, it may have.
    bool hasContent() const;
    // The formats another program's clipboard offers, when known.
    const std::optional<QStringList> &otherProgramFormats() const { return foreignFormats; }
    // The threads other programs' clipboards are read on: they wait for those
    // programs, so they are kept apart from the threads that decode.
    QThreadPool *readPool() { return &clipboardReadPool; }
    bool hasPrototypes() const { return !prototypes.empty() || !groupClips.empty(); }
    QUuid instanceId() const { return instanceUuid; }
    qint64 currentGeneration() const { return generation; }
    QPointF copiedCenter() const { return center; }
    // Copies whose publication has not finished yet.
    int pendingPublications() const { return pending; }

    // Puts newly made mime data on the system clipboard; our own change of
    // the clipboard does not drop the prototypes. The copied items and their
    // picture are held by the selection server where there is one. With
    // `sameCopy` the data is a later form of what this service holds, and
    // takes nothing back from a program that took the clipboard meanwhile.
    void publish(QMimeData *mime, bool sameCopy = false);
    void onSystemClipboardChanged();

private:
    struct PublishState;
    // Another owner took the clipboard: what this window copied is no
    // longer what a paste gets.
    void clipboardChangedHands();
    void onServedClipboardLost();
    void tryPublish(const std::shared_ptr<PublishState> &state, qint64 copyGeneration);
    // Asks off the GUI thread which formats another program's clipboard offers.
    void readOtherProgramFormats();

    // Fills the pasted clones of prototypes that still wait for pixels.
    void fillLikePrototype(const MovableImageItem *proto, MovableImageItem *clone);

    // The open that fills prototypes still waiting for their pixels.
    QPointer<TvxLoadSession> fillingSession;
    std::vector<std::unique_ptr<MovableImageItem>> prototypes;
    std::vector<TitleLink> titleLinks;
    std::vector<GroupClip> groupClips;
    QPointF center;
    // What the user is to hear of the last copy.
    std::function<void(const QString &)> copyNotice;
    QUuid instanceUuid;
    qint64 generation = 0;
    bool publishing = false;
    // References to the large buffers of what this service last put on the
    // clipboard. Whoever deletes that data, these last references are let go
    // off the GUI thread.
    QByteArray heldFragment;
    QByteArray heldPng;
    QVariant heldImage;
    int pending = 0;
    std::optional<QStringList> foreignFormats;
    // Raised when the clipboard changes hands again, or the service goes.
    std::shared_ptr<std::atomic_bool> formatsCancel;
    // Holds the clipboard for the copies on a thread of its own, where the
    // platform is X.
    std::unique_ptr<SelectionServer> server;
    // Run the publication jobs and the reads; declared last, so that they
    // wait for them before anything they report to goes.
    QThreadPool publishPool;
    QThreadPool clipboardReadPool;

    static QPointer<ClipboardService> service;
};
