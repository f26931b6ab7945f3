/*
 * Checks the list of recently used files, both as RecentFiles returns it and as it lies in
 * QSettings. Separate RecentFiles objects see the same list because it lives in the settings, so
 * it is cleared before each test and once after the last. The tests create real files, since
 * reading the list leaves out paths that no longer exist.
 */
#include "app/recentfiles.h"
#include "common/testmain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

class tst_RecentFiles : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and removed with the test object, so files made by one test are still
    // there in the next.
    QTemporaryDir dir;

    QString makeFile(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // QVERIFY cannot be used here because it returns without a value on failure, so a failed
        // open aborts the run.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot create %s", qPrintable(path));
        return path;
    }

private slots:
    void init() { RecentFiles().clear(); }
    void cleanupTestCase() { RecentFiles().clear(); }

    void addMovesToFrontWithoutDuplicates()
    {
        RecentFiles recent;
        const QString a = makeFile(QStringLiteral("a.tvx"));
        const QString b = makeFile(QStringLiteral("b.tvx"));
        const QString c = makeFile(QStringLiteral("c.tvx"));
        recent.addFile(a);
        recent.addFile(b);
        recent.addFile(c);
        QCOMPARE(recent.files(), (QStringList{c, b, a}));
        // Adding a known path moves it: c, b, a becomes a, c, b, still three entries.
        recent.addFile(a);
        QCOMPARE(recent.files(), (QStringList{a, c, b}));
    }

    void relativePathsAreStoredAbsolute()
    {
        const QString a = makeFile(QStringLiteral("rel.tvx"));
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        RecentFiles().addFile(QStringLiteral("rel.tvx"));
        // The old directory is restored before reading, so a path stored as relative would no
        // longer lead to the file.
        QDir::setCurrent(old);
        QCOMPARE(RecentFiles().files(), QStringList{QFileInfo(a).absoluteFilePath()});
    }

    void capsAtTenDroppingTheOldest()
    {
        RecentFiles recent;
        QStringList added;
        for (int i = 0; i < 11; ++i) {
            // Kept newest first, like the expected list. After f0 to f10 the first ten are f10
            // down to f1, and f0 has dropped out.
            added.prepend(makeFile(QStringLiteral("f%1.tvx").arg(i)));
            recent.addFile(added.first());
        }
        const QStringList list = recent.files();
        QCOMPARE(list.size(), 10);
        QCOMPARE(list, added.mid(0, 10));
        QVERIFY(!list.contains(dir.filePath(QStringLiteral("f0.tvx"))));
    }

    void caseDifferentPathsAreDistinct()
    {
        const QString lower = makeFile(QStringLiteral("case.tvx"));
        const QString upper = makeFile(QStringLiteral("CASE.tvx"));
        RecentFiles recent;
        recent.addFile(lower);
        recent.addFile(upper);
        QCOMPARE(recent.files(), (QStringList{upper, lower}));
    }

    void missingFilesArePrunedOnReadNotOnDisk()
    {
        const QString keep = makeFile(QStringLiteral("keep.tvx"));
        const QString gone = makeFile(QStringLiteral("gone.tvx"));
        RecentFiles recent;
        recent.addFile(gone);
        recent.addFile(keep);
        QVERIFY(QFile::remove(gone));
        QCOMPARE(recent.files(), QStringList{keep});
        // The stored value still holds it until the next write.
        QCOMPARE(QSettings().value(QLatin1String(RecentFiles::kSettingsKey)).toStringList().size(), 2);
        // Adding a path that is already in front still writes the list, which now drops the
        // missing file from the settings too.
        recent.addFile(keep);
        QCOMPARE(QSettings().value(QLatin1String(RecentFiles::kSettingsKey)).toStringList(), QStringList{keep});
    }

    void clearEmptiesTheList()
    {
        RecentFiles recent;
        recent.addFile(makeFile(QStringLiteral("x.tvx")));
        recent.clear();
        QVERIFY(recent.files().isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_RecentFiles)
#include "tst_recentfiles.moc"
