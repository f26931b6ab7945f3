// A save killed at any moment, full or in place, leaves a whole board: the
// previous one or the new one, never a mix and never a damaged file. So
// does a save that runs out of space: the board as it was, on its own, and
// the space back.
#include "board/tvxformat.h"
#include "board/tvxsavedata.h"
#include "board/tvxwriteclaim.h"
#include "common/smalldisk.h"
#include "common/testmain.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace {

QUuid uuidFor(int n)
{
    return QUuid(uint(n + 1), 0x1234, 0x5678, 1, 2, 3, 4, 5, 6, 7, 8);
}

QImage photo(int seed)
{
    QImage image(256, 256, QImage::Format_RGBA8888);
    QRandomGenerator rng(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = rng.generate() | 0xff000000u;
    }
    return image;
}

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

constexpr int kPictures = 24;

struct Fixture
{
    QList<QImage> images;
    QList<QByteArray> bytes;
};

// Version 0 is the stored board; version 1 moves every picture, edits the
// pixels of eight (stored anew as PNG), drops four and adds four; version 2
// is version 1 with twenty more pictures that keep no bytes (encoded anew),
// a save several times larger than SQLite's page cache.
constexpr int kLargerBy = 20;

void buildBoard(QGraphicsScene &scene, const Fixture &fixture, int version)
{
    for (int i = 0; i < kPictures + 4; ++i) {
        if (version == 0 && i >= kPictures)
            break;
        if (version >= 1 && i < 4)
            continue;
        auto *item = new MovableImageItem(fixture.images.at(i));
        item->uuid = uuidFor(i);
        item->setCachedImageData(fixture.bytes.at(i), QStringLiteral("jpg"));
        item->setPos(i * 400 + version * 10, 0);
        if (version >= 1 && i >= 4 && i < 12) {
            item->setSourceImage(fixture.images.at(i).mirrored());
            item->setCachedImageData(QByteArray(), QString());
            item->markPixelsChanged();
        }
        scene.addItem(item);
    }
    for (int i = 0; version == 2 && i < kLargerBy; ++i) {
        auto *item = new MovableImageItem(photo(100 + i));
        item->uuid = uuidFor(100 + i);
        item->setPos(i * 400, 900);
        scene.addItem(item);
    }
}

Fixture makeFixture()
{
    Fixture fixture;
    for (int i = 0; i < kPictures + 4; ++i) {
        fixture.images << photo(i);
        fixture.bytes << jpeg(fixture.images.last());
    }
    return fixture;
}

