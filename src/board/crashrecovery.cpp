#include "board/crashrecovery.h"

#include "board/tvxformat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <sys/stat.h>

namespace {

const QLatin1String kUnsavedSuffix("_unsaved_autoback.tvx");
const QLatin1String kProjectSuffix("_autoback.tvx");
// The longest companion SQLite gives a backup's file: "-journal".
constexpr int kBackupCompanionBytes = 8;
// A marker is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 kMaxMarkerBytes = 65536;

QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxMarkerBytes)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxMarkerBytes));
    return doc.isObject() ? doc.object() : QJsonObject();
}

// A regular file that exists at exactly this path (no link followed).
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && !info.isSymLink();
}

// An unsaved backup is ours only inside our own folders and under our names:
// "<session>_unsaved_autoback.tvx" in the sessions folder, or the kept
// "unsaved_autoback.tvx" in the data folder.
bool isOwnUnsavedBackup(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute() || path.contains(QLatin1String("/../")) || path.contains(QLatin1String("/./")))
        return false;
    const QString folder = QDir::cleanPath(info.absolutePath());
    const QString name = info.fileName();
    if (folder == QDir::cleanPath(CrashRecovery::sessionsDir()))
        return name.endsWith(kUnsavedSuffix) && name.size() > kUnsavedSuffix.size();
    return folder == QDir::cleanPath(CrashRecovery::appAutobackDir())
           && path == CrashRecovery::legacyUnsavedBackupPath();
}

bool isSessionId(const QString &id)
{
    return !id.isEmpty() && !QUuid::fromString(id).isNull();
}

// A project backup is ours only beside its board and named after it: the one
// it keeps, or the one a session writes while it runs.
bool isOwnProjectBackup(const QString &backup, const QString &board)
{
    if (backup == CrashRecovery::projectBackupPath(board))
        return true;
    // "..._<session>_autoback.tvx": the session's id stands right before the
    // suffix, however the board's part of the name was shortened.
    constexpr qsizetype kIdLength = 36;
    if (!backup.endsWith(kProjectSuffix) || backup.size() < kProjectSuffix.size() + kIdLength + 1)
        return false;
    const QString id = backup.mid(backup.size() - kProjectSuffix.size() - kIdLength, kIdLength);
    return isSessionId(id) && backup == CrashRecovery::sessionProjectBackupPath(board, id);
}

// When the file was last written, in nanoseconds; -1 when there is none.
qint64 modifiedAt(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Whether the board file was written after the backup, by their time stamps:
// only for backups that do not record the state they started from. A board
// that is gone (moved or deleted) was not: the backup is all that is left of
// it.
bool boardWrittenAfter(const QString &board, const QString &backup)
{
    const qint64 boardTime = modifiedAt(board);
    return boardTime >= 0 && boardTime > modifiedAt(backup);
}

// The backup of a board as an orphan: whether the board file still holds
// the saved state the backup's work started from. A board that is gone has
// not changed: the backup is all that is left of it.
CrashRecovery::Orphan projectOrphan(const QString &backup, const QString &board)
{
    CrashRecovery::Orphan orphan{backup, board};
    bool recorded = false;
    orphan.basedOn = TvxFormat::backupBasis(backup, &recorded);
    const QString now = TvxFormat::boardState(board);
    // A basis of an older version names the save token alone, which does
    // not tell whether another program changed the file and kept it.
    if (!recorded || !TvxFormat::stateCoversWholeFile(orphan.basedOn)) {
        orphan.basisUnknown = !now.isEmpty();
        orphan.boardChanged = !now.isEmpty();
    } else {
        orphan.boardChanged = !now.isEmpty() && now != orphan.basedOn;
    }
    return orphan;
}

// The backup a board keeps after a normal end, offered only while it holds
// newer work than the board file: while the file holds the state the
// backup started from, or, for a backup that does not say, while it is
// newer than the file.
CrashRecovery::Orphan keptOrphan(const QString &backup, const QString &board)
{
    const CrashRecovery::Orphan orphan = projectOrphan(backup, board);
    if (orphan.basisUnknown)
        return boardWrittenAfter(board, backup) ? CrashRecovery::Orphan() : orphan;
    return orphan.boardChanged ? CrashRecovery::Orphan() : orphan;
}

// Moves a backup with its "-wal" and "-shm" companions over whatever lies at
// the target. False when the backup itself could not be moved.
bool moveTvxTrio(const QString &from, const QString &to)
{
    CrashRecovery::removeTvxTrio(to);
    if (!QFile::rename(from, to)) {
        qWarning() << "CrashRecovery: cannot move" << from << "to" << to;
        return false;
    }
    for (const char *companion : {"-wal", "-shm"}) {
        const QString source = from + QLatin1String(companion);
        if (QFileInfo::exists(source))
            QFile::rename(source, to + QLatin1String(companion));
    }
    return true;
}

} // namespace

