// A paste's read of what another program (or another window of this program,
// which is another process) holds on the X clipboard, done on a worker
// thread so that the window never waits for that program: every format the
// paste may use is read there, with one limit for the owner's silence and
// one for the whole read, each size capped before anything is allocated for
// it. The worker also decodes the copied items' fragment and looks up the
// files an address list names.
//
// `read` hands back plain data (bytes, a decoded fragment, addresses, a
// picture), owned by the caller, who may cancel the read through its flag.
// On the GUI thread that data becomes a `Snapshot`, mime data the paste
// reads as it would read the clipboard's, without asking anyone.
#pragma once

#include "imaging/imagedecoder.h"
#include "transfer/selectionreader.h"
#include "transfer/tvxfragment.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace ClipboardRead {

// Addresses looked at at most, and the bytes of an address list read at
// most: a list of a million files is cut there before it is parsed.
inline constexpr int kMaxNamedFiles = 100000;
inline constexpr qint64 kMaxAddressListBytes = 8 * 1024 * 1024;
// HTML and plain text read at most; beyond that HTML is left out and plain
// text is cut (a paste keeps far less of it anyway).
inline constexpr qint64 kMaxTextBytes = 64 * 1024 * 1024;

// What the address list of the clipboard named, looked at on the worker.
struct Files
{
    QList<QUrl> existing; // local regular files, in the list's order
    int named = 0;        // local addresses looked at
    int missing = 0;      // of those, naming nothing that exists
    bool cut = false;     // the list went on beyond what is looked at
};

struct Content
{
    // Read when everything the paste needs came; otherwise why not, and the
    // format that was being read.
    SelectionReader::Outcome outcome = SelectionReader::Outcome::Read;
    QString failedFormat;
    QStringList offered;
    // The copied items, decoded, when the clipboard held them, and their
    // pictures decoded for the paste.
    std::optional<TvxFragment::Fragment> fragment;
    std::shared_ptr<TvxFragment::DecodedPictures> pictures;
    TvxFragment::DecodeFailure fragmentFailure = TvxFragment::DecodeFailure::None;
    // The formats read, under the platform's names, and the plain text
    // among them as the paste reads it (null when none was read).
    QList<std::pair<QString, QByteArray>> data;
    QString text;
    bool textCut = false;
    // Picture formats too large for memory, left unread.
    QSet<QString> overBudget;
    // The text suggests a table: the pictures were left for later, read only
    // when no table comes of it.
    bool picturesLeft = false;
    Files files;
    // A picture in a format only the platform's own image reader names,
    // decoded here; or why it was refused.
    QImage platformPicture;
    ImageDecoder::Refusal platformRefusal = ImageDecoder::Refusal::None;
};

enum class Part {
    All,       // the items, the text, and the pictures unless a table may answer first
    Pictures,  // the pictures left for later
    Text,      // what a paste into a text takes: the plain text, and the HTML when
               // it is marked as copied from a text (the mark is taken from the
               // list of formats: its data is empty)
    PlainText, // what a paste into a table cell or a name takes: the plain text
};

// Reads the clipboard for a paste onto a board whose reduced decoding has the
// longer-side limit `reducedLimit` (0 for none). Worker thread; `cancel` may
// be raised from any thread and ends the read soon after. With
// `atlasPageSide` (the view's RhiViewport::packedAtlasPageSideLimit()), the
// copied items' small pictures also come with their atlas page packed (see
// TvxFragment::decodePictures).
Content read(Part part, int reducedLimit = 0, SelectionReader::Limits limits = {},
             SelectionReader::CancelFlag cancel = {}, int atlasPageSide = 0);

// Copied items this process itself put on the clipboard, decoded (with their
// pictures) as read() decodes another window's. Any thread.
Content decodeItems(const QByteArray &bytes, int reducedLimit = 0, int atlasPageSide = 0);

// The limits a paste's read keeps to (the owner's silence, the whole read).
// GUI thread; a test may shorten them.
SelectionReader::Limits pasteLimits();
void setPasteLimits(SelectionReader::Limits limits);

// What the user is told when a read did not end with everything; empty
// for a read that did, or was cancelled.
QString failureText(SelectionReader::Outcome outcome);

// The clipboard's data as read: the formats a paste reads, with what the
// worker found out about them. GUI thread.
class Snapshot final : public QMimeData
{
public:
    explicit Snapshot(const Content &content);
    // A copy for a paste that goes on later.
    std::unique_ptr<Snapshot> clone() const;
    // Adds what a later read brought (the pictures left for later).
    void merge(const Content &later);

    // The snapshot behind mime data, or null for any other.
    static const Snapshot *of(const QMimeData *mime);

    const Files &files() const { return namedFiles; }
    bool textCut() const { return cutText; }
    bool picturesLeft() const { return leftPictures; }
    bool overBudget() const { return !tooLarge.isEmpty(); }
    ImageDecoder::Refusal platformRefusal() const { return refusal; }

protected:
    // The plain text comes as read on the worker, not converted again at
    // each ask.
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    Snapshot() = default;
    void take(const Content &content);

    QString plainText;
    Files namedFiles;
    bool cutText = false;
    bool leftPictures = false;
    QSet<QString> tooLarge;
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
};

} // namespace ClipboardRead
