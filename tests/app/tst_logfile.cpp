/*
 * Installs the log file's message handler, sends messages through Qt's logging calls and reads the
 * file back. The handler is shared by the whole process, so init() remembers the one the test
 * program had and cleanup() puts it back after each test. The tests that read the file restore it
 * first, so that later messages add no lines to it.
 */
#include "app/logfile.h"

#include "common/deadline.h"
#include "common/testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

class tst_LogFile final : public QObject
{
    Q_OBJECT

private:
    static QStringList readLines(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // Text that ends in a newline splits into one empty entry too many, which would upset the
        // line counts below.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // The handlers the test program had (its log and its watch for thread
    // warnings), put back once a test stops logging to its file.
    QtMessageHandler programHandlers = nullptr;
    void stopLogging() { qInstallMessageHandler(programHandlers); }

private slots:
    void init()
    {
        // qInstallMessageHandler() returns the handler it replaces, so installing null and putting
        // the result straight back is a way to read the current one.
        programHandlers = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(programHandlers);
    }
    // Also runs when a failed check has left the test before its own stopLogging().
    void cleanup() { stopLogging(); }

    void emptyOrUnopenablePathKeepsDefaultOutput()
    {
        QVERIFY(!LogFile::install(QByteArray()));
        QVERIFY(!LogFile::install(QByteArrayLiteral("/nonexistent-folder/x/log.txt")));
    }

    void appendsTimeStampedLinesWithoutTruncating()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier line\n");
        }
        QVERIFY(LogFile::install(QFile::encodeName(path)));
        qWarning("first message");
        qInfo().noquote() << "two\nlines";
        stopLogging();

        const QStringList lines = readLines(path);
        // One line that was there before, one for the first message and two for the message with a
        // line break.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("earlier line"));
        const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
        auto m = stamped.match(lines.at(1));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1), QStringLiteral("first message"));
        m = stamped.match(lines.at(2));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1), QStringLiteral("two"));
        // Only the first line of a multi-line message carries the stamp.
        QCOMPARE(lines.at(3), QStringLiteral("lines"));
    }

    void concurrentMessagesNeverInterleave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        QVERIFY(LogFile::install(QFile::encodeName(path)));
        constexpr int perThread = 300;
        auto writer = [](char tag) {
            return QThread::create([tag] {
                for (int i = 0; i < perThread; ++i)
                    qInfo("%c-%d-abcdefghijklmnopqrstuvwxyz", tag, i);
            });
        };
        std::unique_ptr<QThread> a(writer('a'));
        std::unique_ptr<QThread> b(writer('b'));
        a->start();
        b->start();
        QVERIFY(a->wait(TestSupport::deadline(20000)));
        QVERIFY(b->wait(TestSupport::deadline(20000)));
        stopLogging();

        const QStringList lines = readLines(path);
        // Two threads with 300 messages each must give 600 lines; a message split or joined by the
        // other thread would change the count or fail the anchored pattern below.
        QCOMPARE(lines.size(), 2 * perThread);
        const QRegularExpression whole(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} [ab]-\\d+-abcdefghijklmnopqrstuvwxyz$"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }
};

TAVOLIX_TEST_MAIN(tst_LogFile)
#include "tst_logfile.moc"
