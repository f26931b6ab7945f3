// What the synchronous and the progressive board load share: reading the
// stored board before anything changes, sizes and budgets of pictures, the
// decode of one stored picture and the animated pictures. Board folder only.
#pragma once

#include "board/recordsalvage.h"
#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "items/animatedimageitem.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class MovableImageItem;
class QThreadPool;

namespace TvxFormat::LoadParts {

struct StoredBoard
{
    QJsonObject manifest;
    QHash<int, QByteArray> images;
    QSet<int> imageIds; // when the pictures' blobs were left for later
    QHash<int, QByteArray> gifs;
    // Rows the manifest names that are in the file but cannot be read (a
    // damaged file): their records are left out with a note saying so.
    QSet<int> unreadableImages;
    QSet<int> unreadableGifs;
    // What the reading repaired or found missing, for the load's report.
    QList<TvxCodec::RecordNote> notes;
    // Why the file could not be read as a board, in the user's words.
    QString failure;
};

// The stored view of a board.
struct StoredView
{
    double centerX = 0.0;
    double centerY = 0.0;
    double zoom = 1.0;
};

// The first step both loads take once the file has been read: the legacy
// colour list goes to the target, the board is cleared and gets the stored
// palette. Returns the stored view, for the target to show.
StoredView replaceBoard(const QJsonObject &manifest, const LoadTarget &target);

// Puts one built item on the board and enters it into the index under its
// record's uuid.
void putOnBoard(const LoadTarget &target, MovableImageItem *item, bool recordMetadata, const QJsonObject &record,
                TvxCodec::UuidIndex &index);

// Notes a still picture's record that has no readable bytes in the file.
void noteMissingImage(const StoredBoard &board, int imageId);

// The name stored bytes are kept under when they are no picture at all.
inline const QLatin1String kNotPictureFormat("bin");
// What the load knows of why a still picture got no pixels; the bytes tell
// the rest.
enum class NoPixels {
    DecodeFailed, // the decode gave nothing
    BoardBudget,  // not decoded: the board's pictures took the memory it may use
    RowUnreadable // its row could not be read from the file (a damaged file)
};
// A still picture that the load left without pixels (and not cold): it stays
// on the board as an empty box of its stored size, keeping whatever bytes it
// has, and is named with why: its row unreadable, no bytes, a picture too
// large to open, not enough memory left, damaged data, or data that is no
// picture at all. Data that is no picture any reader knows is kept under
// kNotPictureFormat when it was stored as a picture format. Says so in
// `note`, or to the active RecordNotes scope when none is given. False,
// changing nothing, for a picture that has pixels or is cold.
bool noteUnreadablePicture(MovableImageItem *item, const QByteArray &bytes, const QString &format, NoPixels cause,
                           TvxCodec::RecordNote *note = nullptr);

// An animation on the board whose frames are still to be decoded: a
// placeholder of its announced size that keeps its bytes (a save meanwhile
// writes them as they were read).
struct PendingAnimation
{
    AnimatedImageItem *item = nullptr;
    QJsonObject record;
    QByteArray bytes; // for the decode, which may run on any thread
};

// The last step both loads share, once the still pictures (or their
// placeholders) are on the board: the animated pictures within what is left
// of the budget, the texts, strokes, shapes and tables, the groups and the
// titles, in that order; `built` is called for every item put on the board.
// Every record kind a board holds beside the still pictures is built here and
// only here, so both loads build the same board. Record notes go to the
// active RecordNotes scope, which the caller holds.
// The animations' frames decode on worker threads while the GUI thread goes
// on with its events (user input held back, unless `answering`). With
// `deferred`, an animation whose size its header tells is put on the board
// at once as a placeholder keeping its bytes, and listed there for the
// caller to decode and fill in.
// The texts' HTML and the tables' cells are read (parsed) on the pool's
// threads and laid out on this one. With `answering`, the window keeps
// answering while the texts, strokes, shapes, tables and groups are read and
// built: the GUI thread runs its events, user input included (the caller
// guards it: only a cancel or a close should get through), while the pool
// reads, and between records, table rows and groups at least every kAnswerMs
// while it builds them; `answering` is told how many of the records and
// groups are in, of how many. Once `stopped` (asked while the events run)
// says the load was given up, the texts and tables not read yet are left out,
// with a note saying how many; the rest is built as usual.
void buildOtherRecords(const StoredBoard &board, const LoadTarget &target, TvxCodec::UuidIndex &index,
                       qint64 &remaining, const std::function<void()> &built,
                       std::vector<PendingAnimation> *deferred = nullptr,
                       const std::function<void(int done, int total)> &answering = {},
                       const std::function<bool()> &stopped = {});
inline constexpr int kAnswerMs = 30;
// The threads that read the texts' HTML and sort out the group records of a
// load that keeps the window answering.
QThreadPool *recordReadingPool();

// Fills the decoded frames into the pending animation's placeholder, with the
// playback its record stores. False when nothing could be decoded, or an edit
// changed the placeholder's frames or bytes meanwhile: the placeholder then
// stays as it is, keeping its bytes.
bool fillPendingAnimation(const PendingAnimation &pending, AnimatedImageItem::DecodedFrames decoded);

// Fills the report of a load that put `built` items on the board.
void fillReport(const StoredBoard &board, int built, const QString &fileStamp, const TvxCodec::RecordNotes &notes,
                LoadReport *report);

// One read of a board file that stays the same however long a load takes: a
// read-only connection on a thread of its own holds one read transaction
// from open() to close(), so every read sees the file as it was when it was
// opened. Another program's save into the file waits for it; a save that
// replaces the file leaves the opened one readable. A change that ignores
// the database's locks (the file overwritten in place) is noticed by
// intact(), and the reads fail from then on. The calls other than intact()
// come from one thread (the GUI thread) and wait for the reader, except the
// stream, which runs on the reader while that thread goes on.
class BoardSnapshot
{
public:
    BoardSnapshot();
    ~BoardSnapshot();
    BoardSnapshot(const BoardSnapshot &) = delete;
    BoardSnapshot &operator=(const BoardSnapshot &) = delete;

