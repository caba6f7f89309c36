#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

#include <utility>

// A real file system of 64 kB mounted over a folder while it lives (the tests run as root;
// mounted() is false where mounting is not allowed).
class SmallFileSystem {
public:
    explicit SmallFileSystem(QString folder) : folder_(std::move(folder)) {
        QDir().mkpath(folder_);
        mounted_ = ::mount("tmpfs", path(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(path(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    bool setReadOnly(bool readOnly) const {
        const unsigned long flags = MS_REMOUNT | (readOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
        return ::mount("tmpfs", path(), "tmpfs", flags, "size=64k") == 0;
    }
    // Writes a filler file until the file system has no byte left.
    bool fill() const {
        QFile filler(folder_ + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        return filler.error() != QFileDevice::NoError;
    }
    void empty() const { QFile::remove(folder_ + QStringLiteral("/filler")); }

private:
    const char* path() const {
        encoded_ = QFile::encodeName(folder_);
        return encoded_.constData();
    }

    QString folder_;
    mutable QByteArray encoded_;
    bool mounted_ = false;
};