// Writes the board of that version whole into path.
bool writeVersion(const QString &path, const Fixture &fixture, int version)
{
    QGraphicsScene scene;
    buildBoard(scene, fixture, version);
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

QSet<QString> uuidsOf(int version)
{
    QSet<QString> uuids;
    for (int i = 0; i < kPictures + 4; ++i) {
        if ((version == 0 && i >= kPictures) || (version >= 1 && i < 4))
            continue;
        uuids.insert(uuidFor(i).toString(QUuid::WithoutBraces));
    }
    for (int i = 0; version == 2 && i < kLargerBy; ++i)
        uuids.insert(uuidFor(100 + i).toString(QUuid::WithoutBraces));
    return uuids;
}

// The board the file holds (0, 1 or 2), or -1 with a message when it is no
// whole board. Opening it read-write rolls back what a killed save left.
int storedVersion(const QString &path, QString &why)
{
    int version = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        [&] {
            if (!db.open()) {
                why = QStringLiteral("cannot open");
                return;
            }
            QSqlQuery q(db);
            if (!q.exec("PRAGMA integrity_check") || !q.next() || q.value(0).toString() != QLatin1String("ok")) {
                why = QStringLiteral("integrity check fails");
                return;
            }
            if (!q.exec("SELECT data FROM manifest WHERE id = 1") || !q.next()) {
                why = QStringLiteral("no manifest");
                return;
            }
            const QJsonObject manifest = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
            QSet<QString> uuids;
            QSet<int> listed;
            for (const QJsonValue &v : manifest.value("items").toArray()) {
                uuids.insert(v.toObject().value("uuid").toString());
                listed.insert(v.toObject().value("image_id").toInt());
            }
            QSet<int> rows;
            q.exec("SELECT id, length(image_data) FROM images");
            while (q.next()) {
                if (q.value(1).toInt() <= 0) {
                    why = QStringLiteral("an empty picture row");
                    return;
                }
                rows.insert(q.value(0).toInt());
            }
            if (!rows.contains(listed)) {
                why = QStringLiteral("a listed picture has no row");
                return;
            }
            if (uuids == uuidsOf(0))
                version = 0;
            else if (uuids == uuidsOf(1))
                version = 1;
            else if (uuids == uuidsOf(2))
                version = 2;
            else
                why = QStringLiteral("a mix of two boards");
        }();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return version;
}

// Forks a child that saves version 1 over the board and exits; the parent
// kills it after `delayUs` (never when below 0). The child's exit status.
int saveInChild(const QString &path, const Fixture &fixture, bool incremental, qint64 delayUs)
{
    const pid_t child = ::fork();
    if (child == 0) {
        QGraphicsScene scene;
        buildBoard(scene, fixture, 1);
        TvxFormat::SaveSource source;
        source.scene = &scene;
        const bool ok = incremental ? TvxFormat::writeBoardIncremental(path, source, {}, nullptr)
                                    : TvxFormat::writeBoard(path, source, {}, nullptr);
        ::_exit(ok ? 0 : 1);
    }
    if (child < 0)
        return -1;
    if (delayUs >= 0) {
        ::usleep(useconds_t(delayUs));
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// A board of pictures that must be encoded anew (no kept bytes): its save
// takes long enough to be caught in the middle.
void buildSlowBoard(QGraphicsScene &scene, int pictures)
{
    for (int i = 0; i < pictures; ++i) {
        QImage image(640, 640, QImage::Format_RGBA8888);
        QRandomGenerator rng(quint32(i + 100));
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = rng.generate() | 0xff000000u;
        }
        auto *item = new MovableImageItem(image);
        item->setPos(i * 700, 0);
        scene.addItem(item);
    }
}

int pictureRows(const QString &path)
{
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (db.open() && q.exec("SELECT count(*) FROM images") && q.next())
            rows = q.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rows"));
    return rows;
}

// Another program writing the board (a save) or its backup into `path`,
// stopped once its temporary file has content: a write in the middle.
class StoppedWriter
{
public:
    StoppedWriter(const QString &path, bool backup, int pictures)
    {
        child = ::fork();
        if (child == 0) {
            QGraphicsScene scene;
            buildSlowBoard(scene, pictures);
            TvxFormat::SaveSource source;
            source.scene = &scene;
            const bool ok = backup ? TvxFormat::writeFullFromData(path, TvxFormat::captureSaveData(source), "child")
                                   : TvxFormat::writeBoard(path, source, {}, nullptr);
            ::_exit(ok ? 0 : 1);
        }
        const QFileInfo target(path);
        const QString name =
            backup ? QString(target.fileName() + ".tmp") : QString("." + target.fileName() + ".saving-??????");
        QElapsedTimer clock;
        clock.start();
        while (child > 0 && clock.elapsed() < 20000) {
            const QFileInfoList found = target.dir().entryInfoList({name}, QDir::Files | QDir::Hidden);
            if (!found.isEmpty() && found.first().size() > 0) {
                ::kill(child, SIGSTOP);
                temporary = found.first().absoluteFilePath();
                return;
            }
            ::usleep(500);
        }
    }
    ~StoppedWriter() { finish(SIGKILL); }
    bool caught() const { return !temporary.isEmpty(); }
    const QString &temporaryPath() const { return temporary; }
    // Lets it go on (SIGCONT) or kills it (SIGKILL); its exit status.
    int finish(int signal)
    {
        if (child <= 0)
            return -1;
        ::kill(child, signal);
        if (signal != SIGKILL)
            ::kill(child, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, 0);
        child = -1;
        return status;
    }

private:
    pid_t child = -1;
    QString temporary;
};

// A forked child that holds a board's lock and takes its steps in turn
// with this process: between two steps it says whether the last one went
// (say) and waits to be let go on (awaitGo); this process hears each word
// (heard) and lets it go on (goOn).
class LockingChild
{
public:
    explicit LockingChild(const std::function<bool(LockingChild &)> &body)
    {
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
            ::_exit(body(*this) ? 0 : 1);
    }
    ~LockingChild()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            end();
        }
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            ::close(fd);
    }
    // In the child.
    void say(bool ok) const
    {
        const char word = ok ? '1' : '0';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &word, 1);
    }
    void awaitGo() const
    {
        char go = 0;
        [[maybe_unused]] const ssize_t read = ::read(release[0], &go, 1);
    }
    // In this process.
    bool heard() const
    {
        char word = 0;
        return ::read(ready[0], &word, 1) == 1 && word == '1';
    }
    bool goOn() const
    {
        const char go = 1;
        return ::write(release[1], &go, 1) == 1;
    }
    void kill() const { ::kill(pid, SIGKILL); }
    // Its exit status, once it has ended.
    int end()
    {
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            pid = -1;
        return status;
    }

