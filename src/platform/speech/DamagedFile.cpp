#include "platform/speech/DamagedFile.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace DamagedFile {

Result<QString> moveAside(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    struct stat moving {};
    if (::lstat(from.constData(), &moving) != 0)
        return Error{QStringLiteral("DamagedFile"), 1, QStringLiteral("%1 não existe").arg(path)};
    // Enough places for the folders a user could have left at the model's path; past them
    // nothing is moved.
    constexpr int places = 10;
    errno = 0;
    for (int i = 1; i <= places; ++i) {
        const QString aside = path + QStringLiteral(".damaged") + (i == 1 ? QString() : QStringLiteral("-%1").arg(i));
        const QByteArray to = QFile::encodeName(aside);
        struct stat there {};
        if (::lstat(to.constData(), &there) == 0) {
            if (S_ISDIR(there.st_mode))
                continue;
            // rename() replaces a file by a file at once, but a folder cannot replace one.
            if (S_ISDIR(moving.st_mode) && ::unlink(to.constData()) != 0)
                break;
        }
        if (std::rename(from.constData(), to.constData()) != 0)
            break;
        return aside;
    }
    return Error{
        QStringLiteral("DamagedFile"), 1,
        QStringLiteral("não consegui tirar do lugar %1: %2")
            .arg(path, errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("sem lugar"))};
}

}  // namespace DamagedFile
