#include "board/tvxwriteclaim.h"

#include "board/tvxformat.h"
#include "imaging/writeclaim.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// The files this process has claimed. Cleaning never opens one of them:
// closing a descriptor of a file would drop the locks that the database
// connection writing into it holds.
QMutex &claimedMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QString> &claimedHere()
{
    static QSet<QString> paths;
    return paths;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Removes the leftover `main` with its companions, unless a writer holds its
// claim or it is no regular file.
void removeUnclaimed(const QString &main, const QStringList &companions)
{
    {
        const QMutexLocker lock(&claimedMutex());
        if (claimedHere().contains(main))
            return;
    }
    const int fd = ::open(encoded(main).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened;
    struct stat named;
    // A claim held, or no way to tell: the file stays.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && WriteClaim::lock(fd, F_RDLCK)
        && ::lstat(encoded(main).constData(), &named) == 0 && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino) {
        ::unlink(encoded(main).constData());
        for (const QString &companion : companions)
            ::unlink(encoded(main + companion).constData());
    }
    ::close(fd);
}

// A leftover's name split into the file a writer wrote (`main`) and the
// companion suffix SQLite gave it (empty for the file itself).
struct LeftoverName
{
    QString main;
    QString companion;
};

const QStringList &saveCompanions()
{
    static const QStringList companions{QStringLiteral("-journal")};
    return companions;
}

const QStringList &backupCompanions()
{
    static const QStringList companions{QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};
    return companions;
}

// Cleans the folder of the leftovers whose names `match` accepts.
void removeMatching(const QString &folder, const QRegularExpression &match, const QStringList &companions)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    QStringList mains;
    QStringList orphans;
    for (const QString &name : names) {
        const QRegularExpressionMatch found = match.match(name);
        if (!found.hasMatch())
            continue;
        const QString main = dir.filePath(found.captured(1));
        if (!mains.contains(main))
            mains.append(main);
        if (!found.captured(2).isEmpty())
            orphans.append(dir.filePath(name));
    }
    for (const QString &main : std::as_const(mains))
        removeUnclaimed(main, companions);
    // A companion whose file is gone belongs to no writer: a database
    // connection has its file for as long as it keeps the companion.
    for (const QString &orphan : std::as_const(orphans)) {
        QString main = orphan;
        for (const QString &companion : companions) {
            if (orphan.endsWith(companion)) {
                main.chop(companion.size());
                break;
            }
        }
        struct stat info;
        if (::lstat(encoded(main).constData(), &info) != 0 && errno == ENOENT)
            ::unlink(encoded(orphan).constData());
    }
}

// The names of the hidden files saves write into: those of the board whose
// files' names begin with `prefix`, or of any board when it is empty.
QString siblingPattern(const QString &prefix)
{
    const QString start = prefix.isEmpty() ? QStringLiteral("\\..+\\.saving-") : QRegularExpression::escape(prefix);
    return QStringLiteral("\\A(%1[A-Za-z0-9]{6})(-journal)?\\z").arg(start);
}

// The letters of a sibling's temporary name and its journal's suffix.
constexpr int kSiblingReserve = 6 + 8;

// The byte a board file is locked at while a save of it runs: beside the
// claims of files being written (WriteClaim::kByte), as far beyond what
// SQLite locks.
constexpr off_t kBoardByte = WriteClaim::kByte + 1;

} // namespace

TvxWriteClaim::~TvxWriteClaim()
{
    release();
}

int TvxWriteClaim::create(const QString &path)
{
    release();
    {
        const QMutexLocker lock(&claimedMutex());
        if (claimedHere().contains(path))
            return EEXIST;
        claimedHere().insert(path);
    }
    int result = 0;
    fd = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat opened;
    struct stat named;
    if (fd < 0) {
        result = errno;
    } else if (!WriteClaim::lock(fd, F_WRLCK)) {
        // A cleaning opened the new file first and removes it. Where the file
        // system keeps no such locks, the file is written unclaimed.
        if (errno == EAGAIN || errno == EACCES)
            result = EAGAIN;
    } else if (::fstat(fd, &opened) != 0 || ::lstat(encoded(path).constData(), &named) != 0
               || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        // A cleaning came and went between the creation and the lock.
        result = EAGAIN;
    }
    if (result != 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (result != 0) {
        const QMutexLocker lock(&claimedMutex());
        claimedHere().remove(path);
        return result;
    }
    claimed = path;
    return 0;
}

void TvxWriteClaim::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (claimed.isEmpty())
        return;
    const QMutexLocker lock(&claimedMutex());
    claimedHere().remove(claimed);
    claimed.clear();
}