CrashRecovery::CrashRecovery(QObject *parent)
    : QObject(parent)
    , id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

CrashRecovery::~CrashRecovery() = default; // held orphan locks go, their markers stay

QString CrashRecovery::appAutobackDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString CrashRecovery::sessionsDir()
{
    const QString dir = appAutobackDir() + QStringLiteral("/sessions");
    QDir().mkpath(dir);
    return dir;
}

QString CrashRecovery::markerPath() const
{
    return sessionsDir() + QLatin1Char('/') + id + QStringLiteral(".json");
}

QString CrashRecovery::lockPath() const
{
    return sessionsDir() + QLatin1Char('/') + id + QStringLiteral(".lock");
}

QString CrashRecovery::unsavedBackupPath() const
{
    return sessionsDir() + QLatin1Char('/') + id + kUnsavedSuffix;
}

QString CrashRecovery::projectBackupPath(const QString &boardPath)
{
    const QFileInfo info(boardPath);
    const QString folder = info.absolutePath();
    return folder + QLatin1Char('/')
           + TvxFormat::nameBesideBoard(folder, QString(), info.completeBaseName(), kProjectSuffix,
                                        kBackupCompanionBytes);
}

QString CrashRecovery::sessionProjectBackupPath(const QString &boardPath, const QString &sessionId)
{
    if (!isSessionId(sessionId))
        return QString();
    const QFileInfo info(boardPath);
    const QString folder = info.absolutePath();
    // Written as this name followed by ".tmp" first.
    return folder + QLatin1Char('/')
           + TvxFormat::nameBesideBoard(folder, QString(), info.completeBaseName(),
                                        QLatin1Char('_') + sessionId + kProjectSuffix, 4 + kBackupCompanionBytes);
}

QString CrashRecovery::autoBackupPathFor(const QString &path) const
{
    return path.isEmpty() ? unsavedBackupPath() : sessionProjectBackupPath(path, id);
}

QString CrashRecovery::legacyMarkerPath()
{
    return appAutobackDir() + QStringLiteral("/tavolix_session.json");
}

QString CrashRecovery::legacyUnsavedBackupPath()
{
    return appAutobackDir() + QStringLiteral("/unsaved_autoback.tvx");
}

void CrashRecovery::removeTvxTrio(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
}

void CrashRecovery::beginSession()
{
    if (lock)
        return;
    startedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    auto candidate = std::make_unique<QLockFile>(lockPath());
    candidate->setStaleLockTime(0);
    if (candidate->tryLock(0)) {
        lock = std::move(candidate);
    } else {
        qWarning() << "CrashRecovery: cannot lock" << lockPath() << "error" << int(candidate->error());
    }
    scanSessions();
    if (offered.backupPath.isEmpty())
        resolveLegacyMarker();
    writeMarker();
}

void CrashRecovery::writeMarker()
{
    if (!lock || ended)
        return;
    QJsonObject marker;
    marker.insert(QLatin1String("session_id"), id);
    marker.insert(QLatin1String("started_at"), startedAt);
    marker.insert(QLatin1String("current_project_path"), currentProjectPath);
    marker.insert(QLatin1String("unsaved_backup_path"), unsavedBackupPath());
    marker.insert(QLatin1String("pid"), QCoreApplication::applicationPid());
    QFile file(markerPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(marker).toJson(QJsonDocument::Compact));
}

void CrashRecovery::setCurrentProjectPath(const QString &path)
{
    const QString previous = currentProjectPath;
    // Absolute, whatever the caller had: a later start may run in another
    // folder, and the marker must still name this board and its backup.
    currentProjectPath = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!path.isEmpty() && previous.isEmpty()) {
        removeTvxTrio(unsavedBackupPath());
        deleteRetiredBackup();
    }
    // The marker names the new board from now on: the old board's backup
    // becomes the one it keeps beside it.
    if (!previous.isEmpty() && previous != currentProjectPath) {
        keepProjectBackupOf(previous);
        if (!formerProjects.contains(previous))
            formerProjects.append(previous);
    }
    writeMarker();
}

