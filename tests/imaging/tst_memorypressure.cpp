/*
 * Tests how the program judges free system memory and when it restarts itself to get huge pages.
 * The table tests feed made-up kernel texts, memory sizes and device feature strings to the
 * deciding functions, so their results do not depend on the machine. One test instead starts a
 * probe program and predicts its behaviour from this system's real settings through those same
 * functions. The MemoryPressure singleton is shared by the tests, and its level is forced through
 * an environment variable that must be set before the first call of instance().
 */
#include "common/deadline.h"
#include "common/testmain.h"

#include "imaging/hugepages.h"
#include "imaging/memorypressure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {

// The feature bits of this system's memory balloon devices, as the program reads them.
QList<QByteArray> balloonFeaturesHere()
{
    QList<QByteArray> features;
    const QDir drivers(QStringLiteral("/sys/bus/virtio/drivers/virtio_balloon"));
    // Without the driver directory the listing is empty, so a machine with no balloon yields an
    // empty list. The name filter keeps out the driver's other entries, such as its link to the
    // kernel module.
    for (const QString &device : drivers.entryList({QStringLiteral("virtio*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(drivers.filePath(device + QStringLiteral("/features")));
        if (file.open(QIODevice::ReadOnly))
            features.append(file.readAll().trimmed());
    }
    return features;
}
// The 64-bit type carries over into every product below; 3 * kGiB would overflow a 32-bit int.
constexpr qint64 kMiB = 1048576LL;
constexpr qint64 kGiB = 1024 * kMiB;
} // namespace

class tst_MemoryPressure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Trimmed and case-insensitive; set before the monitor exists.
        qputenv("TAVOLIX_MEM_PRESSURE", "  CRITICAL ");
    }

    void parseMeminfo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("availableKb");
        QTest::addColumn<qint64>("totalKb");

        QTest::newRow("kernel text") << QByteArray("MemTotal:       16303588 kB\n"
                                                   "MemFree:         1208196 kB\n"
                                                   "MemAvailable:    9183444 kB\n"
                                                   "Buffers:          510124 kB\n"
                                                   "Cached:          7420156 kB\n")
                                     << true << qint64(9183444) << qint64(16303588);
        // The fallback is free + buffers + cached: 100 + 20 + 300 = 420. SwapCached ends in the
        // same word but must not be added.
        QTest::newRow("no MemAvailable") << QByteArray("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers:\t20 kB\n"
                                                       "Cached: 300 kB\nSwapCached: 999 kB\n")
                                         << true << qint64(420) << qint64(1000);
        QTest::newRow("free without buffers and cache")
            << QByteArray("MemTotal: 1000 kB\nMemFree: 100 kB\n") << true << qint64(100) << qint64(1000);
        // The name has to match up to its colon, or 5000 would be taken as the total. The text
        // also ends without a newline, so the last line must count without one.
        QTest::newRow("longer name is not MemTotal")
            << QByteArray("MemTotalX: 5000 kB\nMemTotal: 1000 kB\nMemAvailable: 10 kB") << true << qint64(10)
            << qint64(1000);
        QTest::newRow("MemTotal not a number")
            << QByteArray("MemTotal: abc kB\nMemAvailable: 10 kB\n") << false << qint64(0) << qint64(0);
        // The line break ends the value: a parser that skipped it as white space would run on into
        // the next line.
        QTest::newRow("MemTotal blank") << QByteArray("MemTotal:   \nMemAvailable: 10 kB\n") << false << qint64(0)
                                        << qint64(0);
        QTest::newRow("no MemTotal") << QByteArray("MemAvailable: 10 kB\n") << false << qint64(0) << qint64(0);
        QTest::newRow("neither available nor free")
            << QByteArray("MemTotal: 1000 kB\nCached: 10 kB\n") << false << qint64(0) << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0);
    }

    void parseMeminfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(qint64, availableKb);
        QFETCH(qint64, totalKb);
        // No valid sample is negative, so a parser that reports success without setting both
        // outputs fails the comparison.
        qint64 available = -7, total = -7;
        QCOMPARE(MemoryPressure::parseMeminfo(text.constData(), text.size(), available, total), ok);
        if (ok) {
            // The kernel's text is in kB while the outputs are in bytes: 420 kB becomes 430080.
            QCOMPARE(available, availableKb * 1024);
            QCOMPARE(total, totalKb * 1024);
        }
    }

    void evaluate_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("expected");
        using M = MemoryPressure;

        // An unusable sample gives Normal even from Critical, so missing figures do not hold the
        // level up.
        QTest::newRow("invalid sample") << int(M::Critical) << qint64(-1) << qint64(-1) << int(M::Normal);
        QTest::newRow("16G/3G from normal") << int(M::Normal) << 3 * kGiB << 16 * kGiB << int(M::Low);
        QTest::newRow("16G/3G stays low") << int(M::Low) << 3 * kGiB << 16 * kGiB << int(M::Low);
        // A quarter of 16 GiB is exactly 4 GiB, and that is not enough to leave Low; the next row
        // adds one MiB and returns to Normal.
        QTest::newRow("16G/4G stays low") << int(M::Low) << 4 * kGiB << 16 * kGiB << int(M::Low);
        QTest::newRow("16G/4G+ back to normal") << int(M::Low) << 4 * kGiB + kMiB << 16 * kGiB << int(M::Normal);
        // 900 MiB of 8192 MiB is about 11 percent, more than the tenth that a later row finds not
        // critical, so here a fixed amount decides and not the share.
        QTest::newRow("8G/900M critical") << int(M::Normal) << 900 * kMiB << 8 * kGiB << int(M::Critical);
        // The product is a double. The cast is needed because a value streamed into a row must
        // have exactly the type of its column.
        QTest::newRow("8G/1.2G stays critical")
            << int(M::Critical) << qint64(1.2 * kGiB) << 8 * kGiB << int(M::Critical);
        QTest::newRow("8G/1.3G leaves for low") << int(M::Critical) << qint64(1.3 * kGiB) << 8 * kGiB << int(M::Low);
        // 6 of 64 GiB is about 9.4 percent: plenty as an amount, but critical as a share.
        QTest::newRow("64G/6G critical by ratio") << int(M::Normal) << 6 * kGiB << 64 * kGiB << int(M::Critical);
        QTest::newRow("exactly 10% is not critical") << int(M::Normal) << 10 * kGiB << 100 * kGiB << int(M::Low);
        // A quarter of 8 GiB would be only 2 GiB, so this row shows that a fixed 2.5 GiB also has
        // to be exceeded before Low ends.
        QTest::newRow("exactly 2.5G does not return") << int(M::Low) << 2 * kGiB + kGiB / 2 << 8 * kGiB << int(M::Low);
        QTest::newRow("plenty") << int(M::Normal) << 12 * kGiB << 16 * kGiB << int(M::Normal);
        // One good sample is enough; the level does not have to pass through Low.
        QTest::newRow("critical to normal at once") << int(M::Critical) << 12 * kGiB << 16 * kGiB << int(M::Normal);
    }

    void evaluate()
    {
        QFETCH(int, current);
        QFETCH(qint64, available);
        QFETCH(qint64, total);
        QFETCH(int, expected);
        // The current level is an argument, so each row starts from its own level and the forced
        // one plays no part.
        const auto result = MemoryPressure::instance()->evaluate(MemoryPressure::Level(current), available, total);
        // Comparing names makes a failure print words in place of enum numbers.
        QCOMPARE(MemoryPressure::levelName(result), MemoryPressure::levelName(MemoryPressure::Level(expected)));
    }

    void hugePageTunables_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected"); // empty: no restart

        // The brackets mark the mode in force. Both madvise and always call for the setting;
        // never, or an empty text, does not.
        QTest::newRow("on request") << QByteArray("always [madvise] never") << QByteArray()
                                    << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("always") << QByteArray("[always] madvise never") << QByteArray()
                                << QByteArray("glibc.malloc.hugetlb=1");
        // GLIBC_TUNABLES separates its settings with colons, so the new one is appended and what
        // the user set stays in front.
        QTest::newRow("other settings kept")
            << QByteArray("always [madvise] never") << QByteArray("glibc.malloc.arena_max=2")
            << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
        QTest::newRow("off") << QByteArray("always madvise [never]") << QByteArray() << QByteArray();
        QTest::newRow("no such file") << QByteArray() << QByteArray() << QByteArray();
        // Set already, by an earlier start or by the user (who may have
        // turned it off): never restarted again.
        QTest::newRow("chosen already") << QByteArray("always [madvise] never") << QByteArray("glibc.malloc.hugetlb=0")
                                        << QByteArray();
        QTest::newRow("chosen among others")
            << QByteArray("always [madvise] never") << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1")
            << QByteArray();
    }

    void hugePageTunables()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        const std::optional<QByteArray> tunables = HugePages::tunablesWithHugePages(mode, current);
        // No value is the function's way of saying that no restart is wanted; value_or turns it
        // into the empty array the rows use.
        QCOMPARE(tunables.value_or(QByteArray()), expected);
    }

    void hostTakesBackFreeMemory_data()
    {
        QTest::addColumn<QList<QByteArray>>("features");
        QTest::addColumn<bool>("expected");

        QTest::newRow("no balloon") << QList<QByteArray>() << false;
        // Counted from 0 at the left, this string and that of the next row differ only in
        // character 5, so that one bit decides the answer.
        QTest::newRow("free page reporting")
            << QList<QByteArray>{"0110010100000000000000000000000010000000"} << true;
        QTest::newRow("balloon without reporting")
            << QList<QByteArray>{"0110000100000000000000000000000010000000"} << false;
        // One reporting device is enough: the first string has a 0 at position 5, the second a 1.
        QTest::newRow("second device reports")
            << QList<QByteArray>{"0100000000000000", "0000010000000000"} << true;
        // An empty string, or one too short to reach position 5, counts as not reporting.
        QTest::newRow("unreadable") << QList<QByteArray>{QByteArray(), "0110"} << false;
    }

    void hostTakesBackFreeMemory()
    {
        QFETCH(QList<QByteArray>, features);
        QFETCH(bool, expected);
        QCOMPARE(HugePages::hostTakesBackFreeMemory(features), expected);
    }

    void hugePageRestartOnlyOfTheProgramItself_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QStringList>("launcherArguments");
        QTest::addColumn<bool>("restarts");

        QTest::newRow("started directly") << QString() << QStringList() << true;
        // The dynamic loader run by hand, as some launchers and packaging
        // wrappers do: /proc/self/exe is the loader.
        QString loader;
        // Takes the first loader that exists. Where none does, the row is left out, and the direct
        // start is still tested.
        for (const char *path : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux.so.2"}) {
            if (loader.isEmpty() && QFileInfo::exists(QLatin1String(path)))
                loader = QLatin1String(path);
        }
        if (!loader.isEmpty())
            QTest::newRow("through the dynamic loader") << loader << QStringList() << false;
