#include "board/crashrecovery.h"
#include "board/tvxformat.h"
#include "board/tvxsavedata.h"
#include "board/tvxschema.h"
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// Every recovery file of this program lives under a home of its own, so the
// tests neither see nor disturb anybody else's sessions.
QTemporaryDir &testHome()
{
    static QTemporaryDir home;
    return home;
}
const bool homeSet = [] {
    qputenv("HOME", QFile::encodeName(testHome().path()));
    return true;
}();

void touch(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A session that died: its marker stays, its lock file is gone.
QString deadMarker(const QJsonObject &marker, QString id = QString())
{
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = CrashRecovery::sessionsDir() + QLatin1Char('/') + id + QStringLiteral(".json");
    touch(path, QJsonDocument(marker).toJson(QJsonDocument::Compact));
    return path;
}

QJsonObject unsavedMarker(const QString &backup, const QString &startedAt = QStringLiteral("2026-01-01T10:00:00Z"))
{
    return {{QStringLiteral("current_project_path"), QString()},
            {QStringLiteral("unsaved_backup_path"), backup},
            {QStringLiteral("started_at"), startedAt}};
}

QString ownUnsavedBackup()
{
    return CrashRecovery::sessionsDir() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces)
           + QStringLiteral("_unsaved_autoback.tvx");
}

QImage pattern(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 9 + seed) % 256, (y * 3 + seed) % 256, seed % 256));
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<QImage> picturesIn(const QString &path)
{
    QGraphicsScene scene;
    TvxFormat::LoadTarget target;
    target.scene = &scene;
    QList<QImage> images;
    if (!TvxFormat::readBoard(path, target, {}))
        return images;
    const QList<QGraphicsItem *> items = scene.items(Qt::AscendingOrder);
    for (QGraphicsItem *item : items) {
        if (auto *picture = dynamic_cast<MovableImageItem *>(item))
            images.append(picture->tiers().displayImage);
    }
    return images;
}

} // namespace

