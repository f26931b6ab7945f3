// A test program fails when Qt warns of an object used from a thread that does
// not own it, even when every test function in it passes and even when the
// test asked to ignore the warning. The same executable, started with
// --probe <function>, is a test program whose one test function makes such a
// warning and then passes.
#include "common/deadline.h"
#include "common/testmain.h"

#include <QBasicTimer>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>

#include <functional>
#include <thread>

namespace {

// Runs `work` on a thread Qt starts and waits for it to end.
void onQtThread(const std::function<void()> &work)
{
    QThread *thread = QThread::create(work);
    thread->start();
    thread->wait();
    delete thread;
}

} // namespace

// The test program started by the tests below; each of its test functions
// passes, having made Qt warn once (or not at all: quiet).
class ThreadWarningProbe final : public QObject
{
    Q_OBJECT

public:
    ~ThreadWarningProbe() override
    {
        // After the tests, while the application object still stands.
        if (qEnvironmentVariableIsSet("TAVOLIX_PROBE_WARN_AT_EXIT"))
            onQtThread([] { delete new QObject(QCoreApplication::instance()); });
    }

private slots:
    void quiet() { QVERIFY(true); }

    void childForParentInAnotherThread()
    {
        onQtThread([] { delete new QObject(QCoreApplication::instance()); });
    }

    void parentSetAcrossThreads()
    {
        onQtThread([] {
            QObject child;
            child.setParent(QCoreApplication::instance());
        });
    }

    void timerStartedFromAnotherThread()
    {
        QObject owner;
        onQtThread([&owner] { owner.startTimer(1000); });
    }

    void basicTimerOnAThreadQtDidNotStart()
    {
        std::thread thread([] {
            QObject owner;
            QBasicTimer timer;
            timer.start(1000, &owner);
        });
        thread.join();
    }

    void postedEventsSentFromAnotherThread()
    {
        QObject receiver;
        onQtThread([&receiver] { QCoreApplication::sendPostedEvents(&receiver); });
    }

    // This Qt says it only in its debug build; the words are those it says.
    void eventSentAcrossThreads()
    {
        qWarning("QCoreApplication::sendEvent: Cannot send events to objects owned by a different thread. "
                 "Current thread 0x1. Receiver '' (of type 'QObject') was created in thread 0x2");
    }

    void ignoredWarningStillFails()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot create children")));
        onQtThread([] { delete new QObject(QCoreApplication::instance()); });
    }
};

class tst_ThreadWarnings final : public QObject
{
    Q_OBJECT

private slots:
    void programFailsOnAThreadWarning_data();
    void programFailsOnAThreadWarning();
};

void tst_ThreadWarnings::programFailsOnAThreadWarning_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("atExit");
    // Empty: the program passes and names no warning.
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("place");

    QTest::newRow("none") << "quiet" << false << QString() << QString();
    QTest::newRow("child for a parent in another thread")
        << "childForParentInAnotherThread" << false
        << "Cannot create children for a parent that is in a different thread"
        << "childForParentInAnotherThread";
    QTest::newRow("parent set across threads") << "parentSetAcrossThreads" << false
                                               << "Cannot set parent, new parent is in a different thread"
                                               << "parentSetAcrossThreads";
    QTest::newRow("timer started from another thread") << "timerStartedFromAnotherThread" << false
                                                       << "Timers cannot be started from another thread"
                                                       << "timerStartedFromAnotherThread";
    QTest::newRow("basic timer on a thread Qt did not start")
        << "basicTimerOnAThreadQtDidNotStart" << false
        << "QBasicTimer can only be used with threads started with QThread" << "basicTimerOnAThreadQtDidNotStart";
    QTest::newRow("posted events sent from another thread")
        << "postedEventsSentFromAnotherThread" << false
        << "Cannot send posted events for objects in another thread" << "postedEventsSentFromAnotherThread";
    QTest::newRow("event sent across threads") << "eventSentAcrossThreads" << false
                                               << "Cannot send events to objects owned by a different thread"
                                               << "eventSentAcrossThreads";
    QTest::newRow("ignored by the test") << "ignoredWarningStillFails" << false
                                         << "Cannot create children for a parent that is in a different thread"
                                         << "ignoredWarningStillFails";
    QTest::newRow("after the tests") << "quiet" << true
                                     << "Cannot create children for a parent that is in a different thread"
                                     << "outside its test functions";
}

void tst_ThreadWarnings::programFailsOnAThreadWarning()
{
    QFETCH(QString, function);
    QFETCH(bool, atExit);
    QFETCH(QString, warning);
    QFETCH(QString, place);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (atExit)
        env.insert(QStringLiteral("TAVOLIX_PROBE_WARN_AT_EXIT"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), function});
    QVERIFY(probe.waitForFinished(TestSupport::deadline(30000)));
    const QString output = QString::fromLocal8Bit(probe.readAll());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // The test function itself passed: only the warning fails the program.
    QVERIFY2(output.contains(QStringLiteral("PASS   : ThreadWarningProbe::") + function), qPrintable(output));
    if (warning.isEmpty()) {
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(!output.contains(QStringLiteral("Qt warned")), qPrintable(output));
        return;
    }
    QVERIFY2(probe.exitCode() != 0, qPrintable(output));
    const QString verdict = output.mid(output.indexOf(QStringLiteral("FAIL!  : Qt warned 1 time(s)")));
    QVERIFY2(verdict.startsWith(QStringLiteral("FAIL!")), qPrintable(output));
    QVERIFY2(verdict.contains(QStringLiteral("The first, in ")), qPrintable(output));
    QVERIFY2(verdict.contains(place), qPrintable(output));
    QVERIFY2(verdict.contains(warning), qPrintable(output));
}

int main(int argc, char *argv[])
{
    const bool probe = argc > 2 && qstrcmp(argv[1], "--probe") == 0;
    TestSupport::ThreadWarnings::watch();
    int failed = 0;
    {
        QApplication app(argc, argv);
        TestSupport::prepareEnvironment();
        if (probe) {
            ThreadWarningProbe tc;
            char *probeArgs[] = {argv[0], argv[2]};
            failed = TestSupport::runTests(&tc, 2, probeArgs);
        } else {
            tst_ThreadWarnings tc;
            QTEST_SET_MAIN_SOURCE_PATH
            failed = TestSupport::runTests(&tc, argc, argv);
        }
    }
    return TestSupport::ThreadWarnings::verdict(failed);
}

#include "tst_threadwarnings.moc"
