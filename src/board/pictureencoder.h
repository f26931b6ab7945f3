// The bytes a save stores for still pictures whose pixels no kept bytes
// describe (edited since: cropped, rounded, extended, erased, with the
// background removed; merged or separated; pasted without a file), made on
// worker threads as soon as the pixels are known, so that a save on the GUI
// thread finds them ready and only writes bytes.
//
// keepReady() follows a board: after every change of its undo stack (each
// edit lands through it, and so do its undo and redo) the pictures that a
// save would encode and that are not being encoded already start encoding
// (their pixels taken as an implicitly shared copy: the workers read them,
// an edit meanwhile detaches the item's); an encode of pixels the picture no
// longer shows (undone, edited again, gone from the board) is dropped. These
// encodes run behind the user's own work: on at most half the cores, at a
// lower scheduling priority than the program's other threads (the decodes
// and restores the user waits for): where both want a core they get about a
// quarter of it, enough to be done a few seconds after the edit beside a
// busy machine's other work.
//
// encodeFor() is the save's: it starts what is missing and hurries every
// encode still running, adding threads of normal priority to it, since the
// user waits for it now.
//
// Encodes are made by the same rules and the same encoder as the save's own
// encoding, so the bytes are those the save would have made. A PNG is made
// in strips (PngStrips) that several threads share. Each result is handed
// back on the GUI thread as it comes and kept as the picture's bytes only
// while the picture still shows the very pixels encoded (matched by the
// item's serial, the version and the identity of its pixels); otherwise it
// is dropped. Encodes left running when a save is cancelled go on, and
// serve the next save.
//
// Pictures kept at reduced detail (cold) are left to the save, as are
// animations, which keep their own bytes. GUI thread only, but for the
// workers, which touch nothing but their copy.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class MovableImageItem;
class QGraphicsScene;
class QThreadPool;
class QTimer;
class QUndoStack;

class PictureEncoder final : public QObject
{
    Q_OBJECT

public:
    explicit PictureEncoder(QObject *parent = nullptr);
    // Waits for the encodes still running; their results are dropped.
    ~PictureEncoder() override;
    PictureEncoder(const PictureEncoder &) = delete;
    PictureEncoder &operator=(const PictureEncoder &) = delete;

    // Keeps the bytes of the scene's edited pictures ready from now on,
    // looking again after each change of the undo stack's index.
    void keepReady(QGraphicsScene *scene, QUndoStack *undoStack);

    // Starts encoding the pictures of the scene that a save would encode
    // and that are not being encoded already, and hurries every encode;
    // gives how many encodes run.
    int encodeFor(QGraphicsScene *scene);
    bool isBusy() const { return !running.isEmpty(); }
    int runningCount() const { return int(running.size()); }

    // The lowered priority of the background encodes, as a nice value
    // (a weight of about a third of the program's other threads).
    static constexpr int backgroundNice = 5;

signals:
    // The last running encode has been handed back (or dropped).
    void idle();

private:
    struct Work;
    struct Job
    {
        qint32 version = 0;
        qint64 pixelsKey = 0;
        std::shared_ptr<Work> work;
        bool hurried = false; // threads of normal priority help
    };
    enum class Urgency { Background, Now };

    // Starts what is missing, drops what is stale; with Now hurries all.
    void refresh(QGraphicsScene *board, Urgency urgency);
    void start(MovableImageItem *picture, const QString &target, Urgency urgency);
    void hurry(quint64 serial, Job &job);
    // A thread's share of an encode: pieces until none is left.
    static void pull(PictureEncoder *owner, quint64 serial, const std::shared_ptr<Work> &work);
    void handBack(quint64 serial, const std::shared_ptr<Work> &work);

    QThreadPool *background = nullptr;
    QThreadPool *urgent = nullptr;
    QPointer<QGraphicsScene> scene;
    QTimer *followUp = nullptr;
    QHash<quint64, Job> running; // by item serial
};
