// Shared set-up of the fuzz drivers: one application object on the offscreen
// platform with the Null GPU back end, and Qt's warnings silenced (every
// damaged input makes some, and they would drown the fuzzer's own output),
// except those of an object used from a thread that does not own it: such a
// warning is a fault, and it stops the driver as a crash would.
#pragma once

#include "tests/common/threadwarnings.h"

#include <QApplication>
#include <QByteArray>
#include <QStandardPaths>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

inline void quiet(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (!TestSupport::isThreadWarning(message))
        return;
    std::fprintf(stderr, "Qt warned of an object used from a thread that does not own it:\n%s\n",
                 message.toLocal8Bit().constData());
    std::abort();
}

inline void start(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TAVOLIX_RHI_API", "null", 1);
    qInstallMessageHandler(quiet);
    QStandardPaths::setTestModeEnabled(true);
    // Never destroyed: at exit, Qt's own globals may already be gone.
    static QApplication *app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace FuzzSupport

#define TAVOLIX_FUZZ_INIT                                                                          \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        FuzzSupport::start(argc, argv);                                                            \
        return 0;                                                                                  \
    }
