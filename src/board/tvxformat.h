// The board file ".tvx": an SQLite database (journal mode DELETE) with one
// JSON manifest row, one row of encoded bytes per still picture and one per
// animated picture. Saving and the synchronous load run on the GUI thread;
// a save hands the rows it made ready there to a writer thread of its own
// and waits for it, letting events through its progress callback.
#pragma once

#include "board/progresscallbacks.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class GroupHost;
class GroupItem;
class ImageCanvas;
class MovableImageItem;
class QGraphicsScene;
struct TvxSaveData;

namespace TvxFormat {

// Codes of a failed save, also returned by checkSaveLocation.
enum SaveErrorCode {
    NoError = 0,
    FolderMissing = 1,
    PathTooLong = 2, // the file's name is longer than its folder's file system takes
    NoWriteAccess = 3,
    NoSpace = 4,
    OtherFailure = 5,
    // The board file holds another saved state than the save was to write
    // over (SaveSource::expectedState): nothing was written, and foundState
    // holds the state found.
    ChangedOnDisk = 6,
    // Another program kept the board file locked for writing longer than a
    // save waits: nothing was written.
    BoardBusy = 7,
};

struct SaveError
{
    int code = NoError;
    QString message;
    QString foundState; // with ChangedOnDisk
};

// The error of a file operation that failed with the errno given: its code
// (no access, no space, a name too long, ...) and the system's words.
SaveError fileSaveError(int errnoValue);

// The format version this build writes. A board with a higher one was made by
// a newer build and may hold what this one cannot show or write back.
constexpr int kFormatVersion = 13;

// The format saves encode pictures into ("source", "png" or "tif"), as the
// preference "imageSaveFormat" says: "source" keeps a picture's own bytes
// while they describe its pixels and encodes PNG otherwise.
QString targetSaveFormat();
// Whether a save into `target` encodes the still picture's pixels anew
// rather than write bytes it keeps: no kept bytes describe the pixels shown,
// or they are not in the format saves write. False for pictures kept at
// reduced detail (the save brings their pixels back first) and for those
// without pixels.
bool needsEncoding(const MovableImageItem *item, const QString &target);
// Encodes pixels as a save does: TIFF (LZW) for "tif", else PNG; a TIFF the
// writer refuses becomes a PNG. False when nothing could be encoded. Any
// thread.
bool encodePixels(const QImage &pixels, const QString &target, QByteArray &bytes, QString &format);

// 0 when the folder exists, is writable and has room; otherwise a code above.
// Nothing it creates outlasts the call.
int checkSaveLocation(const QString &path);

// The file a save to path writes: a symbolic link is followed to its target,
// so that the link stays a link and the board it names is the one updated.
QString boardFilePath(const QString &path);

// Removes what an interrupted save of this board left beside it (its hidden
// sibling file and that file's journal), and nothing else.
void removeSaveLeftovers(const QString &path);

// The longest file name, in bytes, that the file system of `folder` takes
// (255 when it does not say).
int fileNameLimit(const QString &folder);
// The name of a file that goes beside a board in `folder`, made from the
// board's file name: prefix, the name and suffix. The whole name whenever
// that, with `reserve` more bytes for what may still be added to it (the
// "-journal" of a database, the letters of a temporary name), fits the
// folder's limit; so every board of an ordinary name keeps the names older
// versions gave its files. Otherwise the part taken from the board's name is
// cut short, between two characters, and followed by "~" and a short hash
// of the whole name, so that boards whose long names begin alike still get
// files of their own.
QString nameBesideBoard(const QString &folder, const QString &prefix, const QString &name, const QString &suffix,
                        int reserve = 0);
// Whether SQLite can write the board at path in place: its journal
// ("NAME-journal") must be a name the folder takes. A board whose name
// leaves no room for it is written whole into a new file that takes its
// place.
bool journalFits(const QString &path);

// A write into the board file that was cut short (the program was killed
// while saving in place) leaves its journal beside the file. This rolls it
// back, so that the file is whole again and the journal gone; nothing when
// there is none.
void rollBackInterruptedWrite(const QString &path);

// What a save reads of a board: the scene with its items, its groups topmost
// first, the view state and the document palette.
struct SaveSource
{
    QGraphicsScene *scene = nullptr;
    QList<GroupItem *> groups;
    QPointF viewCenter;
    double zoom = 1.0;
    QJsonArray palette;
    // When given, the save writes only over a file that still holds this
    // saved state (boardState; empty: no file there): what another window or
    // program saved meanwhile is never replaced unasked. It is looked at at
    // the last moment a save can: inside the in-place write's transaction
    // once that holds SQLite's write lock, so that no other writer's commit
    // comes between the look and this one's; and, for a save into a new
    // file, just before that file is renamed over the board, under the same
    // lock on the board. A file in another state fails the save with
    // ChangedOnDisk and nothing written.
    std::optional<QString> expectedState;
};

// Where a load puts a board. clear() runs only once everything the load needs
// has been read from the file; until then the target is untouched.
struct LoadTarget
{
    QGraphicsScene *scene = nullptr;
    GroupHost *groupHost = nullptr;
    // Longest side kept resident by reduced decoding; 0 decodes in full.
    int reductionLimit = 0;
    // What all the pictures a load decodes may keep in memory together;
    // below 0 the process's RAM budget for one picture. Pictures beyond it
    // stay placeholders that keep their stored bytes.
    qint64 decodeBudgetBytes = -1;
    std::function<void()> clear;
    std::function<void(MovableImageItem *item, bool recordMetadata)> addItem;
    // Puts a group (still without members) on the board.
    std::function<void(GroupItem *group)> addGroup;
    std::function<void(const QJsonArray &palette)> setPalette;
    // The legacy colour list of older boards, given before the board is cleared.
    std::function<void(const QJsonArray &colors)> setLegacyColors;
    // Applied before any item is built; finishView runs once all are in.
    std::function<void(double centerX, double centerY, double zoom)> setViewState;
    std::function<void(double centerX, double centerY, double zoom)> finishView;
    // On while items are built: the view renders no frame of a half-built board.
    // The progressive load holds frames only while it reads the layout and
    // puts the pictures' placeholders on the board, where it is given this.
    std::function<void(bool on)> holdFrames;
    // Waits (bounded) for the first drawn frame of the loaded board.
    std::function<void(const LoadProgressCallback &progress)> waitForFirstFrame;
    // Progressive load: a placeholder got its pixels (the view shows them
    // anew, their metadata is recorded), and the view's atlas is rebuilt.
    std::function<void(MovableImageItem *item)> installed;
    std::function<void()> scheduleAtlasRebuild;
};

// The user's save. Into the file the board was last read from or written to
// (the canvas's board file stamp still holds) it saves incrementally;
// otherwise, or when that fails for any reason but a lack of access or
// space, another program writing the file or the file found changed, the
// board is written into a new file beside path, which replaces path only
// once that file is complete and committed. On any failure the previous
// board at path stays as it was, on its own (a write cut short is rolled
// back before the save returns), and the pictures still count as changed
// since the last save. With an expected state, see
// SaveSource::expectedState.
bool save(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error,
          const std::optional<QString> &expectedState = std::nullopt);
bool saveFull(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error);
bool writeBoard(const QString &path, const SaveSource &source, const SaveProgressCallback &progress, SaveError *error);

// Updates the board file at path in place, in one transaction: the manifest
// is written anew, and only the rows of pictures that are new, were edited
// since the last save or must change format are written; rows of pictures
// that left the board are deleted. False with no error code when the file is
// no board this program can update, or one whose name leaves no room for
// its journal's (a full save is then in order); false with a code when a
// statement failed, which leaves the file as it was.
// Only on success does the file count as holding the pixels it was given.
bool saveIncremental(const QString &path, ImageCanvas *canvas, const SaveProgressCallback &progress, SaveError *error);
bool writeBoardIncremental(const QString &path, const SaveSource &source, const SaveProgressCallback &progress,
                           SaveError *error);

// Which saved state of a board the file at path holds, known by what the
// file holds, never by its time stamps: every write of a board file puts a
// fresh token into its manifest, and a file without one (an older version's,
// another program's) is known by its whole manifest; with either goes what
// every write into the file changes, whoever makes it (the change counter
// in the file's header, or in write-ahead mode a hash of all the file
// holds), so that a change that keeps the token is told too. Empty when no
// file is there. Files that are no readable board are known by the file
// alone. Reads the file (its first bytes for a board this program wrote).
QString boardState(const QString &path);
// Whether a saved state tells the whole file: false for the token alone
// that older versions recorded in their backups, which does not tell a
// change of the file that kept it.
bool stateCoversWholeFile(const QString &state);

// Names one board file as it is now: its place, its identity, size and time
// of change, and the saved state it holds; empty when there is no file. A
// save may update a file in place only while the stamp taken when the board
// was last read from or written to it still holds: another file there, or
// one changed by someone else, gets a full save.
QString boardFileStamp(const QString &path);
// The saved state a stamp was taken with.
QString stateOfStamp(const QString &stamp);
// The stamp of a board brought back from its backup: the board at
// boardPath as it was when the backup's work started (basedOn, the state
// the backup recorded; when it is not known, any file there counts as
// changed). It never lets a save update the file in place.
QString recoveredBoardStamp(const QString &boardPath, const QString &basedOn);
// Whether the board file at path holds another saved state than the one
// `stampThen` was taken with (another window or program saved over it or
// into it, or put another board there, whatever its time stamps say):
// false when there is no stamp, and when no file is there now, since a save
// then overwrites nobody's work.
bool changedOnDiskSince(const QString &path, const QString &stampThen);
// The saved state of its board that the automatic backup at backupPath
// was taken from; *recorded tells whether the backup records one at all
// (those of older versions do not). Empty for the backup of a board that
// had no file.
QString backupBasis(const QString &backupPath, bool *recorded = nullptr);

// The automatic backup. The snapshot is taken on the GUI thread and changes
// nothing on the board (no flag is cleared, no cold picture restored); the
// write runs on any thread, on its own database connection, and touches only
// the snapshot and the files. It writes a complete board into path + ".tmp"
// and renames that over path once committed: true only then. On any failure
// the previous file at path stays as it was. The backup records the saved
// state the snapshot was taken from (TvxSaveData::basedOn), which the
// snapshot leaves for the caller to fill.
TvxSaveData captureSaveData(const SaveSource &source);
TvxSaveData captureSaveData(ImageCanvas *canvas);
bool writeFullFromData(const QString &path, const TvxSaveData &data, const QString &connectionName);

// What a load could not put on the board as stored, for the user to hear
// about before the file is saved over; or why it could not be read at all.
struct LoadReport
{
    int version = 0;           // the manifest's "version", 0 when it names none
    int droppedRecords = 0;    // item records that gave no item on the board
    int reducedTexts = 0;      // texts and cells that keep only their plain text (filled by the opener)
    int boundedTexts = 0;      // texts and cells whose lengths were reduced (filled by the opener)
    unsigned boundedKinds = 0; // which lengths (RichTextLimits::BoundedLength)
    QString fileStamp;         // the boardFileStamp of the file as it was read
    // One line per record that was repaired or left out, saying which and
    // why: every one of them (the window shows a few and the rest on demand).
    QStringList notes;
    // When the load failed: why the file could not be read as a board.
    QString failure;
    // The load failed because the user cancelled it (or closed the window)
    // before the board's layout had been read; failure is then empty.
    bool cancelled = false;
    // The open was cancelled after the layout had been read: the notes name
    // what was left out (or left ungrouped) because of it.
    bool cutShort = false;
    // The open was cancelled before this many of its pictures and animations
    // were filled in. They stay on the board as empty boxes that keep their
    // stored data, so a save writes them back as they were.
    int unfilled = 0;
    bool newerVersion() const { return version > kFormatVersion; }
    bool incomplete() const { return droppedRecords > 0 || !notes.isEmpty(); }
};

// Reads a whole board into the canvas and returns once it is built and drawn
// (or a time-out passed). False, with the canvas left as it was, when the file
// cannot be read as a board. A record that cannot be read as stored is
// repaired or left out, and the rest of the board loads.
// The report, when given, is filled on success, and gets the reason on failure.
bool load(const QString &path, ImageCanvas *canvas, const LoadProgressCallback &progress, LoadReport *report = nullptr);
bool readBoard(const QString &path, const LoadTarget &target, const LoadProgressCallback &progress,
               LoadReport *report = nullptr);

// Opens a board so that its whole layout is on screen at once: every still
// picture is put on the board as a placeholder of its stored size, and the
// pictures are decoded on a pool and installed in small batches while the
// user can already look around; the canvas's loading pill counts them and
// can cancel. False, with the canvas left as it was, when the file cannot be
// read as a board; otherwise the load goes on after the return. The report,
// when given, is filled as load's is.
bool loadProgressive(const QString &path, ImageCanvas *canvas, LoadReport *report = nullptr);

} // namespace TvxFormat
