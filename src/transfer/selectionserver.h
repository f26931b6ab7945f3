// Holds the X clipboard for this process's copies and hands their data to
// whoever asks, on a thread of its own over an X connection of its own. The
// platform's clipboard answers on the GUI thread: a window held for a few
// seconds (a board being opened on a loaded machine) left a paste in another
// window waiting for the answer and for each piece of a large copy, and the
// platform gives up a transfer that waited five seconds without a word.
// Here each request is answered at once, large data goes in pieces as the
// reader takes them, and only a reader that stops taking them for
// `kReaderSilenceMs` ends its transfer, which is reported.
//
// GUI thread: every function, and the reports, which arrive there. The
// thread hands back nothing but those reports; what is offered is shared
// with it (implicitly shared byte arrays) until the next offer or the loss
// of the clipboard, and a transfer under way keeps its data to its end.
// Stopped by its destructor.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class SelectionServer final : public QObject
{
public:
    // A reader silent this long (it took no piece) ends its transfer.
    static constexpr int kReaderSilenceMs = 30000;

    struct Reports
    {
        // The clipboard went to another owner (another program, or this
        // process's own platform clipboard), or the offer could not take it.
        std::function<void()> lost;
        // A reader of `format` stopped taking its pieces; its transfer ended.
        std::function<void(const QString &format)> stopped;
    };

    // Whether this process can hold the clipboard this way: the platform is
    // X and a display is named.
    static bool available();

    // `readerSilenceMs`: how long a reader may take no piece (a test shortens it).
    explicit SelectionServer(Reports reports, int readerSilenceMs = kReaderSilenceMs, QObject *parent = nullptr);
    ~SelectionServer() override;
    SelectionServer(const SelectionServer &) = delete;
    SelectionServer &operator=(const SelectionServer &) = delete;

    // Takes the clipboard with these formats, each offered as the X target
    // of its name. With `onlyIfHeld` the offer replaces what this server
    // holds and takes nothing back from another owner (a later form of the
    // same copy). False when there is no X connection to hold it with.
    bool offer(const QList<std::pair<QString, QByteArray>> &formats, bool onlyIfHeld);
    // Whether the last offer holds the clipboard, as far as this thread
    // has been told.
    bool holds() const { return lastOffer != 0 && lastOffer != lostOffer; }
    // The formats of the last offer.
    const QStringList &offeredFormats() const { return formats; }
    // No X connection could be made, or it broke: nothing is held.
    bool failed() const;

private:
    void onLost(quint64 id);
    void onStopped(const QString &format);

    struct Thread;
    std::unique_ptr<Thread> d;
    Reports reports;
    quint64 lastOffer = 0;
    quint64 lostOffer = 0;
    QStringList formats;
};
