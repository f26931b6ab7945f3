// The recovery session of this process. Each running window holds a lock file
// for its whole life and keeps a small JSON marker naming the board it works
// on; a marker whose lock is no longer held belongs to a session that died,
// and its automatic backup is offered at the next start. This class also
// decides where each automatic backup is written. GUI thread only.
//
// Markers in the sessions folder are read as outside input: a backup is
// loaded or deleted only when it is one of ours by place and name (an unsaved
// backup inside the recovery folder, or a project backup named after its
// board beside it); a marker that names anything else offers nothing.
//
// A dead session's marker goes only once its backup has been offered (or
// the backup is gone): until the window asks the question, the scan keeps
// holding that session's lock, so no other window offers the same backup.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLockFile;
class QJsonObject;

class CrashRecovery final : public QObject
{
    Q_OBJECT

public:
    struct Orphan
    {
        QString backupPath;  // the backup to offer; empty when there is nothing
        QString projectPath; // the board it belongs to; empty for unsaved work
    };

    explicit CrashRecovery(QObject *parent = nullptr);
    ~CrashRecovery() override;

    // Takes the lock, looks for a dead session to offer and writes the marker.
    void beginSession();
    // The board's file changed (empty: the board has none).
    void setCurrentProjectPath(const QString &path);
    // Where the automatic backup of the board at path (empty: unsaved) goes.
    QString autoBackupPathFor(const QString &path) const;
    // Normal end: keeps the unsaved backup in the data folder, removes the
    // marker and releases the lock. Later calls do nothing.
    void endSession();

    // The window asks the user about the orphan now: its marker goes.
    void markOrphanOffered();
    // The window does not ask now (it opens a board named on the command
    // line instead): the marker stays, so that a later start offers it.
    void keepOrphanForLater();

    // The answers to the recovery offer.
    void retireOrphan();
    static void discardOrphan(const Orphan &orphan);
    void deleteRetiredBackup();

    const Orphan &orphan() const { return offered; }
    const QString &sessionId() const { return id; }
    bool holdsLock() const { return lock != nullptr; }

    static QString appAutobackDir();
    static QString sessionsDir();
    static QString projectBackupPath(const QString &boardPath);
    static QString legacyMarkerPath();
    static QString legacyUnsavedBackupPath();
    QString markerPath() const;
    QString lockPath() const;
    QString unsavedBackupPath() const;

    // A file and its "-wal" and "-shm" companions.
    static void removeTvxTrio(const QString &path);
    // What a marker offers; fallback is the unsaved backup to assume when the
    // marker names none. A board path written relative by an older version
    // is looked for from this process's working folder, then from the home
    // folder (where a desktop start begins); *unresolved is set when it is
    // found in neither, as its backup may still lie elsewhere.
    static Orphan resolveOrphan(const QJsonObject &marker, const QString &fallback, bool *unresolved = nullptr);

private:
    void writeMarker();
    void scanSessions();
    void resolveLegacyMarker();

    QString id;
    QString startedAt;
    QString currentProjectPath;
    QString retiredBackupPath;
    Orphan offered;
    QString offeredMarker;                  // the chosen dead session's marker, until offered
    std::unique_ptr<QLockFile> offeredLock; // its lock, held meanwhile
    std::unique_ptr<QLockFile> lock;
    bool ended = false;
};
