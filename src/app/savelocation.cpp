#include "app/savelocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString startFolder(const QString &lastSaveDir)
{
    if (isFolder(lastSaveDir))
        return lastSaveDir;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (isFolder(desktop))
        return desktop;
    return QDir::homePath();
}

} // namespace

namespace SaveLocation {

QString proposedPath(const QString &lastSaveDir, const QString &currentFile)
{
    const QDir folder(startFolder(lastSaveDir));
    if (!currentFile.isEmpty())
        return folder.filePath(QFileInfo(currentFile).fileName());
    const QString base = QCoreApplication::translate("MainWindow", "Untitled");
    QString name = base + QStringLiteral(".tvx");
    for (int n = 2; QFileInfo::exists(folder.filePath(name)) && n < 1000; ++n)
        name = QStringLiteral("%1 %2.tvx").arg(base).arg(n);
    return folder.filePath(name);
}

QString proposedRecoveredPath(const QString &boardPath)
{
    const QFileInfo board(boardPath);
    const QDir folder(isFolder(board.absolutePath()) ? board.absolutePath() : startFolder(QString()));
    const QString base = QCoreApplication::translate("MainWindow", "%1 (recovered)").arg(board.completeBaseName());
    QString name = base + QStringLiteral(".tvx");
    for (int n = 2; QFileInfo::exists(folder.filePath(name)) && n < 1000; ++n)
        name = QCoreApplication::translate("MainWindow", "%1 (recovered %2)").arg(board.completeBaseName()).arg(n)
               + QStringLiteral(".tvx");
    return folder.filePath(name);
}

} // namespace SaveLocation
