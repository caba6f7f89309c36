#include "support/RuntimeFolderStates.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace RuntimeFolderStates {

void prepare(const QString& folder, Trouble trouble, std::optional<SmallFileSystem>& disk) {
    const auto makePrivate = [&folder] {
        return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(makePrivate());
    switch (trouble) {
        case Trouble::lockIsAFolder:
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/zuvo.lock")));
            return;
        case Trouble::secondWithoutRuntimeDir:
            return;
        case Trouble::readOnlyFolder:
            disk.emplace(folder);
            if (!disk->mounted()) {
                if (::geteuid() == 0)
                    FAIL() << "cannot mount a file system over " << folder.toStdString() << " as root";
                GTEST_SKIP() << "mounting a file system needs root";
            }
            // The mount's own root replaces the folder's permissions.
            ASSERT_TRUE(makePrivate());
            ASSERT_TRUE(disk->setReadOnly(true));
            return;
    }
}

}  // namespace RuntimeFolderStates
