#include "board/crashrecovery.h"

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

namespace {

const QLatin1String kUnsavedSuffix("_unsaved_autoback.tvx");
const QLatin1String kProjectSuffix("_autoback.tvx");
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

} // namespace

CrashRecovery::CrashRecovery(QObject *parent)
    : QObject(parent)
    , id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{}

CrashRecovery::~CrashRecovery() = default; // a held orphan lock goes, its marker stays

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
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + kProjectSuffix;
}

QString CrashRecovery::autoBackupPathFor(const QString &path) const
{
    return path.isEmpty() ? unsavedBackupPath() : projectBackupPath(path);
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
    const bool hadNone = currentProjectPath.isEmpty();
    // Absolute, whatever the caller had: a later start may run in another
    // folder, and the marker must still name this board and its backup.
    currentProjectPath = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!path.isEmpty() && hadNone) {
        removeTvxTrio(unsavedBackupPath());
        deleteRetiredBackup();
    }
    writeMarker();
}

void CrashRecovery::endSession()
{
    if (ended)
        return;
    ended = true;
    deleteRetiredBackup();
    const QString unsaved = unsavedBackupPath();
    if (QFileInfo::exists(unsaved)) {
        const QString kept = legacyUnsavedBackupPath();
        removeTvxTrio(kept);
        if (QFile::rename(unsaved, kept)) {
            for (const char *companion : {"-wal", "-shm"}) {
                const QString from = unsaved + QLatin1String(companion);
                if (QFileInfo::exists(from))
                    QFile::rename(from, kept + QLatin1String(companion));
            }
        } else {
            qWarning() << "CrashRecovery: cannot move" << unsaved << "to" << kept;
        }
        removeTvxTrio(unsaved);
    }
    QFile::remove(markerPath());
    offeredLock.reset();
    lock.reset();
}

CrashRecovery::Orphan CrashRecovery::resolveOrphan(const QJsonObject &marker, const QString &fallback, bool *unresolved)
{
    if (unresolved)
        *unresolved = false;
    const QString project = marker.value(QLatin1String("current_project_path")).toString();
    if (!project.isEmpty()) {
        // The backup of a saved board is named after it, beside it.
        if (QFileInfo(project).isAbsolute()) {
            const QString backup = projectBackupPath(project);
            return isPlainFile(backup) ? Orphan{backup, project} : Orphan{};
        }
        // Written by an older version as it was typed on the command line:
        // relative to the folder that session started in, which the marker
        // does not say. The folders a new start most likely shares with it
        // are tried.
        for (const QString &base : {QDir::currentPath(), QDir::homePath()}) {
            const QString board = QDir::cleanPath(QDir(base).absoluteFilePath(project));
            const QString backup = projectBackupPath(board);
            if (isPlainFile(backup))
                return {backup, board};
        }
        if (unresolved)
            *unresolved = true;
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
            // Alive: whatever it backs up must not be offered.
            const QJsonObject object = readJsonObject(marker.absoluteFilePath());
            const QString project = object.value(QLatin1String("current_project_path")).toString();
            if (!project.isEmpty())
                liveBackups.insert(projectBackupPath(project));
            else
                liveBackups.insert(object.value(QLatin1String("unsaved_backup_path")).toString());
            continue;
        }
        if (!QFileInfo::exists(marker.absoluteFilePath()))
            continue; // vanished meanwhile; the lock just taken goes with otherLock
        const QJsonObject object = readJsonObject(marker.absoluteFilePath());
        QDateTime started = QDateTime::fromString(object.value(QLatin1String("started_at")).toString(), Qt::ISODate);
        if (!started.isValid())
            started = marker.fileTime(QFileDevice::FileModificationTime);
        bool unresolved = false;
        Orphan orphan = resolveOrphan(object, QString(), &unresolved);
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
        if (&session == choice) {
            // Goes once the window has asked about it; until then its lock
            // stays taken, so no other window offers the same backup.
            offeredMarker = session.markerFile;
            offeredLock = std::move(session.lock);
            continue;
        }
        const QString &backup = session.orphan.backupPath;
        const bool nothingToOffer = backup.isEmpty() && !session.unresolved;
        if (nothingToOffer || (!backup.isEmpty() && (backup == offered.backupPath || liveBackups.contains(backup))))
            QFile::remove(session.markerFile);
        session.lock->unlock();
    }
}

void CrashRecovery::markOrphanOffered()
{
    if (!offeredMarker.isEmpty())
        QFile::remove(offeredMarker);
    offeredMarker.clear();
    offeredLock.reset();
}

void CrashRecovery::keepOrphanForLater()
{
    offeredMarker.clear();
    offeredLock.reset();
}

void CrashRecovery::resolveLegacyMarker()
{
    const QString marker = legacyMarkerPath();
    if (!QFileInfo::exists(marker))
        return;
    bool unresolved = false;
    offered = resolveOrphan(readJsonObject(marker), legacyUnsavedBackupPath(), &unresolved);
    if (!offered.backupPath.isEmpty())
        offeredMarker = marker; // goes once it has been offered
    else if (!unresolved)
        QFile::remove(marker);
}

void CrashRecovery::retireOrphan()
{
    markOrphanOffered();
    if (!offered.backupPath.isEmpty() && offered.projectPath.isEmpty())
        retiredBackupPath = offered.backupPath;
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
                                                   : orphan.backupPath == projectBackupPath(orphan.projectPath);
    if (ours)
        removeTvxTrio(orphan.backupPath);
}
