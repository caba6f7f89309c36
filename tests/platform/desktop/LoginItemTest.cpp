/*
 * Tests an XDG autostart entry for a program. `enable` writes zuvo.desktop into the given folder
 * with the program path quoted on the Exec line, and `disable` deletes it. `isEnabled` reads the
 * file back, treating Hidden=true or GNOME's disabled flag as off. Failures come back as error
 * Results with a description.
 */
#include "platform/desktop/LoginItem.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Returns what follows "Exec=" on the first such line, or an empty array when there is none.
QByteArray execLine(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return {};
}

}  // namespace

TEST(LoginItem, EnableWritesAValidEntryAndDisableRemovesIt) {
    TempDir dir;
    // Both the autostart folder and the program path are given explicitly, keeping the test inside
    // the temporary directory.
    AutostartLoginItem item(dir.file(QStringLiteral("autostart")), QStringLiteral("/opt/zuvo/bin/zuvo"));
    EXPECT_FALSE(item.isEnabled());

    ASSERT_TRUE(item.enable().ok());
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.entryPath(), dir.file(QStringLiteral("autostart/zuvo.desktop")));
    const QByteArray entry = TestFiles::read(item.entryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // The path is quoted even though it has no spaces.
    EXPECT_EQ(execLine(entry), QByteArray("\"/opt/zuvo/bin/zuvo\""));

    QProcess validate;
    // The external desktop-file-validate tool must exit with 0 for the entry to count as valid.
    validate.start(QStringLiteral("desktop-file-validate"), {item.entryPath()});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    ASSERT_TRUE(item.disable().ok());
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    EXPECT_FALSE(item.isEnabled());
    // Already off is not a failure.
    EXPECT_TRUE(item.disable().ok());
}

TEST(LoginItem, ProgramPathIsQuotedAsOneArgument) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Under Desktop Entry quoting, `%` becomes `%%`. `$`, `"`, backslash and backquote each get a
    // backslash, which is then doubled by string escaping. For example, a$b becomes a\\$b.
    const Case cases[] = {
        {"/home/ana/Meus Apps/zuvo", R"("/home/ana/Meus Apps/zuvo")"},
        {"/opt/100%/zuvo", R"("/opt/100%%/zuvo")"},
        {"/opt/a$b/zuvo", R"("/opt/a\\$b/zuvo")"},
        {"/opt/a\"b/zuvo", R"("/opt/a\\"b/zuvo")"},
        {"/opt/a\\b/zuvo", R"("/opt/a\\\\b/zuvo")"},
        {"/opt/a`b/zuvo", R"("/opt/a\\`b/zuvo")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(execLine(AutostartLoginItem::entryText(QString::fromUtf8(c.path))), QByteArray(c.exec)) << c.path;
    }
}

TEST(LoginItem, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
    TempDir dir;
    // Here the temporary directory itself serves as the autostart folder.
    AutostartLoginItem item(dir.path(), QStringLiteral("/usr/bin/zuvo"));
    for (const QByteArray& off : {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written by hand so that only the switch-off line marks the entry as disabled.
        file.write("[Desktop Entry]\nType=Application\nName=Zuvo\nExec=/usr/bin/zuvo\n" + off + "\n");
        file.close();
        EXPECT_FALSE(item.isEnabled()) << off.toStdString();
    }
}

TEST(LoginItem, FailuresAreReportedNotSwallowed) {
    TempDir dir;
    // A file where the autostart folder should be.
    QFile blocker(dir.file(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartLoginItem blocked(dir.file(QStringLiteral("autostart")), QStringLiteral("/usr/bin/zuvo"));
    // A plain file occupies the folder's path, so enable cannot put the entry there.
    const Result<void> failed = blocked.enable();
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().description.isEmpty());
    EXPECT_FALSE(blocked.isEnabled());

    // A relative program path is refused, and no entry file is left behind.
    AutostartLoginItem relative(dir.file(QStringLiteral("elsewhere")), QStringLiteral("bin/zuvo"));
    EXPECT_FALSE(relative.enable().ok());
    EXPECT_FALSE(QFileInfo::exists(relative.entryPath()));
}

TEST(LoginItem, StartsTheRunningProgramByDefault) {
    TempDir dir;
    // Without a program path, the entry starts the running executable.
    AutostartLoginItem item(dir.path());
    ASSERT_TRUE(item.enable().ok());
    const QByteArray exec = execLine(TestFiles::read(item.entryPath()));
    EXPECT_EQ(exec, "\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"");
}