void CrashRecovery::keepProjectBackupOf(const QString &boardPath)
{
    const QString own = sessionProjectBackupPath(boardPath, id);
    if (isPlainFile(own))
        moveTvxTrio(own, projectBackupPath(boardPath));
}

void CrashRecovery::endSession()
{
    if (ended)
        return;
    ended = true;
    deleteRetiredBackup();
    // Also the backups of earlier boards: a write that was under way when
    // the board changed lands after that change.
    for (const QString &board : std::as_const(formerProjects))
        keepProjectBackupOf(board);
    if (!currentProjectPath.isEmpty())
        keepProjectBackupOf(currentProjectPath);
    const QString unsaved = unsavedBackupPath();
    if (QFileInfo::exists(unsaved)) {
        moveTvxTrio(unsaved, legacyUnsavedBackupPath());
        removeTvxTrio(unsaved);
    }
    QFile::remove(markerPath());
    offeredLocks.clear();
    lock.reset();
}

CrashRecovery::Orphan CrashRecovery::resolveOrphan(const QJsonObject &marker, const QString &sessionId,
                                                   const QString &fallback, bool *unresolved)
{
    if (unresolved)
        *unresolved = false;
    const QString project = marker.value(QLatin1String("current_project_path")).toString();
    if (!project.isEmpty()) {
        // The backup of a saved board is named after it, beside it: the
        // session's own, or the one the board kept at a normal end (which
        // older versions also wrote while they ran).
        if (QFileInfo(project).isAbsolute()) {
            const QString own = sessionProjectBackupPath(project, sessionId);
            if (!own.isEmpty() && isPlainFile(own))
                return projectOrphan(own, project);
            const QString kept = projectBackupPath(project);
            if (isPlainFile(kept))
                return keptOrphan(kept, project);
            return {};
        }
        // Written by an older version as it was typed on the command line:
        // relative to the folder that session started in, which the marker
        // does not say. The folders a new start most likely shares with it
        // are tried.
        bool found = false;
        for (const QString &base : {QDir::currentPath(), QDir::homePath()}) {
            const QString board = QDir::cleanPath(QDir(base).absoluteFilePath(project));
            const QString backup = projectBackupPath(board);
            if (!isPlainFile(backup))
                continue;
            found = true;
            const Orphan orphan = keptOrphan(backup, board);
            if (!orphan.backupPath.isEmpty())
                return orphan;
        }
        if (unresolved)
            *unresolved = !found;
        return {};
    }
    QString unsaved = marker.value(QLatin1String("unsaved_backup_path")).toString();
    if (unsaved.isEmpty())
        unsaved = fallback;
    if (unsaved.isEmpty() || !isOwnUnsavedBackup(unsaved) || !isPlainFile(unsaved))
        return {};
    return {unsaved, QString()};
}

