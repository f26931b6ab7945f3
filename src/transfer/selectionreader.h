// Reads what another program holds on the X clipboard over an X connection of
// its own, so that it can run on a worker thread: the platform's clipboard
// reads on the GUI thread and holds the window for as long as the owner
// takes (5 s for each request an owner leaves unanswered, and a paste asks
// many times; half a second and more for a picture of tens of megabytes,
// which the owner hands over in small pieces).
//
// Hands back bytes and format names, owned by the caller; nothing else is
// shared with the thread that asked. A read ends on its own (the owner's
// answer, its silence for `Limits::answerMs`, or a session that goes on
// longer than its bytes allow), or soon after the caller's cancel flag is
// raised.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace SelectionReader {

// How a request ended.
enum class Outcome {
    Read,           // the data came whole (or as much of it as was asked for)
    NotOffered,     // the owner has no such data, or refused to give it
    NoOwner,        // no X display to reach, or nobody holds the clipboard
    NoAnswer,       // the owner did not answer within the answer limit
    StoppedSending, // the owner began and then went silent, or went away
    TooLarge,       // more than the caller takes
    OutOfTime,      // the session went on longer than what it read allows
    Cancelled,      // the caller's flag was raised
};

struct Limits
{
    // Silence from the owner after a request, or between two pieces, that
    // ends the request.
    int answerMs = 5000;
    // How long a session may take: this, and the time its bytes take at the
    // slowest rate, so that a large copy coming in steadily is never cut
    // off, and an owner that trickles a few bytes at a time ends.
    int overallMs = 60000;
    qint64 slowestBytesPerSecond = 256 * 1024;
};

// A cancel flag shared between the thread that asks and the reader.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

// One conversation with the program holding the clipboard. Any thread; one
// thread at a time.
class Session
{
public:
    explicit Session(Limits limits = {}, CancelFlag cancel = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Connects and finds the owner: Read, or NoOwner.
    Outcome open();
    // The formats the owner offers, named as the platform names them
    // ("text/plain" for the X string targets, "text/uri-list" also for
    // "text/x-moz-url"), each once.
    Outcome formats(QStringList &out);
    // The data of one of those formats. Text comes as UTF-8 (Latin-1 and
    // UTF-16 converted), an address list as lines of addresses. Data longer
    // than `maxBytes` is TooLarge, or with `cut` its first `maxBytes` bytes
    // (and `wasCut` says so); either way no more than that is ever held.
    Outcome read(const QString &format, qint64 maxBytes, QByteArray &out, bool cut = false, bool *wasCut = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether the clipboard is read this way now: the window runs on an X display
// and this process's platform clipboard does not hold it (another program
// does, or this process's own selection server, which answers from its own
// thread). GUI thread.
bool available();

// The clipboard's data as `mimeType`, read in a session of its own; empty when
// it cannot be had (see Outcome). Any thread.
QByteArray read(const QString &mimeType, qint64 maxBytes, int answerMs = 5000);

} // namespace SelectionReader