private:
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    pid_t pid = -1;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the board file alone, read with no journal beside it, passes
// SQLite's integrity check.
bool wholeOnItsOwn(const QString &path)
{
    bool whole = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alone"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery q(db);
        whole = db.open() && q.exec("PRAGMA integrity_check") && q.next() && q.value(0).toString() == "ok";
    }
    QSqlDatabase::removeDatabase(QStringLiteral("alone"));
    return whole;
}

} // namespace

class tst_TvxSaveKill : public QObject
{
    Q_OBJECT

private slots:
    void killedSaveLeavesAWholeBoard_data()
    {
        QTest::addColumn<bool>("incremental");
        QTest::newRow("full") << false;
        QTest::newRow("incremental") << true;
    }

    void killedSaveLeavesAWholeBoard()
    {
        QFETCH(bool, incremental);
        const Fixture fixture = makeFixture();
        QTemporaryDir dir;
        const QString base = dir.filePath("base.tvx");
        const QString path = dir.filePath("board.tvx");
        QVERIFY(writeVersion(base, fixture, 0));
        const auto reset = [&] {
            for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
                if (name != QLatin1String("base.tvx"))
                    QFile::remove(dir.filePath(name));
            }
            return QFile::copy(base, path);
        };

        // How long a whole save takes here, to spread the kills over it.
        QVERIFY(reset());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(saveInChild(path, fixture, incremental, -1), 0);
        const qint64 fullUs = std::max<qint64>(1000, clock.nsecsElapsed() / 1000);
        QString why;
        QCOMPARE(storedVersion(path, why), 1);

        QRandomGenerator rng(incremental ? 11 : 7);
        int outcomes[2] = {0, 0};
        for (int round = 0; round < 30; ++round) {
            QVERIFY(reset());
            const qint64 delay = qint64(rng.bounded(double(fullUs) * 1.1));
            saveInChild(path, fixture, incremental, delay);
            const int version = storedVersion(path, why);
            QVERIFY2(version >= 0,
                     qPrintable(QStringLiteral("round %1, killed after %2 us: %3").arg(round).arg(delay).arg(why)));
            ++outcomes[version];
        }
        qInfo("save of about %lld us: %d kills left the old board, %d the new one", fullUs, outcomes[0], outcomes[1]);