#if !defined(__SANITIZE_ADDRESS__) // valgrind cannot run a program built with AddressSanitizer
        const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
        if (!valgrind.isEmpty())
            QTest::newRow("under valgrind") << valgrind << QStringList{QStringLiteral("-q")} << false;
#endif
    }

    void hugePageRestartOnlyOfTheProgramItself()
    {
        QFETCH(QString, launcher);
        QFETCH(QStringList, launcherArguments);
        QFETCH(bool, restarts);
        QFile modeFile(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        const QByteArray mode = modeFile.open(QIODevice::ReadOnly) ? modeFile.readAll() : QByteArray();
        const bool available = HugePages::tunablesWithHugePages(mode, QByteArray()).has_value();
        // Only the row that expects a restart is skipped. The launcher rows expect none, so they
        // hold whatever the system offers.
        if (restarts && !available)
            QSKIP("This system gives no huge pages on request: nothing restarts.");


        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A setting inherited from the test's own environment would count as chosen already and
        // prevent the restart, and it could also turn up in the probe's output.
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        probe.setProcessEnvironment(env);
        const QString program = QStringLiteral(TAVOLIX_HUGEPAGES_PROBE);
        if (launcher.isEmpty())
            probe.start(program, {});
        else
            probe.start(launcher, launcherArguments + QStringList{program});
        QVERIFY(probe.waitForFinished(TestSupport::deadline(120000)));
        const QByteArray out = probe.readAllStandardOutput();
        // Checking the start of the output first matters for the rows without a restart: a probe
        // that printed nothing would otherwise pass the final comparison. Its error output is
        // added to the message.
        QVERIFY2(out.startsWith("running ["), QByteArray(out + probe.readAllStandardError()).constData());
        // Where the host takes back free memory, huge pages cost more than
        // they save: the program goes on as started.
        const bool worthIt = !HugePages::hostTakesBackFreeMemory(balloonFeaturesHere());
        // The setting must appear exactly when all three conditions hold. A direct start with
        // madvise and no reporting balloon expects it; the same machine under valgrind does not.
        QCOMPARE(out.contains("glibc.malloc.hugetlb=1"), restarts && available && worthIt);
    }

    void forcedLevelNeverChanges()
    {
        MemoryPressure *monitor = MemoryPressure::instance();
        QCOMPARE(monitor->level(), MemoryPressure::Critical);
        QSignalSpy spy(monitor, &MemoryPressure::levelChanged);
        // Sampling reads the machine's real memory state, which may well be Normal, so an
        // unchanged level and no signal show that the forced value wins.
        monitor->sampleNow();
        monitor->sampleNow();
        QCOMPARE(monitor->level(), MemoryPressure::Critical);
        QCOMPARE(spy.count(), 0);
        // A number outside the known levels still gets a printable name.
        QCOMPARE(MemoryPressure::levelName(MemoryPressure::Level(7)), "?");
    }
};

TAVOLIX_TEST_MAIN(tst_MemoryPressure)
#include "tst_memorypressure.moc"
