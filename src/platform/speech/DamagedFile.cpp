#include "platform/speech/DamagedFile.h"

#include <QFile>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Renames `from` to `to` unless something is there already, in one step where the file
// system can (two programs moving files aside at once never overwrite each other).
bool renameIfFree(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: look first.
    struct stat there {};
    if (::lstat(to.constData(), &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.constData(), to.constData()) == 0;
}

}  // namespace

namespace DamagedFile {

Result<QString> moveAside(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    struct stat moving {};
    if (::lstat(from.constData(), &moving) != 0)
        return Error{QStringLiteral("DamagedFile"), 1, QStringLiteral("%1 não existe").arg(path)};
    // Past these places nothing is moved: a hundred kept entries say something else is wrong.
    constexpr int places = 100;
    errno = 0;
    for (int i = 1; i <= places; ++i) {
        const QString aside = path + QStringLiteral(".damaged") + (i == 1 ? QString() : QStringLiteral("-%1").arg(i));
        if (renameIfFree(from, QFile::encodeName(aside)))
            return aside;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    return Error{QStringLiteral("DamagedFile"), 1,
                 QStringLiteral("não consegui tirar do lugar %1: %2")
                     .arg(path, errno != 0 && errno != EEXIST ? QString::fromLocal8Bit(std::strerror(errno))
                                                              : QStringLiteral("sem lugar"))};
}

}  // namespace DamagedFile