class tst_CrashRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init() { QDir(CrashRecovery::appAutobackDir()).removeRecursively(); }

    void sessionFilesAndNormalEnd()
    {
        QVERIFY(CrashRecovery::appAutobackDir().startsWith(testHome().path()));
        CrashRecovery session;
        session.beginSession();
        QVERIFY(session.holdsLock());
        QVERIFY(session.orphan().backupPath.isEmpty());
        QCOMPARE(QDir(CrashRecovery::sessionsDir()).entryList(QDir::Files),
                 QStringList(
                     {session.sessionId() + QStringLiteral(".json"), session.sessionId() + QStringLiteral(".lock")}));
        QFile markerFile(session.markerPath());
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        const QJsonObject marker = QJsonDocument::fromJson(markerFile.readAll()).object();
        QCOMPARE(marker.keys(), QStringList({QStringLiteral("current_project_path"), QStringLiteral("pid"),
                                             QStringLiteral("session_id"), QStringLiteral("started_at"),
                                             QStringLiteral("unsaved_backup_path")}));
        QCOMPARE(marker.value(QLatin1String("unsaved_backup_path")).toString(), session.unsavedBackupPath());
        QVERIFY(QDateTime::fromString(marker.value(QLatin1String("started_at")).toString(), Qt::ISODate).isValid());

        // The first file name deletes the unsaved backup and its companions.
        for (const char *suffix : {"", "-wal", "-shm"})
            touch(session.unsavedBackupPath() + QLatin1String(suffix));
        QTemporaryDir boards;
        const QString board = boards.filePath(QStringLiteral("plan.final.tvx"));
        session.setCurrentProjectPath(board);
        for (const char *suffix : {"", "-wal", "-shm"})
            QVERIFY(!QFile::exists(session.unsavedBackupPath() + QLatin1String(suffix)));
        QCOMPARE(CrashRecovery::projectBackupPath(board), boards.filePath(QStringLiteral("plan.final_autoback.tvx")));
        QCOMPARE(session.autoBackupPathFor(board), boards.filePath(QStringLiteral("plan.final_") + session.sessionId()
                                                                   + QStringLiteral("_autoback.tvx")));
        markerFile.close();
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(markerFile.readAll()).object().value(QLatin1String("current_project_path")),
                 QJsonValue(board));

        // Back to no file, then a normal end keeps exactly one unsaved backup.
        session.setCurrentProjectPath(QString());
        touch(CrashRecovery::legacyUnsavedBackupPath(), "older");
        touch(session.unsavedBackupPath(), "newer");
        session.endSession();
        session.endSession();
        QVERIFY(!session.holdsLock());
        QVERIFY(QDir(CrashRecovery::sessionsDir()).entryList(QDir::Files).isEmpty());
        QFile kept(CrashRecovery::legacyUnsavedBackupPath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("newer"));
    }

    void liveSessionsAreNeverOffered()
    {
        CrashRecovery first;
        first.beginSession();
        touch(first.unsavedBackupPath());
        CrashRecovery second;
        second.beginSession();
        QVERIFY(second.orphan().backupPath.isEmpty());
        QVERIFY(QFile::exists(first.markerPath()));
        QVERIFY(QFile::exists(first.unsavedBackupPath()));

        // A dead session that names the live one's backup is not offered either.
        deadMarker(unsavedMarker(first.unsavedBackupPath()));
        CrashRecovery third;
        third.beginSession();
        QVERIFY(third.orphan().backupPath.isEmpty());
        QVERIFY(QFile::exists(first.unsavedBackupPath()));
    }

    // A dead session of an older version backed its board up where a window
    // of an older version that still runs on that board would too: it is not
    // offered while a window runs on that board, but its marker stays, and
    // it is offered once that window has ended.
    void deadBackupOfALiveBoardWaits()
    {
        QTemporaryDir boards;
        const QString board = boards.filePath(QStringLiteral("b.tvx"));
        const QString backup = CrashRecovery::projectBackupPath(board);
        touch(backup, "older work");
        const QString markerFile = deadMarker({{QStringLiteral("current_project_path"), board}});
        {
            CrashRecovery live;
            live.beginSession();
            live.setCurrentProjectPath(board);
            CrashRecovery meanwhile;
            meanwhile.beginSession();
            QVERIFY(meanwhile.orphan().backupPath.isEmpty());
            QVERIFY(QFile::exists(markerFile));
            live.endSession();
        }
        CrashRecovery later;
        later.beginSession();
        QCOMPARE(later.orphan().backupPath, backup);
        QCOMPARE(later.orphan().projectPath, board);
    }

    // Every session backs a saved board up into a file of its own beside it;
    // at a normal end, and when the session moves on to another board, that
    // file becomes the one backup the board keeps. A dead session's own
    // backup is offered before the kept one, which is still found for the
    // markers of older versions.
    void projectBackupsArePerSession()
    {
        QTemporaryDir boards;
        const QString a = boards.filePath(QStringLiteral("a.tvx"));
        const QString b = boards.filePath(QStringLiteral("b.tvx"));
        CrashRecovery first;
        first.beginSession();
        first.setCurrentProjectPath(a);
        auto second = std::make_unique<CrashRecovery>();
        second->beginSession();
        second->setCurrentProjectPath(a);
        const QString secondBackup = second->autoBackupPathFor(a);
        QVERIFY(first.autoBackupPathFor(a) != secondBackup);
        QCOMPARE(QFileInfo(first.autoBackupPathFor(a)).absolutePath(), boards.path());
        touch(CrashRecovery::projectBackupPath(a), "kept");
        touch(first.autoBackupPathFor(a), "first");
        touch(secondBackup, "second");

        // Saved under another name: a's backup becomes the one a keeps.
        first.setCurrentProjectPath(b);
        QVERIFY(!QFile::exists(first.autoBackupPathFor(a)));
        QFile kept(CrashRecovery::projectBackupPath(a));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("first"));
        kept.close();
        touch(first.autoBackupPathFor(b), "first of b");
        first.endSession();
        QStringList files = QDir(boards.path()).entryList(QDir::Files);
        files.sort();
        QStringList expected{QFileInfo(secondBackup).fileName(), QStringLiteral("a_autoback.tvx"),
                             QStringLiteral("b_autoback.tvx")};
        expected.sort();
        QCOMPARE(files, expected);

        // The second one dies: its own backup is offered, not the kept one.
        second.reset();
        CrashRecovery next;
        next.beginSession();
        QCOMPARE(next.orphan().backupPath, secondBackup);
        QCOMPARE(next.orphan().projectPath, a);
        // Recovered, it is the new session's own backup from then on.
        next.setCurrentProjectPath(a);
        next.retireOrphan();
        QVERIFY(!QFile::exists(secondBackup));
        QFile adopted(next.autoBackupPathFor(a));
        QVERIFY(adopted.open(QIODevice::ReadOnly));
        QCOMPARE(adopted.readAll(), QByteArray("second"));
        adopted.close();

        // A dead session without a backup of its own offers the kept one.
        const QString noBackup = deadMarker({{QStringLiteral("current_project_path"), b}});
        CrashRecovery last;
        last.beginSession();
        QCOMPARE(last.orphan().backupPath, CrashRecovery::projectBackupPath(b));
        last.markOrphanAnswered();
        QVERIFY(!QFile::exists(noBackup));

        // Only a session's own name counts as one of our backups.
        const QString forged = boards.filePath(QStringLiteral("a_notasession_autoback.tvx"));
        touch(forged);
        CrashRecovery::discardOrphan({forged, a});
        QVERIFY(QFile::exists(forged));
        CrashRecovery::discardOrphan({next.autoBackupPathFor(a), a});
        QVERIFY(!QFile::exists(next.autoBackupPathFor(a)));
    }

    void deadSessionsOfferedOneAtATime()
    {
        const QString older = ownUnsavedBackup();
        const QString newer = ownUnsavedBackup();
        touch(older);
        touch(newer);
        const QString olderMarker = deadMarker(unsavedMarker(older, QStringLiteral("2026-01-01T10:00:00Z")));
        const QString newerMarker = deadMarker(unsavedMarker(newer, QStringLiteral("2026-01-02T10:00:00Z")));
        const QString emptyMarker = deadMarker(unsavedMarker(ownUnsavedBackup())); // no backup file

        CrashRecovery a;
        a.beginSession();
        QCOMPARE(a.orphan().backupPath, newer);
        QVERIFY(a.orphan().projectPath.isEmpty());
        // The chosen marker goes once the window asks about it; until then
        // no other window offers the same backup.
        QVERIFY(QFile::exists(newerMarker));
        {
            CrashRecovery meanwhile;
            meanwhile.beginSession();
            QCOMPARE(meanwhile.orphan().backupPath, older);
            meanwhile.keepOrphanForLater();
        }
        a.markOrphanAnswered();
        QVERIFY(!QFile::exists(newerMarker));
        QVERIFY(!QFile::exists(emptyMarker));
        QVERIFY(QFile::exists(olderMarker)); // offered at a later start

        CrashRecovery b;
        b.beginSession();
        QCOMPARE(b.orphan().backupPath, older);
        b.markOrphanAnswered();
        CrashRecovery::discardOrphan(b.orphan());
        QVERIFY(!QFile::exists(older));

        CrashRecovery c;
        c.beginSession();
        QVERIFY(c.orphan().backupPath.isEmpty());
    }

    // Two dead sessions that name one backup: it is offered once, and both
    // markers stay until the user has answered.
    void twoMarkersOfOneBackup()
    {
        const QString backup = ownUnsavedBackup();
        touch(backup);
        const QString one = deadMarker(unsavedMarker(backup));
        const QString other = deadMarker(unsavedMarker(backup, QStringLiteral("2026-01-03T10:00:00Z")));
        {
            CrashRecovery asking;
            asking.beginSession();
            QCOMPARE(asking.orphan().backupPath, backup);
            CrashRecovery meanwhile;
            meanwhile.beginSession();
            QVERIFY(meanwhile.orphan().backupPath.isEmpty());
        } // gone without an answer
        QVERIFY(QFile::exists(one));
        QVERIFY(QFile::exists(other));
        CrashRecovery session;
        session.beginSession();
        QCOMPARE(session.orphan().backupPath, backup);
        session.markOrphanAnswered();
        QVERIFY(!QFile::exists(one));
        QVERIFY(!QFile::exists(other));
        QVERIFY(QFile::exists(backup));
    }

    void projectBackupsAndRetiring()
    {
        QTemporaryDir boards;
        const QString board = boards.filePath(QStringLiteral("trip.tvx"));
        const QString backup = CrashRecovery::projectBackupPath(board);
        touch(backup);
        deadMarker({{QStringLiteral("current_project_path"), board},
                    {QStringLiteral("unsaved_backup_path"), ownUnsavedBackup()}});
        CrashRecovery session;
        session.beginSession();
        QCOMPARE(session.orphan().backupPath, backup);
        QCOMPARE(session.orphan().projectPath, board);
        session.setCurrentProjectPath(board);
        session.retireOrphan();
        session.endSession();
        QVERIFY(QFile::exists(backup)); // a project backup stays beside its board

        // Unsaved work brought back is the session's own unsaved backup; it
        // goes once the board gets a file.
        const QString unsaved = ownUnsavedBackup();
        for (const char *suffix : {"", "-wal", "-shm"})
            touch(unsaved + QLatin1String(suffix));
        deadMarker(unsavedMarker(unsaved));
        CrashRecovery next;
        next.beginSession();
        QCOMPARE(next.orphan().backupPath, unsaved);
        next.retireOrphan();
        for (const char *suffix : {"", "-wal", "-shm"}) {
            QVERIFY(!QFile::exists(unsaved + QLatin1String(suffix)));
            QVERIFY(QFile::exists(next.unsavedBackupPath() + QLatin1String(suffix)));
        }
        next.setCurrentProjectPath(board);
        for (const char *suffix : {"", "-wal", "-shm"})
            QVERIFY(!QFile::exists(next.unsavedBackupPath() + QLatin1String(suffix)));
    }

    // Whether a dead session's backup of a saved board is offered depends on
    // what the board file holds, never on time stamps alone. A session's own
    // backup holds work it never saved (its saves remove it): it is offered,
    // marked when the board file holds another saved state than the one the
    // backup started from (another window saved it, or another program put
    // a board there keeping an older time stamp). The backup a board keeps
    // after a normal end is offered only while the board still holds the
    // state it started from. Backups of older versions record no state: they
    // are weighed by time stamps and come back as unsaved work.
    void offerWeighsTheBackupAgainstItsBoard_data()
    {
        QTest::addColumn<bool>("own");      // the session's own backup, else the one the board keeps
        QTest::addColumn<QString>("board"); // "same": still the state the backup started from; "saved": saved
                                            // since; "older": another board put there with an older time
                                            // stamp; "edited": a picture's bytes replaced in place by another
                                            // program, the save token kept; "none": gone
        QTest::addColumn<QString>("basis"); // what the backup records of the state it started from: "whole"; "token"
                                            // (the token alone, as older versions did); "none" (an older version)
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("boardChanged");
        QTest::newRow("kept, board as it found it") << false << "same"
                                                    << "whole" << true << false;
        QTest::newRow("kept, board saved after it") << false << "saved"
                                                    << "whole" << false << false;
        QTest::newRow("kept, another board with an older stamp") << false << "older"
                                                                 << "whole" << false << false;
        QTest::newRow("kept, board edited keeping its token") << false << "edited"
                                                              << "whole" << false << false;
        QTest::newRow("kept, board gone") << false << "none"
                                          << "whole" << true << false;
        QTest::newRow("kept by an older version, newer than the board") << false << "same"
                                                                        << "none" << true << true;
        QTest::newRow("kept by an older version, board saved after it") << false << "saved"
                                                                        << "none" << false << false;
        QTest::newRow("kept with the token alone, newer than the board") << false << "same"
                                                                         << "token" << true << true;
        QTest::newRow("own, board as it found it") << true << "same"
                                                   << "whole" << true << false;
        QTest::newRow("own, board saved after it") << true << "saved"
                                                   << "whole" << true << true;
        QTest::newRow("own, another board with an older stamp") << true << "older"
                                                                << "whole" << true << true;
        QTest::newRow("own, board edited keeping its token") << true << "edited"
                                                             << "whole" << true << true;
        QTest::newRow("own, board gone") << true << "none"
                                         << "whole" << true << false;
        QTest::newRow("own by an older version") << true << "same"
                                                 << "none" << true << true;
        QTest::newRow("own with the token alone, board edited") << true << "edited"
                                                                << "token" << true << true;
    }
    void offerWeighsTheBackupAgainstItsBoard()
    {
        QFETCH(bool, own);
        QFETCH(QString, board);
        QFETCH(QString, basis);
        const bool recorded = basis != QLatin1String("none");
        QFETCH(bool, offered);
        QFETCH(bool, boardChanged);
        QTemporaryDir boards;
        const QString boardPath = boards.filePath(QStringLiteral("b.tvx"));
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString backup =
            own ? CrashRecovery::sessionProjectBackupPath(boardPath, id) : CrashRecovery::projectBackupPath(boardPath);
        const auto writeBoard = [](const QString &path, int pictures) {
            QGraphicsScene scene;
            for (int i = 0; i < pictures; ++i)
                scene.addItem(new MovableImageItem(pattern(8, 8, i), QImage::Format_RGB32));
            TvxFormat::SaveSource source;
            source.scene = &scene;
            return TvxFormat::writeBoard(path, source, {}, nullptr);
        };
        const auto setTime = [](const QString &path, const QDateTime &when) {
            QFile file(path);
            return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
        };
        // The board as the backup's work found it, then the backup.
        QVERIFY(writeBoard(boardPath, 1));
        const QDateTime written = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QVERIFY(setTime(boardPath, written.addSecs(-60)));
        {
            QGraphicsScene scene;
            scene.addItem(new MovableImageItem(pattern(8, 8, 7), QImage::Format_RGB32));
            TvxFormat::SaveSource source;
            source.scene = &scene;
            TvxSaveData data = TvxFormat::captureSaveData(source);
            if (recorded)
                data.basedOn = TvxFormat::boardState(boardPath);
            // An older version recorded the save token alone.
            if (basis == QLatin1String("token"))
                data.basedOn = data.basedOn.section(QLatin1Char('|'), 0, 0);
            QVERIFY(TvxFormat::writeFullFromData(backup, data, QStringLiteral("offer")));
        }
        QVERIFY(setTime(backup, written));
        if (board == QLatin1String("saved")) {
            QVERIFY(writeBoard(boardPath, 2));
            QVERIFY(setTime(boardPath, written.addSecs(60)));
        } else if (board == QLatin1String("older")) {
            QVERIFY(writeBoard(boardPath, 3));
            QVERIFY(setTime(boardPath, written.addSecs(-600)));
        } else if (board == QLatin1String("edited")) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other program"));
            db.setDatabaseName(boardPath);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.prepare(QStringLiteral("UPDATE images SET image_data = ? WHERE id = 0")));
            query.addBindValue(pngOf(pattern(8, 8, 3)));
            QVERIFY(query.exec());
            QCOMPARE(query.numRowsAffected(), 1);
            query.finish();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("other program"));
            QVERIFY(setTime(boardPath, written.addSecs(-60)));
        } else if (board == QLatin1String("none")) {
            QVERIFY(QFile::remove(boardPath));
        }
        const QString marker = deadMarker({{QStringLiteral("current_project_path"), boardPath}}, id);

        CrashRecovery session;
        session.beginSession();
        QCOMPARE(session.orphan().backupPath, offered ? backup : QString());
        QCOMPARE(session.orphan().projectPath, offered ? boardPath : QString());
        QCOMPARE(session.orphan().boardChanged, boardChanged);
        QCOMPARE(session.orphan().basisUnknown,
                 offered && basis != QLatin1String("whole") && board != QLatin1String("none"));
        QCOMPARE(QFile::exists(marker), offered); // nothing to offer: the marker goes at once
        QVERIFY(QFile::exists(backup));           // never deleted unasked
        if (!offered)
            return;
        // Recovered: work whose board changed since is unsaved work, else
        // the backup of the board.
        session.setCurrentProjectPath(boardChanged ? QString() : boardPath);
        session.retireOrphan();
        QVERIFY(!QFile::exists(marker));
        const QString adopted = session.autoBackupPathFor(boardChanged ? QString() : boardPath);
        QCOMPARE(QFile::exists(backup), backup == adopted);
        QVERIFY(QFile::exists(adopted));
    }

    // Markers are outside input: one that names a file that is not one of our
    // backups offers nothing, and answering the offer never deletes it.
    void markersNamingOtherFilesAreIgnored_data()
    {
        QTest::addColumn<QString>("target"); // relative to a scratch folder outside ours
        QTest::newRow("outside file") << QStringLiteral("thesis.tvx");
        QTest::newRow("outside, our name") << QStringLiteral("x_unsaved_autoback.tvx");
        QTest::newRow("climbing out") << QStringLiteral("..");
        QTest::newRow("link in our folder") << QStringLiteral("link");
    }

    void markersNamingOtherFilesAreIgnored()
    {
        QFETCH(QString, target);
        QTemporaryDir scratch;
        const QString victim = scratch.filePath(QStringLiteral("victim.tvx"));
        touch(victim, "precious");
        QJsonObject marker;
        if (target == QLatin1String("thesis.tvx") || target == QLatin1String("x_unsaved_autoback.tvx")) {
            const QString path = scratch.filePath(target);
            touch(path, "precious");
            marker = unsavedMarker(path);
        } else if (target == QLatin1String("..")) {
            // Spelled as if inside the sessions folder, but it leaves it.
            const QString sneaky = CrashRecovery::sessionsDir() + QStringLiteral("/../../../../../../../..")
                                   + scratch.filePath(QStringLiteral("y_unsaved_autoback.tvx"));
            touch(scratch.filePath(QStringLiteral("y_unsaved_autoback.tvx")), "precious");
            marker = unsavedMarker(sneaky);
        } else {
            const QString link = ownUnsavedBackup();
            QVERIFY(QFile::link(victim, link));
            marker = unsavedMarker(link);
        }
        const QStringList before = QDir(scratch.path()).entryList(QDir::Files);
        const QString markerFile = deadMarker(marker);
        CrashRecovery session;
        session.beginSession();
        QVERIFY(session.orphan().backupPath.isEmpty());
        QVERIFY(!QFile::exists(markerFile));
        // Even a forged answer deletes nothing that is not ours.
        CrashRecovery::discardOrphan({marker.value(QLatin1String("unsaved_backup_path")).toString(), QString()});
        CrashRecovery::discardOrphan({victim, scratch.filePath(QStringLiteral("board.tvx"))});
        QCOMPARE(QDir(scratch.path()).entryList(QDir::Files), before);
        QVERIFY(QFile::exists(victim));
    }

    // The board path a session records is absolute, whatever the window was
    // given: a later start in any folder finds the board and its backup.
    void boardPathsAreRecordedAbsolute()
    {
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("boards")));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        CrashRecovery session;
        session.beginSession();
        session.setCurrentProjectPath(QStringLiteral("boards/../boards/b.tvx"));
        QVERIFY(QDir::setCurrent(before));
        QFile markerFile(session.markerPath());
        QVERIFY(markerFile.open(QIODevice::ReadOnly));
        const QJsonObject marker = QJsonDocument::fromJson(markerFile.readAll()).object();
        const QString board = QDir(work.path()).filePath(QStringLiteral("boards/b.tvx"));
        QCOMPARE(marker.value(QLatin1String("current_project_path")).toString(), board);
        QCOMPARE(session.autoBackupPathFor(board),
                 QDir(work.path()).filePath(QStringLiteral("boards/b_%1_autoback.tvx").arg(session.sessionId())));
    }

    // A marker of an older version names its board as typed on the command
    // line, relative to the folder that session started in. Its backup is
    // offered once a start looks from there, and its marker is kept until
    // then: a marker whose backup may exist is never dropped unoffered.
    void relativeBoardOfAnOlderMarker()
    {
        QTemporaryDir work;
        QTemporaryDir elsewhere;
        const QString backup = QDir(work.path()).filePath(QStringLiteral("boards/b_autoback.tvx"));
        touch(backup, "precious");
        const QString markerFile = deadMarker({{QStringLiteral("current_project_path"), QStringLiteral("boards/b.tvx")},
                                               {QStringLiteral("unsaved_backup_path"), ownUnsavedBackup()},
                                               {QStringLiteral("started_at"), QStringLiteral("2026-01-01T10:00:00Z")}});
        const QString before = QDir::currentPath();
        const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });

        QVERIFY(QDir::setCurrent(elsewhere.path()));
        {
            CrashRecovery session;
            session.beginSession();
            QVERIFY(session.orphan().backupPath.isEmpty());
            session.endSession();
        }
        QVERIFY(QFile::exists(markerFile));
        QVERIFY(QFile::exists(backup));

        QVERIFY(QDir::setCurrent(work.path()));
        CrashRecovery session;
        session.beginSession();
        QCOMPARE(session.orphan().backupPath, backup);
        QCOMPARE(session.orphan().projectPath, QDir(work.path()).filePath(QStringLiteral("boards/b.tvx")));
        QVERIFY(QFile::exists(markerFile));
        session.markOrphanAnswered();
        QVERIFY(!QFile::exists(markerFile));
        CrashRecovery::discardOrphan(session.orphan());
        QVERIFY(!QFile::exists(backup));
    }

    void legacyMarkerReadOnce()
    {
        touch(CrashRecovery::legacyUnsavedBackupPath());
        touch(CrashRecovery::legacyMarkerPath(), "{}");
        CrashRecovery session;
        session.beginSession();
        QCOMPARE(session.orphan().backupPath, CrashRecovery::legacyUnsavedBackupPath());
        QVERIFY(QFile::exists(CrashRecovery::legacyMarkerPath())); // until it has been offered
        session.markOrphanAnswered();
        QVERIFY(!QFile::exists(CrashRecovery::legacyMarkerPath()));
        CrashRecovery again;
        again.beginSession();
        QVERIFY(again.orphan().backupPath.isEmpty());
    }

    void backupWriteReplacesOnlyWhenComplete()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("b_autoback.tvx"));
        TvxSaveData first;
        first.imageFormat = QStringLiteral("source");
        first.images.append({0, pattern(30, 20, 1), {}, {}, {}});
        first.images.append({1, QImage(), QByteArray("kept bytes of a cold picture"), QStringLiteral("jpg"), {}});
        touch(path + QStringLiteral(".tmp-journal"), "stale");
        touch(path + QStringLiteral("-wal"), "stale");
        QVERIFY(TvxFormat::writeFullFromData(path, first, QStringLiteral("t1")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp-journal")));
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("t1")));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT id, format, image_data FROM images ORDER BY id")));
            QVERIFY(q.next());
            QCOMPARE(q.value(1).toString(), QStringLiteral("png"));
            QVERIFY(q.next());
            QCOMPARE(q.value(1).toString(), QStringLiteral("jpg"));
            QCOMPARE(q.value(2).toByteArray(), QByteArray("kept bytes of a cold picture"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        QCOMPARE(picturesIn(path).first(), pattern(30, 20, 1));

        // A picture that cannot be encoded fails the write: the old backup
        // stays. (PNG takes no row wider than a million pixels.)
        TvxSaveData broken = first;
        QImage unwritable(1000001, 1, QImage::Format_Mono);
        unwritable.fill(0);
        broken.images.append({2, unwritable, QByteArray(), QString(), {}});
        QVERIFY(!TvxFormat::writeFullFromData(path, broken, QStringLiteral("t2")));
        QCOMPARE(picturesIn(path).first(), pattern(30, 20, 1));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));

        // So does a temporary file that cannot be created.
        QVERIFY(QDir().mkpath(path + QStringLiteral(".tmp")));
        TvxSaveData second;
        second.imageFormat = QStringLiteral("tif");
        second.images.append({0, pattern(10, 10, 7), {}, {}, {}});
        QVERIFY(!TvxFormat::writeFullFromData(path, second, QStringLiteral("t3")));
        QCOMPARE(picturesIn(path).first(), pattern(30, 20, 1));
        QDir(path + QStringLiteral(".tmp")).removeRecursively();

        QVERIFY(TvxFormat::writeFullFromData(path, second, QStringLiteral("t4")));
        QCOMPARE(picturesIn(path).first(), pattern(10, 10, 7));
    }

    void captureLeavesTheBoardAlone()
    {
        QGraphicsScene scene;
        auto *edited = new MovableImageItem(pattern(8, 8, 3));
        edited->setCachedImageData(QByteArray("old file"), QStringLiteral("png"));
        edited->setSourceImage(pattern(8, 8, 4)); // edited since: the bytes are stale
        edited->markPixelsChanged();
        scene.addItem(edited);
        auto *kept = new MovableImageItem(pattern(8, 8, 5));
        kept->setCachedImageData(QByteArray("its file"), QStringLiteral("jpg"));
        kept->setZValue(1);
        scene.addItem(kept);
        TvxFormat::SaveSource source;
        source.scene = &scene;
        const TvxSaveData data = TvxFormat::captureSaveData(source);
        QCOMPARE(data.images.size(), 2);
        QCOMPARE(data.images[0].id, 0);
        QVERIFY(data.images[0].bytes.isEmpty());
        QCOMPARE(data.images[0].image, pattern(8, 8, 4));
        QCOMPARE(data.images[1].bytes, QByteArray("its file"));
        QVERIFY(!data.images[0].json.contains(QLatin1String("image_id")));
        QVERIFY(edited->changedSinceSave());
        QCOMPARE(edited->tiers().cachedImageData, QByteArray("old file"));
        // The snapshot shares the pixels: a later edit leaves it as it was.
        edited->mutableTiers().displayImage.setPixelColor(0, 0, Qt::red);
        QCOMPARE(data.images[0].image, pattern(8, 8, 4));
    }

    // The board's scene keeps no index; the records still follow the
    // stacking order, as in a save, not the order the items arrived in.
    void captureWritesRecordsInStackingOrder()
    {
        ImageCanvas canvas;
        for (const double z : {3.0, 1.0, 2.0}) {
            auto *item = new MovableImageItem(pattern(4, 4, int(z)));
            item->setZValue(z);
            canvas.addItemToScene(item);
        }
        TvxFormat::SaveSource source;
        source.scene = canvas.scene();
        const TvxSaveData data = TvxFormat::captureSaveData(source);
        QCOMPARE(data.images.size(), 3);
        QCOMPARE(data.images[0].image, pattern(4, 4, 1));
        QCOMPARE(data.images[1].image, pattern(4, 4, 2));
        QCOMPARE(data.images[2].image, pattern(4, 4, 3));
    }

    // A backup is a board file like a save's: the same tables, the manifest
    // stored as text with the same keys, and the same records.
    void backupIsTheSavedBoardFormat()
    {
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("board.tvx"));
        const QString backup = dir.filePath(QStringLiteral("board_autoback.tvx"));
        QGraphicsScene scene;
        auto *item = new MovableImageItem(pattern(6, 5, 9));
        item->setPos(12, -4);
        scene.addItem(item);
        TvxFormat::SaveSource source;
        source.scene = &scene;
        source.viewCenter = QPointF(3, 4);
        source.zoom = 2;
        QVERIFY(TvxFormat::writeBoard(saved, source, {}, nullptr));
        QVERIFY(TvxFormat::writeFullFromData(backup, TvxFormat::captureSaveData(source), QStringLiteral("t5")));

        struct Layout
        {
            QStringList tables;
            QString manifestType;
            QJsonObject manifest;
        };
        const auto layoutOf = [](const QString &path) {
            Layout layout;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("layout"));
                db.setDatabaseName(path);
                if (db.open()) {
                    QSqlQuery query(db);
                    query.exec(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
                    while (query.next())
                        layout.tables << query.value(0).toString();
                    query.exec(QStringLiteral("SELECT typeof(data), data FROM manifest"));
                    if (query.next()) {
                        layout.manifestType = query.value(0).toString();
                        layout.manifest = QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
                    }
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("layout"));
            return layout;
        };
        const Layout fromSave = layoutOf(saved);
        const Layout fromBackup = layoutOf(backup);
        QCOMPARE(fromSave.tables.size(), 3);
        QCOMPARE(fromBackup.tables, fromSave.tables);
        QCOMPARE(fromSave.manifestType, QStringLiteral("text"));
        QCOMPARE(fromBackup.manifestType, fromSave.manifestType);
        QCOMPARE(fromBackup.manifest.keys(), fromSave.manifest.keys());
        // Each write is a saved state of its own.
        const QString token = QString::fromLatin1(TvxSchema::kSaveIdKey);
        QVERIFY(!QUuid::fromString(fromSave.manifest.value(token).toString()).isNull());
        QVERIFY(!QUuid::fromString(fromBackup.manifest.value(token).toString()).isNull());
        QVERIFY(fromBackup.manifest.value(token) != fromSave.manifest.value(token));
        for (const QString &key : fromSave.manifest.keys()) {
            if (key != token)
                QCOMPARE(fromBackup.manifest.value(key), fromSave.manifest.value(key));
        }
    }
};

TAVOLIX_TEST_MAIN(tst_CrashRecovery)
#include "tst_crashrecovery.moc"
