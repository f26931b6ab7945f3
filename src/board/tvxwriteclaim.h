// The temporary files a save or a backup writes a board into before renaming
// it into place, and the cleaning of those that a killed program left.
//
// A writer claims its temporary file with a lock on the open file (an open
// file description lock on a byte far beyond anything SQLite locks), which
// lasts until the writer closes it or dies. Cleaning takes a lock of its own
// on a leftover before removing it: a file whose writer still runs, here or
// in another program, is never taken for a leftover, and a writer that finds
// its new file already locked by a cleaning leaves it and takes another name.
#pragma once

#include <QString>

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

namespace TvxFormat {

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
