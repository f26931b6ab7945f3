// Waiting for the full pixels of cold pictures before an edit that reads
// them. The source cache restores them on its workers, ahead of every other
// restore; the wait says once all of them are back, or once one of them
// cannot be (its bytes no longer decode), left the board or changed. Nothing
// here decodes, and nothing blocks: the window goes on meanwhile.
//
// The pictures are held by pointer for as long as the wait runs: whoever
// starts it tells it of a picture leaving the board (forget), and the wait
// follows each picture's pixels by their generation, so an edit is never
// applied to pixels other than the ones it was asked for.
#pragma once

#include "imaging/sourcecache.h"

#include <QObject>
#include <QPointer>

#include <vector>

class MovableImageItem;
class QGraphicsItem;

class RestoreWait final : public QObject
{
    Q_OBJECT

public:
    enum Outcome {
        Ready,   // none of the pictures is cold any more
        Failed,  // a picture's bytes did not give its pixels back
        Gone,    // a picture left the board
        Changed, // a picture shows other pixels than when the wait began
    };

    explicit RestoreWait(QObject *parent = nullptr);

    // The pictures among items that are cold and can be restored.
    static std::vector<MovableImageItem *> coldAmong(const std::vector<MovableImageItem *> &items);
    // Asks for the cold pictures' restores without waiting for them: a tool
    // that will soon edit them gives them a head start.
    static void prefetch(const std::vector<MovableImageItem *> &items);

    // Waits for the cold ones among the pictures. False when none is cold:
    // there is nothing to wait for and finished() does not come. Otherwise
    // finished() comes once, later, from the event loop. A wait already
    // running ends quietly first.
    bool start(const std::vector<MovableImageItem *> &items);
    bool waiting() const { return m_active; }
    // Whether the wait would end as Ready if it were judged now (its last
    // restore has landed, and its word is on the way).
    bool ready() const;
    // Ends the wait without finished().
    void cancel();
    // The item leaves the board: a wait for it ends as Gone.
    void forget(const QGraphicsItem *item);

signals:
    void finished(RestoreWait::Outcome outcome);

private:
    struct Held
    {
        MovableImageItem *item = nullptr;
        quint64 serial = 0;
        quint64 generation = 0;
    };

    void restoreEnded(const SourceCache::GroupKey &key, bool restored);
    // Looks at the pictures once the event loop has them as they stay.
    void judgeSoon();
    void judge();
    void finish(Outcome outcome);

    std::vector<Held> m_items;
    std::vector<QPointer<SourceCache>> m_caches;
    std::vector<SourceCache::GroupKey> m_failed;
    static constexpr int kMaxAsksAgain = 3;
    int m_asksLeft = 0;
    bool m_active = false;
    bool m_gone = false;
    bool m_judging = false;
};
