/*
 * Sends Qt's log messages to a file. install() opens it and sets the handler, which writes each
 * message under a mutex shared by all threads.
 */
#include "app/logfile.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

namespace {
QFile *logFile = nullptr;
QMutex *logMutex = nullptr;

void writeLogLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(logMutex);
    {
        // The stream's end empties its buffer into the file, so the flush below has the whole line
        // to pass on.
        QTextStream stream(logFile);
        stream << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << ' ' << message << '\n';
    }
    logFile->flush();
}
} // namespace

bool LogFile::install(const QByteArray &localPath)
{
    if (localPath.isEmpty())
        return false;
    // Both live until the process ends: worker threads may still log during exit.
    static QFile file;
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (file.isOpen())
        file.close();
    file.setFileName(QString::fromLocal8Bit(localPath));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    // Set before the handler, which uses both pointers without a null check.
    logFile = &file;
    logMutex = &mutex;
    qInstallMessageHandler(writeLogLine);
    return true;
}
