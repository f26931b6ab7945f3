// Shared main for the test executables: a fixed locale and our own application
// identity in test mode, so no test ever reads or writes the user's settings.
#pragma once

#include "common/threadwarnings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace TestSupport {
inline void prepareEnvironment()
{
    QLocale::setDefault(QLocale::c());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    // Each run of a test program gets its own empty settings store, removed
    // when it ends, so programs run in parallel never see each other's
    // settings: neither other programs nor the same program run from another
    // build tree on this machine (a store named after the program alone was
    // emptied and written by both).
    static const QTemporaryDir ownStore(QDir::tempPath() + QStringLiteral("/tavolix-test-settings-")
                                        + QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                        + QStringLiteral("-XXXXXX"));
    if (!ownStore.isValid())
        qFatal("no temporary folder for the test's settings: %s", qPrintable(ownStore.errorString()));
    const QString store = ownStore.path();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store);
#if defined(__SANITIZE_ADDRESS__)
    // What a sanitizer run preloads (its runtime, the graphics drivers) is
    // for this program only: the tools it starts (xdotool, curl) run as
    // they are, without a leak check of their own.
    qunsetenv("LD_PRELOAD");
#endif
}

// Runs the tests of `tests` as QTest::qExec does, with Qt's thread warnings
// counted from above the test log's message handler.
inline int runTests(QObject *tests, int argc, char *argv[])
{
    QTest::qInit(tests, argc, argv);
    ThreadWarnings::watch(&QTest::currentTestFunction);
    const int failed = QTest::qRun();
    QTest::qCleanup();
    ThreadWarnings::handBelow();
    return failed;
}

} // namespace TestSupport

// The test program fails when Qt warns of an object used from a thread that
// does not own it, from the application object's start to its end.
#define TAVOLIX_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestSupport::ThreadWarnings::watch();                                                                          \
        int failed = 0;                                                                                                \
        {                                                                                                              \
            QApplication app(argc, argv);                                                                              \
            TestSupport::prepareEnvironment();                                                                         \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                                                   \
            TestClass tc;                                                                                              \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            failed = TestSupport::runTests(&tc, argc, argv);                                                           \
        }                                                                                                              \
        return TestSupport::ThreadWarnings::verdict(failed);                                                           \
    }