TvxBoardLock::~TvxBoardLock()
{
    unlock();
}

QString TvxBoardLock::lockFilePath(const QString &boardPath)
{
    const QFileInfo board(TvxFormat::boardFilePath(boardPath));
    const QString folder = board.absolutePath();
    return folder + QLatin1Char('/')
           + TvxFormat::nameBesideBoard(folder, QStringLiteral("."), board.fileName(), QStringLiteral(".lock"));
}

namespace {

// How taking the lock of a board file went.
enum class FileLock { Held, None, Busy, Moved };

// Locks the board file at `board` for a save, when there is one to lock;
// *fd gets its descriptor. None when there is no file (the save makes it),
// when it is no file this save could write either (it says why), or when
// its file system takes no such locks; Moved when a save renamed another
// file over the board meanwhile: that one is the board now.
FileLock lockBoardFileAt(const QString &board, int *fd)
{
    *fd = -1;
    const int file = ::open(encoded(board).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return FileLock::None;
    struct stat opened;
    if (::fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(file);
        return FileLock::None;
    }
    if (!WriteClaim::lock(file, F_WRLCK, kBoardByte)) {
        const int err = errno;
        ::close(file);
        return err == EAGAIN || err == EACCES || err == EINTR ? FileLock::Busy : FileLock::None;
    }
    struct stat named;
    if (::stat(encoded(board).constData(), &named) != 0 || named.st_dev != opened.st_dev
        || named.st_ino != opened.st_ino) {
        ::close(file);
        return FileLock::Moved;
    }
    *fd = file;
    return FileLock::Held;
}

} // namespace

TvxBoardLock::Outcome TvxBoardLock::tryLock(const QString &boardPath)
{
    unlock();
    failure = 0;
    const QString board = TvxFormat::boardFilePath(boardPath);
    const QString path = lockFilePath(boardPath);
    const QString folder = QFileInfo(path).absolutePath();
    // Shared: an older version's save in the folder holds it alone. A
    // folder that cannot be opened to be locked is left to the board's own
    // lock.
    int dir = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && ::flock(dir, LOCK_SH | LOCK_NB) != 0) {
        const int err = errno;
        ::close(dir);
        if (err == EWOULDBLOCK || err == EINTR)
            return Busy;
        dir = -1; // no such lock here: the board's own still guards this version's saves
    }
    const auto giveUp = [&dir](Outcome outcome) {
        if (dir >= 0)
            ::close(dir);
        return outcome;
    };
    // The last holder removes the file as it lets go: a lock taken on the
    // file it removed guards nothing, and the file is opened anew.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int file = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file < 0 && errno == EACCES) // another user's lock file, in a folder shared with them
            file = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) {
            // Not a lock nobody holds: no save can be made where its lock
            // cannot (no write access, no room), and the save must say why.
            failure = errno;
            return giveUp(Failed);
        }
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(file);
            return giveUp(err == EWOULDBLOCK || err == EINTR ? Busy : Unlocked);
        }
        struct stat opened;
        struct stat named;
        if (::fstat(file, &opened) != 0 || ::lstat(encoded(path).constData(), &named) != 0
            || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            ::close(file);
            continue;
        }
        fd = file;
        folderFd = std::exchange(dir, -1);
        lockPath = path;
        lastBeatMs = 0;
        // The name is held; now the file it names, which other names of it
        // (hard links) lock too.
        for (int renamed = 0; renamed < 16; ++renamed) {
            switch (lockBoardFileAt(board, &boardFd)) {
            case FileLock::Held:
            case FileLock::None:
                return Held;
            case FileLock::Busy:
                unlock();
                return Busy;
            case FileLock::Moved:
                break;
            }
        }
        unlock();
        return Busy;
    }
    return giveUp(Busy);
}

