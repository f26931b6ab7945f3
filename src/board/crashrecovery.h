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
// A dead session's marker goes only once the user has answered the question
// about its backup (or the backup is gone): until then the asking window
// holds that session's lock, so no other window offers the same backup, and
// a window that dies while asking leaves it to be asked again.
//
// Every window backs a saved board up into a file of its own beside it
// ("NAME_<session>_autoback.tvx"), so two windows on one board never write
// over each other's work; at a normal end it becomes "NAME_autoback.tvx",
// the one backup a board keeps beside it, which older sessions also wrote.
// Where such a name would not fit the folder's limit on file names, the
// part taken from the board's name is shortened
// (TvxFormat::nameBesideBoard).
// A save of the board removes the window's backup of it: the board file then
// holds all of that work and more, and a backup recovered over it would
// undo the save.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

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
        // The board file holds another saved state than the one the
        // backup's work started from (another window or program saved it,
        // or put another board there, whatever its time stamps say): the
        // backup holds work the board lacks, and the board may hold work
        // the backup lacks, so recovering must not replace it.
        bool boardChanged = false;
        // The backup does not record which saved state it started from, or
        // records only the save token (an older version wrote it): the
        // board counts as changed while its file is there.
        bool basisUnknown = false;
        // The saved state of the board the backup's work started from
        // (TvxFormat::boardState), when the backup records it.
        QString basedOn;
    };

    explicit CrashRecovery(QObject *parent = nullptr);
    ~CrashRecovery() override;

    // Takes the lock, looks for a dead session to offer and writes the marker.
    void beginSession();
    // The board's file changed (empty: the board has none).
    void setCurrentProjectPath(const QString &path);
    // Where the automatic backup of the board at path (empty: unsaved) goes.
    QString autoBackupPathFor(const QString &path) const;
    // Normal end: keeps the unsaved backup in the data folder and each
    // board's backup as the one the board keeps, removes the marker and
    // releases the lock. Later calls do nothing.
    void endSession();

    // The user answered the question about the orphan (Recover, Discard, or
    // closed it): its marker goes.
    void markOrphanAnswered();
    // The window does not ask now (it opens a board named on the command
    // line instead): the marker stays, so that a later start offers it.
    void keepOrphanForLater();

    // This session's board was written to path: the backup this session
    // keeps of that board holds nothing newer any more and goes.
    void boardSaved(const QString &path);
    // Counts the saves of boardSaved: a backup written from a board captured
    // at mark holds older work than the board file when the board was saved
    // since (a save that came while the backup was being written).
    quint64 saveMark() const { return saves; }
    bool savedSince(const QString &boardPath, quint64 mark) const;

    // The answers to the recovery offer. After a recovery the backup becomes
    // this session's own, so that it is offered again should this session
    // die before its next automatic backup. A backup whose board changed
    // after it was taken becomes unsaved work.
    void retireOrphan();
    static void discardOrphan(const Orphan &orphan);
    void deleteRetiredBackup();

    const Orphan &orphan() const { return offered; }
    const QString &sessionId() const { return id; }
    bool holdsLock() const { return lock != nullptr; }

    static QString appAutobackDir();
    static QString sessionsDir();
    // The one backup a board keeps beside it after a normal end (and the
    // backup every session of an older version wrote).
    static QString projectBackupPath(const QString &boardPath);
    // The backup the session with this id writes of the board while it runs;
    // empty when the id is not a session id.
    static QString sessionProjectBackupPath(const QString &boardPath, const QString &sessionId);
    static QString legacyMarkerPath();
    static QString legacyUnsavedBackupPath();
    QString markerPath() const;
    QString lockPath() const;
    QString unsavedBackupPath() const;

    // A file and its "-wal" and "-shm" companions.
    static void removeTvxTrio(const QString &path);
    // What the marker of the session sessionId offers; fallback is the
    // unsaved backup to assume when the marker names none. A board path
    // written relative by an older version is looked for from this process's
    // working folder, then from the home folder (where a desktop start
    // begins); *unresolved is set when it is found in neither, as its backup
    // may still lie elsewhere.
    //
    // A session's own backup of a board holds work that session never saved
    // (a save removes it), so it is offered, marked when the board file
    // holds another saved state than the one the backup started from. The
    // backup a board keeps after a normal end is offered only while the
    // board file still holds the state it started from: once the board was
    // saved after it, it holds older work. Backups that record no state (an
    // older version's) are judged by their time stamps, and come back as
    // unsaved work while the board file is there.
    static Orphan resolveOrphan(const QJsonObject &marker, const QString &sessionId, const QString &fallback,
                                bool *unresolved = nullptr);

private:
    void writeMarker();
    void scanSessions();
    void resolveLegacyMarker();
    void keepProjectBackupOf(const QString &boardPath);

    QString id;
    QString startedAt;
    QString currentProjectPath;
    QString retiredBackupPath;
    Orphan offered;
    QStringList offeredMarkers;                           // the markers that offer it, until answered
    std::vector<std::unique_ptr<QLockFile>> offeredLocks; // their locks, held meanwhile
    QStringList formerProjects;                           // boards this session worked on before the current one
    QHash<QString, quint64> lastSaveOf;                   // board path -> the value of saves after its last save
    quint64 saves = 0;
    std::unique_ptr<QLockFile> lock;
    bool ended = false;
};
