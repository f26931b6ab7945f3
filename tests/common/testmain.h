// Shared main for the test executables: a fixed locale and our own application
// identity in test mode, so no test ever reads or writes the user's settings.
#pragma once

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTest>

namespace TestSupport {
inline void prepareEnvironment()
{
    QLocale::setDefault(QLocale::c());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
}
} // namespace TestSupport

#define TAVOLIX_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        TestSupport::prepareEnvironment();                                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