void TvxBoardLock::unlock()
{
    if (boardFd >= 0) {
        ::close(boardFd); // drops its lock
        boardFd = -1;
    }
    if (fd >= 0) {
        // Removed while still held, so that no one takes the lock of a file
        // that is about to go; whoever opened it meanwhile opens it anew.
        // Only while the name is still this file's (someone may have
        // removed it by hand, and another save made it anew).
        struct stat opened;
        struct stat named;
        if (::fstat(fd, &opened) == 0 && ::lstat(encoded(lockPath).constData(), &named) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(encoded(lockPath).constData());
        ::close(fd); // drops the lock
        fd = -1;
    }
    if (folderFd >= 0) {
        ::close(folderFd);
        folderFd = -1;
    }
    lockPath.clear();
}

void TvxBoardLock::heartbeat()
{
    if (fd < 0)
        return;
    // At most a few times a second: a save reports every step.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 ms = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (lastBeatMs != 0 && ms - lastBeatMs < 200)
        return;
    lastBeatMs = ms;
    ::futimens(fd, nullptr);
}

QString TvxBoardLock::progressOf(const QString &boardPath)
{
    const QString board = TvxFormat::boardFilePath(boardPath);
    QString sign;
    const QString journal = board + QStringLiteral("-journal");
    for (const QString &path : {lockFilePath(boardPath), board, journal}) {
        struct stat info;
        if (::stat(encoded(path).constData(), &info) != 0) {
            sign += QStringLiteral("-;");
            continue;
        }
        sign += QStringLiteral("%1:%2:%3.%4;")
                    .arg(quint64(info.st_ino))
                    .arg(qint64(info.st_size))
                    .arg(qint64(info.st_mtim.tv_sec))
                    .arg(qint64(info.st_mtim.tv_nsec));
    }
    return sign;
}

namespace TvxFormat {

int fileNameLimit(const QString &folder)
{
    const long limit = ::pathconf(encoded(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? int(std::min<long>(limit, 4096)) : 255;
}

QString nameBesideBoard(const QString &folder, const QString &prefix, const QString &name, const QString &suffix,
                        int reserve)
{
    const int limit = fileNameLimit(folder);
    const QString whole = prefix + name + suffix;
    if (encoded(whole).size() + reserve <= limit)
        return whole;
    const QString mark =
        QLatin1Char('~')
        + QString::fromLatin1(QCryptographicHash::hash(encoded(name), QCryptographicHash::Sha256).toHex().left(8));
    qsizetype room = limit - reserve - encoded(prefix + mark + suffix).size();
    QString kept;
    for (qsizetype i = 0; i < name.size();) {
        // One character, both halves of a surrogate pair together.
        const qsizetype length = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString character = name.mid(i, length);
        const qsizetype bytes = encoded(character).size();
        if (bytes > room)
            break;
        kept += character;
        room -= bytes;
        i += length;
    }
    return prefix + kept + mark + suffix;
}

bool journalFits(const QString &path)
{
    const QFileInfo board(boardFilePath(path));
    return encoded(board.fileName() + QStringLiteral("-journal")).size() <= fileNameLimit(board.absolutePath());
}

QString savingSiblingPrefix(const QString &folder, const QString &fileName)
{
    return nameBesideBoard(folder, QStringLiteral("."), fileName, QStringLiteral(".saving-"), kSiblingReserve);
}

void removeLeftoversIn(const QString &folder)
{
    static const QRegularExpression siblings(siblingPattern(QString()));
    static const QRegularExpression backups(QStringLiteral("\\A(.+_autoback\\.tvx\\.tmp)(-journal|-wal|-shm)?\\z"));
    removeMatching(folder, siblings, saveCompanions());
    removeMatching(folder, backups, backupCompanions());
}

void removeBackupLeftover(const QString &temporaryPath)
{
    const QFileInfo temporary(temporaryPath);
    removeMatching(
        temporary.absolutePath(),
        QRegularExpression(
            QStringLiteral("\\A(%1)(-journal|-wal|-shm)?\\z").arg(QRegularExpression::escape(temporary.fileName()))),
        backupCompanions());
}

void removeSaveLeftovers(const QString &path)
{
    const QFileInfo target(boardFilePath(path));
    const QString folder = target.absolutePath();
    removeMatching(folder, QRegularExpression(siblingPattern(savingSiblingPrefix(folder, target.fileName()))),
                   saveCompanions());
}

} // namespace TvxFormat
