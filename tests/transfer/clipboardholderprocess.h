#pragma once
// The other program of the clipboard reader's and server's tests
// (clipboardholder.cpp), run as a process of its own: holds bytes on the X
// clipboard in one format until the case ends.
#include "common/deadline.h"

#include "transfer/selectionreader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

class ClipboardHolderProcess
{
public:
    ClipboardHolderProcess() = default;
    ClipboardHolderProcess(const ClipboardHolderProcess &) = delete;
    ClipboardHolderProcess &operator=(const ClipboardHolderProcess &) = delete;

    // True once it holds `bytes` as `mime`, as another program reading the
    // clipboard sees it, and this program knows it no longer holds it.
    bool start(const QString &mime, const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("held"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        process.start(QStringLiteral(TAVOLIX_CLIPBOARD_HOLDER), {mime, path});
        if (!process.waitForStarted(TestSupport::deadline(5000)))
            return false;
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!(said += process.readAllStandardOutput()).contains("ready")) {
            if (clock.hasExpired(TestSupport::deadline(10000)) || process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return QTest::qWaitFor(
            [&mime] {
                SelectionReader::Session session;
                QStringList formats;
                return SelectionReader::available() && session.formats(formats) == SelectionReader::Outcome::Read
                       && formats.contains(mime);
            },
            TestSupport::deadline(10000));
    }
    ~ClipboardHolderProcess()
    {
        process.kill();
        process.waitForFinished(TestSupport::deadline(5000));
    }

private:
    QTemporaryDir dir;
    QProcess process;
};
