#pragma once
// The other program of the clipboard tests (clipboardowner.cpp), run as a
// process of its own: it holds the X clipboard as told until the case ends,
// and tells which formats it was asked for.
#include "common/deadline.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTest>

class ClipboardOwnerProcess
{
public:
    ClipboardOwnerProcess() = default;
    ClipboardOwnerProcess(const ClipboardOwnerProcess &) = delete;
    ClipboardOwnerProcess &operator=(const ClipboardOwnerProcess &) = delete;

    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(TAVOLIX_CLIPBOARD_OWNER), arguments);
        if (!process.waitForStarted(TestSupport::deadline(5000)))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       said += process.readAllStandardOutput();
                       return said.startsWith("ready\n") || process.state() == QProcess::NotRunning;
                   },
                   TestSupport::deadline(10000))
               && process.state() == QProcess::Running;
    }
    // How often a paste asked for `format`.
    int asked(const QByteArray &format)
    {
        said += process.readAllStandardOutput();
        const QByteArray line = "asked " + format + "\n";
        return int(said.count(line));
    }
    ~ClipboardOwnerProcess()
    {
        process.kill();
        process.waitForFinished(TestSupport::deadline(5000));
    }

private:
    QProcess process;
    QByteArray said;
};
