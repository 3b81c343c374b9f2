#pragma once

#include <QString>

class QFile;

namespace harvel {

// Opens `path` for reading only if it is a regular file: a FIFO, a device or a folder
// put where a settings or language file belongs is refused at once instead of blocking
// the program in open() or read(). False with `error` set when refused or unreadable.
bool OpenRegularFile(QFile& file, const QString& path, QString& error);

}  // namespace harvel
