/*
 * Pairs a folder with a file name for a Save As dialog. proposedPath takes the folder from
 * startFolder, while proposedRecoveredPath prefers the board's own and falls back to startFolder.
 * New names are numbered until one is free; nothing is created on disk.
 */
#include "app/savelocation.h"

#include "board/tvxformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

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
    // A board that already has a file keeps its name; only the folder may differ.
    if (!currentFile.isEmpty())
        return folder.filePath(QFileInfo(currentFile).fileName());
    const QString base = QCoreApplication::translate("MainWindow", "Untitled");
    QString name = base + QStringLiteral(".tvx");
    // With "Untitled.tvx" and "Untitled 2.tvx" present, "Untitled 3.tvx" is proposed. The count
    // ends at 999.
    for (int n = 2; QFileInfo::exists(folder.filePath(name)) && n < 1000; ++n)
        name = QStringLiteral("%1 %2.tvx").arg(base).arg(n);
    return folder.filePath(name);
}

QString proposedRecoveredPath(const QString &boardPath)
{
    const QFileInfo board(boardPath);
    const QDir folder(isFolder(board.absolutePath()) ? board.absolutePath() : startFolder(QString()));
    // The board's own name is shortened where the whole would be too long
    // for the folder (its journal's name too): the name proposed can be
    // saved.
    const auto named = [&](const QString &marked) {
        // Splits the pattern at %1: "%1 (recovered)" gives an empty front and the tail "
        // (recovered)", to which the extension is added.
        const qsizetype at = std::max<qsizetype>(0, marked.indexOf(QLatin1String("%1")));
        return TvxFormat::nameBesideBoard(folder.absolutePath(), marked.left(at), board.completeBaseName(),
                                          marked.mid(at + 2) + QStringLiteral(".tvx"), int(qstrlen("-journal")));
    };
    QString name = named(QCoreApplication::translate("MainWindow", "%1 (recovered)"));
    // The number goes in before named runs, which fills only %1.
    for (int n = 2; QFileInfo::exists(folder.filePath(name)) && n < 1000; ++n)
        name = named(QCoreApplication::translate("MainWindow", "%1 (recovered %2)")
                         .replace(QLatin1String("%2"), QString::number(n)));
    return folder.filePath(name);
}

} // namespace SaveLocation
