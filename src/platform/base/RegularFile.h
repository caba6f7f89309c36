#pragma once

#include <QFile>
#include <QString>

// Opening a path for reading only when it names a regular file. A FIFO would block the
// open until a writer comes, a device may never end, a folder has nothing to read; all of
// them are refused at once instead.
namespace RegularFile {

// Opens `path` (a symbolic link to a regular file counts) into `file`, read-only. False,
// with `file` closed, for anything else or when it cannot be opened. Never blocks.
bool open(QFile& file, const QString& path);

}  // namespace RegularFile