    // False when the file cannot be opened as a database, or kept changing
    // while it was opened.
    bool open(const QString &path);
    // As readStoredBoard, but of the still pictures only the ids of their rows.
    // With `answering`, the calling thread runs its events (user input
    // included, which the caller guards) while the reader reads: a large
    // board takes a while to read. Once `stopped` says so meanwhile, the
    // read is given up without waiting for it: false, gaveUp() true, and the
    // snapshot is closed (the reader finishes on its own and goes).
    bool readLayout(StoredBoard &board, bool answering = false, const std::function<bool()> &stopped = {});
    bool gaveUp() const { return givenUp; }
    // Adds the blobs of the given picture rows (those not in `blobs` yet).
    // False when a read failed or the file changed; the blobs read are kept.
    // With `unreadable`, rows whose read fails (a damaged file) are put there
    // and the others still read: false then only when the file changed.
    bool readImageBlobs(const QList<int> &ids, QHash<int, QByteArray> &blobs, QSet<int> *unreadable = nullptr);
    // Hands every picture row to `take` in file order on the reader thread,
    // until the end, a failed read, a change of the file or `stop`; then
    // calls `done` there with false when a read failed or the file changed.
    // Nothing else may be asked of the snapshot until `done` ran.
    // When the pass over the table fails at a damaged row, the `wanted` rows
    // not handed over yet are read one by one, so one damaged row costs only
    // itself (`done` still gets false).
    void streamImageBlobs(std::function<void(int id, const QByteArray &bytes)> take, const std::atomic<bool> &stop,
                          std::function<void(bool ok)> done, const QList<int> &wanted = {});
    // Whether the opened file is still as it was when it was opened. Any
    // thread.
    bool intact() const;
    // The opened file's boardFileStamp and storedRowsStamp at the open.
    QString fileStamp() const;
    QString rowsStamp() const;
    // Ends the read transaction and the connection; safe to repeat.
    void close();
    // Why open() or readLayout() failed, in the user's words.
    QString failure() const;

    struct Reader;

private:
    // A reader left to finish a given-up read; deleted on the GUI thread
    // once that read has ended (or when the program ends).
    static void adoptOrphan(Reader *reader);
    static void deleteOrphan(Reader *reader);

    std::unique_ptr<Reader> reader;
    QString failed;
    bool givenUp = false;
};

// Reads the manifest and every blob the manifest needs on its own read-only
// connection. False when the file is no board or a read fails: nothing of it
// may then replace the board on screen.
bool readStoredBoard(const QString &path, const QString &connectionName, StoredBoard &board);

// The boardFileStamp of the board file at path as the open descriptor `fd`
// on it sees it; empty when it is no regular file.
QString openFileStamp(const QString &path, int fd);
// What identifies the file's content for noteStoredRows.
QString storedRowsStamp(const QString &path);
// Tells the next incremental save into the file what rows its manifest lists,
// unless the file changed since `stampBefore` (its storedRowsStamp taken
// before it was read).
void noteStoredRows(const QString &path, const QString &stampBefore, const QJsonObject &manifest);

QString storedFormatOf(const QJsonObject &record);
QSize probeBlobDimensions(const QByteArray &bytes, bool exifAutoTransform, const QString &format);
// A stored or announced size as a board item may take it; empty when a side
// is not positive.
QSize clampStoredSize(QSize size);

// The reduction limit at which every picture of these sizes fits the budget
// together: `limit` when they all fit with it, else the first of its halves,
// down to the coarsest reduced decoding, that holds them all (the coarsest when
// none does). One limit for the whole board, so that no picture is left
// undecoded while coarser levels of all of them would have fitted. A limit of
// 0 or below (full decoding) is returned as it is.
int boardReductionLimit(const QList<QSize> &sizes, int limit, qint64 budget);

// Decodes one stored picture with the reduction limit (0: in full), within
// what is left of the board's budget, which it takes from atomically: any
// thread. A picture that does not fit even coarsely reduced gives an empty
// result, and so does one that cannot be decoded; `overBudget`, when given,
// tells the first from the second.
TvxDecodedImage decodeWithinBudget(const QByteArray &bytes, bool exifAutoTransform, const QString &format, int limit,
                                   std::atomic<qint64> &remaining, bool *overBudget = nullptr);

} // namespace TvxFormat::LoadParts