        // A board with a save cut short beside it opens whole (the load
        // first rolls the write back). That is the old board when the kill
        // came inside the save's transaction, and the new one when it came
        // during the VACUUM that follows an incremental save's commit.
        bool sawJournal = false;
        for (int round = 0; round < 20 && !sawJournal; ++round) {
            QVERIFY(reset());
            saveInChild(path, fixture, incremental, qint64(rng.bounded(double(fullUs) * 0.8)));
            sawJournal = QFile::exists(path + "-journal");
            if (!sawJournal)
                continue;
            QGraphicsScene scene;
            TvxFormat::LoadTarget target;
            target.scene = &scene;
            QVERIFY(TvxFormat::readBoard(path, target, {}));
            QCOMPARE(int(scene.items().size()), kPictures);
            const int version = storedVersion(path, why);
            QVERIFY2(version == 0 || (incremental && version == 1), qPrintable(why));
        }
        if (incremental && !sawJournal)
            qInfo("no kill landed inside the transaction this time");
    }

    // A write into the board killed after it wrote pages into the file
    // leaves its journal beside it. A full save over that board (after a
    // recovery, or by another program) must not leave that journal to the
    // new file, whose next opening would write the old board's pages into it.
    void fullSaveOverAnInterruptedWriteStaysWhole()
    {
        const Fixture fixture = makeFixture();
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        QVERIFY(writeVersion(path, fixture, 0));
        const pid_t child = ::fork();
        if (child == 0) {
            // A small page cache makes the write spill into the file before
            // it is committed, which it never is.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("torn"));
            db.setDatabaseName(path);
            QSqlQuery q(db);
            const bool wrote = db.open() && q.exec("PRAGMA cache_size = 1") && q.exec("BEGIN")
                               && q.exec("UPDATE images SET image_data = zeroblob(length(image_data))");
            ::_exit(wrote && QFile::exists(path + "-journal") ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFile::exists(path + "-journal"));

        QVERIFY(writeVersion(path, fixture, 1));
        QVERIFY(!QFile::exists(path + "-journal"));
        QString why;
        QVERIFY2(storedVersion(path, why) == 1, qPrintable(why));
    }

    void saveStillRunningElsewhereIsNoLeftover_data()
    {
        QTest::addColumn<bool>("backup");
        QTest::newRow("save") << false;
        QTest::newRow("backup") << true;
    }

    // Two programs on one board, the other one in the middle of writing it:
    // what this one's save or backup cleans up first leaves the other's
    // temporary file alone, and the other write completes. Once that
    // program is killed, its file is a leftover and goes.
    void saveStillRunningElsewhereIsNoLeftover()
    {
        QFETCH(bool, backup);
        QTemporaryDir dir;
        const QString path = dir.filePath(backup ? "board_autoback.tvx" : "board.tvx");
        constexpr int theirs = 6;
        QGraphicsScene ours;
        buildSlowBoard(ours, 1);
        TvxFormat::SaveSource source;
        source.scene = &ours;
        const auto writeOurs = [&] {
            return backup ? TvxFormat::writeFullFromData(path, TvxFormat::captureSaveData(source), "ours")
                          : TvxFormat::writeBoard(path, source, {}, nullptr);
        };
        {
            StoppedWriter other(path, backup, theirs);
            QVERIFY(other.caught());
            // A backup of the same file waits for the next round; a save
            // writes a sibling of its own.
            QCOMPARE(writeOurs(), !backup);
            QVERIFY(QFile::exists(other.temporaryPath()));
            const int status = other.finish(SIGCONT);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            QCOMPARE(pictureRows(path), theirs);
        }
        {
            StoppedWriter other(path, backup, theirs);
            QVERIFY(other.caught());
            other.finish(SIGKILL);
            QVERIFY(QFile::exists(other.temporaryPath()));
            QVERIFY(writeOurs());
            QCOMPARE(pictureRows(path), 1);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
        }
    }

    void saveOutOfSpaceLeavesTheBoardAsItWas_data()
    {
        QTest::addColumn<bool>("incremental");
        QTest::addColumn<int>("roomPercent"); // of what the save takes up to its commit
        // In place, the disk fills up at points all through the save: while
        // the journal is written, while rows spill from SQLite's cache into
        // the file (which leaves SQLite unable to roll back on its own), and
        // at the commit.
        for (int percent = 5; percent < 100; percent += 15)
            QTest::addRow("in place, room for %d %%", percent) << true << percent;
        for (const int percent : {5, 50, 95})
            QTest::addRow("new file, room for %d %%", percent) << false << percent;
        // Room for the rows, none for the compaction that follows the
        // deletion of rows: the save lands, its board uncompacted.
        QTest::addRow("in place, no room to compact") << true << 100;
    }

    // The disk fills up part way through a save: the save fails with "not
    // enough space", and the board file stands on its own as it was (the
    // same bytes, no journal beside it, whole without one), the space the
    // save took is free again, and the next save with room lands. One that
    // has room for its rows but not for compacting the file after lands,
    // and its board stands on its own too.
    void saveOutOfSpaceLeavesTheBoardAsItWas()
    {
        QFETCH(bool, incremental);
        QFETCH(int, roomPercent);
        const Fixture fixture = makeFixture();
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        QVERIFY(writeVersion(path, fixture, 0));
        const QByteArray before = contentOf(path);

        const auto save = [&](const QString &target, TvxFormat::SaveError *error) {
            QGraphicsScene scene;
            buildBoard(scene, fixture, 2);
            TvxFormat::SaveSource source;
            source.scene = &scene;
            return incremental ? TvxFormat::writeBoardIncremental(target, source, {}, error)
                               : TvxFormat::writeBoard(target, source, {}, error);
        };
        // What the save takes up to its commit, and after, on a disk with
        // room: the same for every row of a road, measured once.
        static QHash<bool, std::pair<qint64, qint64>> measured;
        if (!measured.contains(incremental)) {
            const QString copy = dir.filePath("measure/board.tvx");
            QVERIFY(QDir(dir.path()).mkdir("measure") && QFile::copy(path, copy));
            SmallDisk disk(QFileInfo(copy).absolutePath(), qint64(1) << 40);
            SmallDisk::resetPeak();
            const qint64 start = SmallDisk::used();
            QVERIFY(save(copy, nullptr));
            measured.insert(incremental, {SmallDisk::peakUntilCommitted() - start, SmallDisk::peak() - start});
            QVERIFY(QDir(dir.filePath("measure")).removeRecursively());
        }
        const auto [needed, compacting] = measured.value(incremental);
        QVERIFY(needed > 0);

        const qint64 used = before.size();
        const bool lands = roomPercent >= 100;
        if (lands)
            QVERIFY2(compacting > needed, "the save compacts nothing");
        {
            SmallDisk disk(dir.path(), used + needed * roomPercent / 100);
            TvxFormat::SaveError error;
            QCOMPARE(save(path, &error), lands);
            if (!lands)
                QCOMPARE(error.code, int(TvxFormat::NoSpace));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                     QStringList{QStringLiteral("board.tvx")});
            QCOMPARE(SmallDisk::used(), lands ? QFileInfo(path).size() : used);
        }
        QVERIFY(wholeOnItsOwn(path));
        QString why;
        if (lands) {
            QVERIFY2(storedVersion(path, why) == 2, qPrintable(why));
            return;
        }
        QVERIFY(contentOf(path) == before);
        QVERIFY2(storedVersion(path, why) == 0, qPrintable(why));

        QVERIFY(save(path, nullptr));
        QVERIFY2(storedVersion(path, why) == 2, qPrintable(why));
    }

    void boardLockIsTheBoards_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("its save ends") << false;
        QTest::newRow("it is killed while saving") << true;
    }

    // Another program holds the lock of a board while it saves: this one
    // finds it busy, by whatever path it names the board, and takes it once
    // the other lets go or dies; another board of the same folder is not
    // held up. The lock's hidden file is gone once it is let go (a killed
    // holder leaves it for the next save to take and remove).
    void boardLockIsTheBoards()
    {
        QFETCH(bool, killed);
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        const QString link = dir.filePath("link.tvx");
        QVERIFY(QFile::link(path, link));
        LockingChild child([&](LockingChild &self) {
            TvxBoardLock held;
            const bool ok = held.tryLock(path) == TvxBoardLock::Held;
            self.say(ok);
            self.awaitGo();
            return ok;
        });
        QVERIFY(child.heard());
        const QString lockFile = TvxBoardLock::lockFilePath(path);
        QVERIFY(QFileInfo(lockFile).fileName().startsWith(QLatin1Char('.')));
        QVERIFY(QFileInfo::exists(lockFile));

        TvxBoardLock other;
        QCOMPARE(other.tryLock(path), TvxBoardLock::Busy);
        QCOMPARE(other.tryLock(link), TvxBoardLock::Busy);
        QCOMPARE(other.tryLock(dir.filePath("another.tvx")), TvxBoardLock::Held);
        other.unlock();

        if (killed)
            child.kill();
        else
            QVERIFY(child.goOn());
        const int status = child.end();
        QVERIFY(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(QFileInfo::exists(lockFile), killed);

        TvxBoardLock lock;
        QCOMPARE(lock.tryLock(link), TvxBoardLock::Held);
        QCOMPARE(other.tryLock(path), TvxBoardLock::Busy);
        lock.unlock();
        QVERIFY(!QFileInfo::exists(lockFile));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("link.tvx")});
        QCOMPARE(other.tryLock(path), TvxBoardLock::Held);
    }

    // The lock is the file's, not only its name's: a second name of the
    // same file (a hard link, in another folder too) finds it held, also
    // after the holder's save renamed a new file over the first name (the
    // second name then names the old file, which the holder still holds).
    // Another board is not held up; once the holder lets go, both names
    // lock again.
    void boardLockCoversEveryNameOfTheFile()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        const QString path = dir.filePath("board.tvx");
        const QString hard = dir.filePath("elsewhere/h.tvx");
        {
            QGraphicsScene scene;
            TvxFormat::SaveSource source;
            source.scene = &scene;
            QVERIFY(TvxFormat::writeBoard(path, source, {}, nullptr));
            QVERIFY(TvxFormat::writeBoard(dir.filePath("another.tvx"), source, {}, nullptr));
        }
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(hard).constData()), 0);
        LockingChild child([&](LockingChild &self) {
            TvxBoardLock held;
            self.say(held.tryLock(path) == TvxBoardLock::Held);
            self.awaitGo();
            // The holder's save writes a new file and renames it over the board.
            QGraphicsScene scene;
            TvxFormat::SaveSource source;
            source.scene = &scene;
            self.say(TvxFormat::writeBoard(path, source, {}, nullptr));
            self.awaitGo();
            return true;
        });
        QVERIFY(child.heard());
        TvxBoardLock other;
        QCOMPARE(other.tryLock(hard), TvxBoardLock::Busy);
        QCOMPARE(other.tryLock(dir.filePath("another.tvx")), TvxBoardLock::Held);
        other.unlock();
        QVERIFY(child.goOn());
        QVERIFY(child.heard());
        struct stat board;
        struct stat link;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &board), 0);
        QCOMPARE(::stat(QFile::encodeName(hard).constData(), &link), 0);
        QVERIFY(board.st_ino != link.st_ino);
        QCOMPARE(other.tryLock(hard), TvxBoardLock::Busy);
        QCOMPARE(other.tryLock(path), TvxBoardLock::Busy);
        QVERIFY(child.goOn());
        child.end();
        QCOMPARE(other.tryLock(hard), TvxBoardLock::Held);
        TvxBoardLock second;
        QCOMPARE(second.tryLock(path), TvxBoardLock::Held);
    }

    // A lock whose file cannot be made is never taken for one nobody holds:
    // the save it guards cannot be made there either, and says why.
    void lockThatCannotBeMadeSaysWhy()
    {
        TvxBoardLock lock;
        QCOMPARE(lock.tryLock(QStringLiteral("/nonexistent-folder-of-boards/b.tvx")), TvxBoardLock::Failed);
        QCOMPARE(lock.error(), ENOENT);
        QVERIFY(!lock.isHeld());
        QCOMPARE(TvxFormat::fileSaveError(lock.error()).code, int(TvxFormat::FolderMissing));
    }

    // A save of an older version locked the board's whole folder: saves of
    // this version wait for it, and it for them.
    void olderVersionsFolderLockIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QCOMPARE(::flock(folder, LOCK_EX | LOCK_NB), 0);
        TvxBoardLock lock;
        QCOMPARE(lock.tryLock(path), TvxBoardLock::Busy);
        QCOMPARE(::flock(folder, LOCK_UN), 0);
        QCOMPARE(lock.tryLock(path), TvxBoardLock::Held);
        const int olderSave = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(olderSave >= 0);
        QCOMPARE(::flock(olderSave, LOCK_EX | LOCK_NB), -1);
        lock.unlock();
        QCOMPARE(::flock(olderSave, LOCK_EX | LOCK_NB), 0);
        ::close(olderSave);
        ::close(folder);
    }

    // Those waiting for a lock see its save go on: the holder's heartbeat,
    // and the board file and its journal being written, change the sign.
    void progressOfTheSaveHolding()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("board.tvx");
        TvxBoardLock lock;
        QCOMPARE(lock.tryLock(path), TvxBoardLock::Held);
        const QString start = TvxBoardLock::progressOf(path);
        QCOMPARE(TvxBoardLock::progressOf(path), start);
        QTRY_VERIFY([&] {
            lock.heartbeat();
            return TvxBoardLock::progressOf(path) != start;
        }());
        const QString beaten = TvxBoardLock::progressOf(path);
        QFile journal(path + QStringLiteral("-journal"));
        QVERIFY(journal.open(QIODevice::WriteOnly));
        QCOMPARE(journal.write("x"), qint64(1));
        journal.close();
        QVERIFY(TvxBoardLock::progressOf(path) != beaten);
    }
};

TAVOLIX_TEST_MAIN(tst_TvxSaveKill)
#include "tst_tvxsavekill.moc"
