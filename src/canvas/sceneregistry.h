// Which board items are on the board, as far as the GPU view and the
// background builds are concerned. Registration hands an item to the GPU view
// and starts the mip chain of a picture that came without one (a huge one,
// or one made on the board) off the GUI thread; forgetting
// takes it back and announces that the item leaves, so that everything that
// holds a pointer to it (tools, previews) drops it. A background result is
// matched to its item by the item's serial, never by its address.
#pragma once

#include <QHash>
#include <QObject>

class GroupItem;
class MovableImageItem;
class QGraphicsItem;
class QGraphicsScene;
class QThreadPool;
class RhiViewport;

class SceneRegistry final : public QObject
{
    Q_OBJECT

public:
    SceneRegistry(QGraphicsScene *scene, QObject *parent);
    ~SceneRegistry() override;

    void setGpuView(RhiViewport *view) { gpuView = view; }

    // Hands a picture already in the scene to the GPU view.
    void registerItem(MovableImageItem *item);
    // The picture leaves the board: its animation stops and it is forgotten.
    void unwire(MovableImageItem *item);
    // Every picture of the group (at any depth) is unwired, and the group and
    // its nested groups are forgotten.
    void unwireGroup(GroupItem *group);
    void forget(const QGraphicsItem *item);

    // The view takes the picture's pixels anew; new pixels without levels
    // get them in the background (nothing makes them on the GUI thread
    // meanwhile; the view shows a stand-in or a placeholder).
    void reloadInRenderer(MovableImageItem *item);
    void reloadPixels(MovableImageItem *item);
    void scheduleAtlasRebuild();
    void maybeStartAsyncMipBuild(MovableImageItem *item);
    void startAsyncMipBuild(MovableImageItem *item);
    // A still picture with pixels and no levels yet, none being made now.
    bool needsBackgroundLevels(const MovableImageItem *item) const;
    // Whether a background build of the picture's present pixels runs.
    bool buildingLevels(const MovableImageItem *item) const;
    // Results still running are dropped when they arrive.
    void dropPendingBuilds() { mipBuildsInFlight.clear(); }
    // Drops pending results and waits for the running builds to end.
    void waitForBuilds();
    // Null until the first background build.
    QThreadPool *mipBuildPool() const { return pool; }

signals:
    void itemLeaving(const QGraphicsItem *item);

private:
    QGraphicsScene *scene = nullptr;
    RhiViewport *gpuView = nullptr;
    QThreadPool *pool = nullptr;
    // Background mip builds still running, by item serial: a result is taken
    // only while its item is registered and unchanged.
    QHash<quint64, int> mipBuildsInFlight;
};
