// A model file the user picks in the settings: tried like every new model file, then linked
// where the local model is looked for, and never over a file that is already there.
#include "interface/LocalModelInstall.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"
#include "support/TinyLanguageModels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns true only if the file opened and every byte was written, so a short write fails the
// caller's ASSERT.
bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each case sets what the chosen file holds and what sits at the target beforehand. It then checks
// the installed flag, a fragment of the message, and what is left at the target.
TEST(LocalModelInstall, AFileThatLoadsIsLinkedAndNothingOfTheUsersIsReplaced) {
    const QByteArray tiny = TestFiles::read(TinyLanguageModels::fixture("tiny-llm.gguf"));
    ASSERT_FALSE(tiny.isEmpty());
    // Sets the `llama.block_count` key-value field of the valid tiny model to 0, giving a file
    // that must not load.
    const QByteArray damaged =
        TinyLanguageModels::withField(tiny, TinyLanguageModels::Field::keyValue, "llama.block_count", 0);
    ASSERT_FALSE(damaged.isEmpty());
    const QByteArray mine("the user's own file");

    enum class Left { nothing, linkToChosen, usersFile };
    struct Case {
        const char* name;
        QByteArray chosen;  // empty: no such file
        std::function<void(const QString& target, const QString& chosen)> before;
        bool installed;
        Left after;
        const char* says;
    };
    const auto none = [](const QString&, const QString&) {};
    // Creates the target's parent folder, which otherwise does not exist, so a case can place
    // something at the target.
    const auto folder = [](const QString& target) { return QDir().mkpath(QFileInfo(target).absolutePath()); };
    const auto userFile = [mine, folder](const QString& target, const QString&) {
        ASSERT_TRUE(folder(target) && write(target, mine));
    };
    // The link points at the chosen path plus ".gone", which is never created, so the target is a
    // dangling symlink. The expected outcome is that the install replaces it.
    const auto danglingLink = [folder](const QString& target, const QString& chosen) {
        ASSERT_TRUE(folder(target) && QFile::link(chosen + QStringLiteral(".gone"), target));
    };
    // The target already links to the chosen file. This counts as installed, with a message saying
    // it is already in use.
    const auto linkToChosen = [folder](const QString& target, const QString& chosen) {
        ASSERT_TRUE(folder(target) && QFile::link(chosen, target));
    };
    const Case cases[] = {
        {"a model that loads", tiny, none, true, Left::linkToChosen, "é um link"},
        {"a damaged model", damaged, none, false, Left::nothing, "não serve como modelo local"},
        {"a file that is not there", {}, none, false, Left::nothing, "não serve como modelo local"},
        {"a model that loads, with the user's file in place", tiny, userFile, false, Left::usersFile, "não o substitui"},
        {"a damaged model, with the user's file in place", damaged, userFile, false, Left::usersFile,
         "não serve como modelo local"},
        {"a model that loads, over a link to a file gone", tiny, danglingLink, true, Left::linkToChosen, "é um link"},
        {"the model the link already points to", tiny, linkToChosen, true, Left::linkToChosen, "já usa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString chosen = dir.file(QStringLiteral("Downloads/modelo.gguf"));
        ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("Downloads"))));
        // An empty byte array means no file is written, which yields the "file that is not there"
        // case.
        if (!c.chosen.isEmpty()) {
            ASSERT_TRUE(write(chosen, c.chosen));
        }
        // Unless a case puts something there, not even the target's folder exists.
        const QString target = dir.file(QStringLiteral("data/zuvo/local-model.gguf"));
        c.before(target, chosen);

        // The third argument is the path the message shows the user; the check at the end requires
        // it whenever the install succeeds.
        const LocalModelInstall::Outcome outcome =
            LocalModelInstall::install(chosen, target, QStringLiteral("~/.local/share/zuvo/local-model.gguf"));
        EXPECT_EQ(outcome.installed, c.installed);
        EXPECT_TRUE(outcome.message.contains(QString::fromUtf8(c.says))) << outcome.message.toStdString();
        const QFileInfo place(target);
        switch (c.after) {
            case Left::nothing:
                // Both tests are needed because `exists()` follows links and reports false for a
                // dangling one.
                EXPECT_FALSE(place.exists() || place.isSymLink());
                break;
            case Left::linkToChosen:
                EXPECT_TRUE(place.isSymLink());
                // Canonical paths resolve the link, proving it leads to the chosen file itself.
                EXPECT_EQ(place.canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
                EXPECT_EQ(TestFiles::read(target), tiny);
                break;
            case Left::usersFile:
                // The user's file must still be a regular file with its own bytes, not a link.
                EXPECT_FALSE(place.isSymLink());
                EXPECT_EQ(TestFiles::read(target), mine);
                break;
        }
        if (outcome.installed) {
            EXPECT_TRUE(outcome.message.contains(QStringLiteral("~/.local/share/zuvo/local-model.gguf")));
        }
    }
}

}  // namespace
