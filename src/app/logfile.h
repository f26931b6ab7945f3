// The optional log file named by TAVOLIX_LOG_FILE: while it is installed every
// message of every thread goes there as one time-stamped line, and nowhere else.
#pragma once

#include <QByteArray>

namespace LogFile {
// Opens the file for appending and installs the message handler. Returns false
// (and leaves Qt's default output in place) when the path is empty or the file
// cannot be opened.
bool install(const QByteArray &localPath);
} // namespace LogFile
