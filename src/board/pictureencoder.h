// The bytes a save stores for still pictures whose pixels no kept bytes
// describe (edited since: cropped, rounded, extended, erased; pasted without
// a file), made on worker threads before the save writes, so that the save
// on the GUI thread only writes bytes: a 6000 x 4000 picture takes seconds
// to deflate, longer on a busy machine.
//
// encodeFor() starts, for every such picture of a board, an encode of its
// pixels (an implicitly shared copy: the worker reads them, an edit meanwhile
// detaches the item's) into the format a save writes, by the same rules and
// the same encoder calls as the save's own encoding, so the bytes are those
// the save would have made. Each result is handed back on the GUI thread as
// it comes and kept as the picture's bytes only while the picture still
// shows the very pixels encoded; otherwise it is dropped. Encodes left
// running when a save is cancelled go on, and serve the next save.
//
// Pictures kept at reduced detail (cold) are left to the save, as are
// animations, which keep their own bytes. GUI thread only, but for the
// workers, which touch nothing but their copy.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class QGraphicsScene;
class QThreadPool;
class MovableImageItem;

class PictureEncoder final : public QObject
{
    Q_OBJECT

public:
    explicit PictureEncoder(QObject *parent = nullptr);
    // Waits for the encodes still running; their results are dropped.
    ~PictureEncoder() override;
    PictureEncoder(const PictureEncoder &) = delete;
    PictureEncoder &operator=(const PictureEncoder &) = delete;

    // Starts encoding the pictures of the scene that a save would encode
    // and that are not being encoded already; gives how many encodes run.
    int encodeFor(QGraphicsScene *scene);
    bool isBusy() const { return !running.isEmpty(); }
    int runningCount() const { return int(running.size()); }

signals:
    // The last running encode has been handed back.
    void idle();

private:
    struct Job
    {
        quint64 serial = 0;
        qint32 version = 0;
        qint64 pixelsKey = 0;
    };
    void handBack(const Job &job, const QByteArray &bytes, const QString &format);

    QThreadPool *pool = nullptr;
    QPointer<QGraphicsScene> scene;
    QHash<quint64, Job> running; // by item serial
};
