// The temporary files a save or a backup writes a board into before renaming
// it into place, the cleaning of those that a killed program left, and the
// lock a save of a board is checked and written under.
//
// A writer claims its temporary file with a lock on the open file (an open
// file description lock on a byte far beyond anything SQLite locks), which
// lasts until the writer closes it or dies. Cleaning takes a lock of its own
// on a leftover before removing it: a file whose writer still runs, here or
// in another program, is never taken for a leftover, and a writer that finds
// its new file already locked by a cleaning leaves it and takes another name.
#pragma once

#include <QString>

#include <functional>

class TvxWriteClaim final
{
public:
    TvxWriteClaim() = default;
    ~TvxWriteClaim();
    TvxWriteClaim(const TvxWriteClaim &) = delete;
    TvxWriteClaim &operator=(const TvxWriteClaim &) = delete;

    // Creates the file at path exclusively (mode 0666 under the umask) and
    // claims it. 0 on success; EEXIST when a file is there; EAGAIN when a
    // cleaning took the new file first (it removes it: try another name);
    // else the errno of the failure.
    int create(const QString &path);
    // Gives the claim up; the file stays. Once nothing writes into the file
    // any more (the database connection on it is closed: closing a
    // descriptor of a file drops this process's locks on it).
    void release();
    const QString &path() const { return claimed; }

private:
    QString claimed;
    int fd = -1;
};

// The lock under which a window checks what a board file holds and writes
// it, so that of two windows or programs saving one board at once the
// second sees what the first wrote before it writes. It locks the board's
// name and, while there is a board file, the file itself:
// - The name: a lock (flock) of a hidden file beside the board
//   (".NAME.lock"), which also stands while there is no board yet (Save As
//   to a new name), and across a save that renames a new file over the
//   board. The holder removes the file when it lets go, so it lies in the
//   folder only while a save runs (or after a holder was killed, until the
//   next save of that board).
// - The file: an open-file lock on one byte of the board file, far beyond
//   what SQLite locks, so that a second name of the same file (a hard link)
//   waits for it too. A save that renames a new file over the board breaks
//   such a link: the old file then is the other name's alone.
// It is a board's own lock: saves of other boards in the same folder never
// wait for it. Older versions locked the board's folder itself, for all its
// boards: the folder is locked too, shared, so that their saves and these
// still take turns, while saves of this version do not wait for each other.
//
// Closing a descriptor of a file drops every record lock this process holds
// on it, SQLite's too: the lock is taken and let go only while no database
// connection of this process has the board open (the save's own are closed
// by then).
class TvxBoardLock final
{
public:
    TvxBoardLock() = default;
    ~TvxBoardLock();
    TvxBoardLock(const TvxBoardLock &) = delete;
    TvxBoardLock &operator=(const TvxBoardLock &) = delete;

    enum Outcome {
        Held,     // this holds it now
        Busy,     // another window or program holds it
        Unlocked, // the folder takes no such lock (some network file systems): nothing is held
        Failed,   // the lock's file cannot be made there (error() tells why): nothing is held
    };
    // Takes the lock of the board at boardPath (its link followed) without
    // waiting.
    Outcome tryLock(const QString &boardPath);
    void unlock();
    bool isHeld() const { return fd >= 0; }
    // After Failed: the errno of what failed.
    int error() const { return failure; }
    // While held: tells those waiting for the lock that the save it guards
    // still goes on. Cheap enough to call at every step of a save.
    void heartbeat();

    // The hidden file whose lock guards the board at boardPath.
    static QString lockFilePath(const QString &boardPath);
    // A sign that a save of the board at boardPath goes on: it changes while
    // the holder of its lock calls heartbeat() or writes the board file or
    // its journal.
    static QString progressOf(const QString &boardPath);

private:
    int fd = -1;       // the lock file's
    int folderFd = -1; // the folder's, locked shared
    int boardFd = -1;  // the board file's, when there is one
    int failure = 0;
    QString lockPath;
    qint64 lastBeatMs = 0;
};

namespace TvxFormat {

// The hidden sibling file a save of the board named `fileName` in `folder`
// writes into is this prefix followed by six letters or digits
// (".NAME.saving-XXXXXX"); its journal adds "-journal".
QString savingSiblingPrefix(const QString &folder, const QString &fileName);

// Removes from `folder` what interrupted saves and backups of any board left
// there: the hidden files a save writes into (".NAME.saving-XXXXXX") with
// their journals, and the temporary files of automatic backups
// ("NAME_autoback.tvx.tmp") with their companions. Never a file of another
// name, and never one that a save or backup still writes into.
void removeLeftoversIn(const QString &folder);
// Removes the temporary file of a backup that was killed, whatever its name,
// with its companions ("-journal", "-wal", "-shm"), unless a backup still
// writes into it.
void removeBackupLeftover(const QString &temporaryPath);

} // namespace TvxFormat