void CrashRecovery::scanSessions()
{
    struct DeadSession
    {
        QString markerFile;
        std::unique_ptr<QLockFile> lock;
        Orphan orphan;
        QDateTime startedAt;
        bool unresolved = false; // a relative board path found nowhere: its backup may exist elsewhere
    };

    const QString folder = sessionsDir();
    QSet<QString> liveBackups;
    std::vector<DeadSession> dead;
    const QFileInfoList markers = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
    for (const QFileInfo &marker : markers) {
        const QString other = marker.completeBaseName();
        if (other == id)
            continue;
        auto otherLock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + other + QStringLiteral(".lock"));
        otherLock->setStaleLockTime(0);
        if (!otherLock->tryLock(0)) {
            // Alive: whatever it backs up must not be offered. A window of an
            // older version writes the backup its board keeps.
            const QJsonObject object = readJsonObject(marker.absoluteFilePath());
            const QString project = object.value(QLatin1String("current_project_path")).toString();
            if (!project.isEmpty()) {
                liveBackups.insert(sessionProjectBackupPath(project, other));
                liveBackups.insert(projectBackupPath(project));
            } else {
                liveBackups.insert(object.value(QLatin1String("unsaved_backup_path")).toString());
            }
            continue;
        }
        if (!QFileInfo::exists(marker.absoluteFilePath()))
            continue; // vanished meanwhile; the lock just taken goes with otherLock
        const QJsonObject object = readJsonObject(marker.absoluteFilePath());
        QDateTime started = QDateTime::fromString(object.value(QLatin1String("started_at")).toString(), Qt::ISODate);
        if (!started.isValid())
            started = marker.fileTime(QFileDevice::FileModificationTime);
        bool unresolved = false;
        Orphan orphan = resolveOrphan(object, other, QString(), &unresolved);
        dead.push_back({marker.absoluteFilePath(), std::move(otherLock), std::move(orphan), started, unresolved});
    }
    liveBackups.remove(QString());

    const DeadSession *choice = nullptr;
    for (const DeadSession &session : dead) {
        if (session.orphan.backupPath.isEmpty() || liveBackups.contains(session.orphan.backupPath))
            continue;
        if (!choice || session.startedAt > choice->startedAt)
            choice = &session;
    }
    if (choice)
        offered = choice->orphan;

    for (DeadSession &session : dead) {
        const QString &backup = session.orphan.backupPath;
        if (&session == choice || (!backup.isEmpty() && backup == offered.backupPath)) {
            // Goes once the user has answered; until then its lock stays
            // taken, so no other window offers the same backup.
            offeredMarkers.append(session.markerFile);
            offeredLocks.push_back(std::move(session.lock));
            continue;
        }
        // A marker whose backup exists stays until that backup is offered:
        // at a later start, or once the window that holds it is gone.
        if (backup.isEmpty() && !session.unresolved)
            QFile::remove(session.markerFile);
        session.lock->unlock();
    }
}

void CrashRecovery::markOrphanAnswered()
{
    for (const QString &marker : std::as_const(offeredMarkers))
        QFile::remove(marker);
    offeredMarkers.clear();
    offeredLocks.clear();
}

void CrashRecovery::keepOrphanForLater()
{
    offeredMarkers.clear();
    offeredLocks.clear();
}

void CrashRecovery::resolveLegacyMarker()
{
    const QString marker = legacyMarkerPath();
    if (!QFileInfo::exists(marker))
        return;
    bool unresolved = false;
    offered = resolveOrphan(readJsonObject(marker), QString(), legacyUnsavedBackupPath(), &unresolved);
    if (!offered.backupPath.isEmpty())
        offeredMarkers = {marker}; // goes once the user has answered
    else if (!unresolved)
        QFile::remove(marker);
}

void CrashRecovery::retireOrphan()
{
    // The recovered work is this session's now; until its next automatic
    // backup the one just loaded is that backup. It is moved before the
    // dead session's marker goes, so that at every moment one marker
    // offers it. Work whose board was saved after it is unsaved work: the
    // board keeps its newer file.
    if (!offered.backupPath.isEmpty()) {
        const QString project = offered.boardChanged ? QString() : offered.projectPath;
        const QString own = autoBackupPathFor(project);
        const bool adopted =
            offered.backupPath == own || (!QFileInfo::exists(own) && moveTvxTrio(offered.backupPath, own));
        if (!adopted && project.isEmpty())
            retiredBackupPath = offered.backupPath;
    }
    markOrphanAnswered();
}

void CrashRecovery::boardSaved(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString board = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    lastSaveOf.insert(board, ++saves);
    removeTvxTrio(sessionProjectBackupPath(board, id));
}

bool CrashRecovery::savedSince(const QString &boardPath, quint64 mark) const
{
    return !boardPath.isEmpty() && lastSaveOf.value(QDir::cleanPath(QFileInfo(boardPath).absoluteFilePath())) > mark;
}

void CrashRecovery::deleteRetiredBackup()
{
    if (retiredBackupPath.isEmpty())
        return;
    removeTvxTrio(retiredBackupPath);
    retiredBackupPath.clear();
}

void CrashRecovery::discardOrphan(const Orphan &orphan)
{
    // Only what resolveOrphan accepted can get here, but the orphan is plain
    // data: check again that it is one of our backups before deleting it.
    if (orphan.backupPath.isEmpty())
        return;
    const bool ours = orphan.projectPath.isEmpty() ? isOwnUnsavedBackup(orphan.backupPath)
                                                   : isOwnProjectBackup(orphan.backupPath, orphan.projectPath);
    if (ours)
        removeTvxTrio(orphan.backupPath);
}
