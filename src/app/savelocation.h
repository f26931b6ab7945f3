// Where Save As starts: the folder the user last saved in, else the desktop,
// else the home folder (a fresh account often has no desktop folder, and a
// file dialog given a folder that does not exist takes its last part for the
// file name), with a name that is a board's name and not yet taken.
#pragma once

#include <QString>

namespace SaveLocation {

// The full path Save As proposes.
QString proposedPath(const QString &lastSaveDir, const QString &currentFile);
// The full path Save As proposes for work recovered from the backup of the
// board at boardPath after the board was changed since: in the board's
// folder (while it is there), named after the board and not yet taken
// ("b (recovered).tvx"), so that it is not saved over the board unasked.
QString proposedRecoveredPath(const QString &boardPath);

} // namespace SaveLocation
