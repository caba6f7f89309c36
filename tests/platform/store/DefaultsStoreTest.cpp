#include "platform/base/SystemLog.h"
#include "platform/store/DefaultsStore.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(DefaultsStore, EveryValueTypeSurvivesARestart) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("sub/settings.json"));
    {
        DefaultsStore store(path);
        store.setString(QStringLiteral("text"), QStringLiteral("olá\nmundo"));
        store.setBool(QStringLiteral("flag"), true);
        store.setInteger(QStringLiteral("int"), 4096);
        store.setReal(QStringLiteral("real"), 0.625);
        store.setStringList(QStringLiteral("list"), {QStringLiteral("a"), QStringLiteral("ç")});
        store.setDictionary(QStringLiteral("dict"), {{QStringLiteral("Cliente"), QStringLiteral("GTM\nlead")}});
    }
    DefaultsStore again(path);
    EXPECT_EQ(again.string(QStringLiteral("text")), QStringLiteral("olá\nmundo"));
    EXPECT_TRUE(again.boolean(QStringLiteral("flag")));
    EXPECT_EQ(again.integer(QStringLiteral("int")), 4096);
    EXPECT_DOUBLE_EQ(again.real(QStringLiteral("real")), 0.625);
    EXPECT_EQ(again.stringList(QStringLiteral("list")), (QStringList{QStringLiteral("a"), QStringLiteral("ç")}));
    const auto dict = again.dictionary(QStringLiteral("dict"));
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(dict->value(QStringLiteral("Cliente")), QStringLiteral("GTM\nlead"));
}

TEST(DefaultsStore, MissingAndMistypedValuesReadAsTheirFallbacks) {
    DefaultsStore store;
    store.set(QStringLiteral("number"), 3);
    store.set(QStringLiteral("mixedList"), QJsonArray{QStringLiteral("a"), 1});
    store.set(QStringLiteral("mixedDict"),
              QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), 2}});
    store.setString(QStringLiteral("text"), QStringLiteral("x"));

    struct Case {
        const char* key;
    };
    for (const char* key : {"absent", "text", "mixedList"}) {
        SCOPED_TRACE(key);
        const QString k = QString::fromLatin1(key);
        EXPECT_FALSE(store.boolean(k));
        EXPECT_EQ(store.integer(k), 0);
        EXPECT_EQ(store.real(k), 0.0);
        EXPECT_FALSE(store.dictionary(k).has_value());
    }
    EXPECT_FALSE(store.string(QStringLiteral("absent")).has_value());
    EXPECT_FALSE(store.string(QStringLiteral("number")).has_value());
    EXPECT_FALSE(store.stringList(QStringLiteral("mixedList")).has_value());
    EXPECT_FALSE(store.stringList(QStringLiteral("text")).has_value());
    EXPECT_FALSE(store.dictionary(QStringLiteral("mixedDict")).has_value());
}

// A stored value that does not read as the type asked for hides nothing: the registered
// value is read instead, as if the file did not hold the key.
TEST(DefaultsStore, StoredValuesOfAnotherTypeReadAsTheRegisteredOnes) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    const QJsonObject registered{
        {QStringLiteral("int"), 2},
        {QStringLiteral("flag"), true},
        {QStringLiteral("text"), QStringLiteral("pt")},
        {QStringLiteral("real"), 0.5},
    };
    struct Case {
        const char* stored;  // the value in the file, as JSON
        qint64 integer;
        bool boolean;
        const char* text;
        double real;
    };
    const Case cases[] = {
        {R"("2")", 2, true, "2", 0.5},
        {"null", 2, true, "pt", 0.5},
        {"[2]", 2, true, "pt", 0.5},
        {R"({"a":1})", 2, true, "pt", 0.5},
        {"1e300", 2, true, "pt", 1e300},
        {"-1e300", 2, true, "pt", -1e300},
        // Values of the type asked for still hide the registered ones.
        {"0", 0, false, "pt", 0.0},
        {"49", 49, true, "pt", 49.0},
        {"false", 0, false, "pt", 0.0},
        {R"("")", 2, true, "", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QByteArray file = "{";
        for (const QString& key : registered.keys())
            file += "\"" + key.toUtf8() + "\": " + c.stored + ",";
        file.chop(1);
        writeFile(path, file + "}");
        DefaultsStore store(path);
        ASSERT_TRUE(store.keptAside().isEmpty());
        store.registerDefaults(registered);
        EXPECT_EQ(store.integer(QStringLiteral("int")), c.integer);
        EXPECT_EQ(store.boolean(QStringLiteral("flag")), c.boolean);
        EXPECT_EQ(store.string(QStringLiteral("text")), QString::fromUtf8(c.text));
        EXPECT_EQ(store.real(QStringLiteral("real")), c.real);
    }
}

TEST(DefaultsStore, StoredValuesHideRegisteredOnesAndRegistrationIsNeverWritten) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    {
        DefaultsStore store(path);
        store.registerDefaults({{QStringLiteral("language"), QStringLiteral("pt")}, {QStringLiteral("sounds"), true}});
        EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("pt"));
        store.setString(QStringLiteral("language"), QStringLiteral("en"));
        EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("en"));
        store.remove(QStringLiteral("language"));
        EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("pt"));
        store.setBool(QStringLiteral("other"), true);
    }
    const QByteArray saved = TestFiles::read(path);
    EXPECT_FALSE(saved.contains("sounds"));
    EXPECT_FALSE(saved.contains("language"));
    DefaultsStore again(path);
    EXPECT_FALSE(again.contains(QStringLiteral("sounds")));
}

TEST(DefaultsStore, EveryWriteRaisesTheChangeSignal) {
    DefaultsStore store;
    QSignalSpy spy(&store, &DefaultsStore::changed);
    store.setString(QStringLiteral("a"), QStringLiteral("1"));
    store.setString(QStringLiteral("a"), QStringLiteral("1"));
    store.remove(QStringLiteral("a"));
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
}

TEST(DefaultsStore, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    for (const QByteArray& broken : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
        writeFile(path, broken);
        DefaultsStore store(path);
        EXPECT_FALSE(store.contains(QStringLiteral("history")));
        store.setBool(QStringLiteral("welcomed"), true);
        store.flush();
        EXPECT_TRUE(DefaultsStore(path).boolean(QStringLiteral("welcomed")));
    }
    // Both broken files are still there, under distinct names.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 2);
    QStringList contents;
    for (const QString& name : aside)
        contents << QString::fromUtf8(TestFiles::read(dir.file(name)));
    EXPECT_TRUE(contents.contains(QStringLiteral("{not json")));
    EXPECT_TRUE(contents.contains(QStringLiteral("[1, 2]")));
}

namespace {

// Runs `check` in a child process and gives its exit status, or -1 when the child had not
// ended after `bound` (it is then killed) or did not end by itself.
int inChild(const std::function<int()>& check, std::chrono::seconds bound) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(check());
    if (child < 0)
        return -1;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Only a regular file of a sane size is read. Anything else at the settings' place (a FIFO
// that would hold the start until a writer comes, a device that never ends, a file too large
// to be settings) is moved aside whole, like an unparsable file, and the store starts empty
// and saves a new file.
TEST(DefaultsStore, AnEntryThatIsNoSmallRegularFileIsKeptAsideUnread) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a link to a FIFO",
         [&dir](const QString& path) {
             const QString fifo = dir.file(QStringLiteral("fifo"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             ASSERT_TRUE(QFile::link(fifo, path));
         }},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"valid settings past the size bound",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"language": "en"})");
             const QByteArray spaces(1024 * 1024, ' ');
             while (file.size() <= DefaultsStore::maxFileBytes)
                 file.write(spaces);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QStringLiteral("settings-%1.json").arg(++n));
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        // 1: hung or ended abnormally; 2 and up: a check below failed.
        const int status = inChild(
            [&path, &before] {
                DefaultsStore store(path);
                if (store.keptAside().isEmpty() || store.unreadable() || store.contains(QStringLiteral("language")))
                    return 2;
                // The very entry moved, not its target.
                struct stat kept {};
                if (::lstat(QFile::encodeName(store.keptAside()).constData(), &kept) != 0 ||
                    kept.st_ino != before.st_ino)
                    return 3;
                store.setString(QStringLiteral("language"), QStringLiteral("es"));
                store.flush();
                if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
                    return 4;
                return DefaultsStore(path).string(QStringLiteral("language")) == QStringLiteral("es") ? 0 : 5;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(status, 0);
    }
}

namespace {

// The lines the store writes to the system log while it lives.
class LogLines {
public:
    LogLines() {
        SystemLog::useSink([this](const QString& line) { lines << line; });
    }
    ~LogLines() { SystemLog::useSink({}); }
    QStringList lines;
};

}  // namespace

// A write hands its save to the store's own thread: the value and the change signal are
// there at once, the file follows, and flush() waits for it.
TEST(DefaultsStore, AWriteReturnsWhileItsSaveIsStillUnderWay) {
    TempDir dir;
    // A file where the folder belongs: the save fails and logs why, from the thread doing
    // it. Held in the log, that save cannot end before the write has returned.
    writeFile(dir.file(QStringLiteral("config")), "");
    QSemaphore inSave;
    QSemaphore letGo;
    bool letGoInTime = false;
    SystemLog::useSink([&](const QString&) {
        inSave.release();
        letGoInTime = letGo.tryAcquire(1, 5000);
    });
    const struct RealLog {
        ~RealLog() { SystemLog::useSink({}); }
    } realLog;
    DefaultsStore store(dir.file(QStringLiteral("config/settings.json")));
    QSignalSpy failed(&store, &DefaultsStore::saveFailed);
    QSignalSpy changed(&store, &DefaultsStore::changed);

    store.setBool(QStringLiteral("welcomed"), true);
    EXPECT_TRUE(store.boolean(QStringLiteral("welcomed")));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(inSave.tryAcquire(1, 5000));
    EXPECT_EQ(failed.count(), 0);
    letGo.release();
    store.flush();
    EXPECT_TRUE(letGoInTime);
    EXPECT_EQ(failed.count(), 1);
}

// Writes that come while a save runs are saved together by a later one; flush() returns once
// the last of them is in the file.
TEST(DefaultsStore, FlushWaitsForTheLastOfManyLargeWrites) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    const QString large(10'000'000, QLatin1Char('x'));  // a "dictionary" of 10 MB
    DefaultsStore store(path);
    for (int i = 0; i < 10; ++i)
        store.setString(QStringLiteral("dictionary"), large + QString::number(i));
    store.setBool(QStringLiteral("welcomed"), true);
    EXPECT_EQ(store.string(QStringLiteral("dictionary")), large + QStringLiteral("9"));
    store.flush();
    const DefaultsStore again(path);
    EXPECT_EQ(again.string(QStringLiteral("dictionary")), large + QStringLiteral("9"));
    EXPECT_TRUE(again.boolean(QStringLiteral("welcomed")));
}

TEST(DefaultsStore, AFailedWriteLeavesTheFileOnDiskAndKeepsTheValuesForTheNextWrite) {
    struct Case {
        const char* name;
        bool readOnly;
        const char* systemError;
    } cases[] = {
        {"full file system", false, "No space left on device"},
        {"read-only folder", true, "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SmallFileSystem disk(dir.file(QStringLiteral("config")));
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a file system here";
        const QString path = dir.file(QStringLiteral("config/zuvo/settings.json"));
        DefaultsStore(path).setString(QStringLiteral("language"), QStringLiteral("en"));
        const QByteArray before = TestFiles::read(path);
        ASSERT_TRUE(before.contains("\"en\""));
        ASSERT_TRUE(c.readOnly ? disk.setReadOnly(true) : disk.fill());

        LogLines log;
        DefaultsStore store(path);
        QSignalSpy failed(&store, &DefaultsStore::saveFailed);
        QSignalSpy changed(&store, &DefaultsStore::changed);
        store.setBool(QStringLiteral("welcomed"), true);
        store.setString(QStringLiteral("model"), QStringLiteral("precisao"));
        store.flush();
        EXPECT_EQ(TestFiles::read(path), before);
        EXPECT_EQ(QDir(dir.file(QStringLiteral("config/zuvo"))).entryList(QDir::Files),
                  QStringList{QStringLiteral("settings.json")});
        EXPECT_TRUE(store.boolean(QStringLiteral("welcomed")));
        EXPECT_EQ(changed.count(), 2);
        // Told once for the run of failures; the log names the file and the system's error.
        EXPECT_EQ(failed.count(), 1);
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.first().startsWith(QStringLiteral("Zuvo: "))) << log.lines.first().toStdString();
        EXPECT_TRUE(log.lines.first().contains(path)) << log.lines.first().toStdString();
        EXPECT_TRUE(log.lines.first().contains(QLatin1String(c.systemError))) << log.lines.first().toStdString();

        // Once writing works again, the next change writes everything the store holds.
        if (c.readOnly)
            ASSERT_TRUE(disk.setReadOnly(false));
        else
            disk.empty();
        store.setString(QStringLiteral("output"), QStringLiteral("en"));
        store.flush();
        const DefaultsStore again(path);
        EXPECT_EQ(again.string(QStringLiteral("language")), QStringLiteral("en"));
        EXPECT_TRUE(again.boolean(QStringLiteral("welcomed")));
        EXPECT_EQ(again.string(QStringLiteral("model")), QStringLiteral("precisao"));
        EXPECT_EQ(again.string(QStringLiteral("output")), QStringLiteral("en"));

        // A new failure after a write that worked is a new run of failures.
        ASSERT_TRUE(c.readOnly ? disk.setReadOnly(true) : disk.fill());
        store.setString(QStringLiteral("output"), QStringLiteral("es"));
        store.flush();
        EXPECT_EQ(failed.count(), 2);
        EXPECT_EQ(DefaultsStore(path).string(QStringLiteral("output")), QStringLiteral("en"));
    }
}

namespace {

// Runs `check` in a child process without the right to override file permissions, which
// the tests (run as root) have; true when it returns true there.
bool withoutOverride(const std::function<bool()>& check) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(DefaultsStore, ASettingsFileThatCannotBeReadIsNeverReplacedDuringTheRun) {
    // Each case leaves `path` as something that exists but cannot be read, and says how to
    // check it afterwards.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        bool unprivileged;
    } cases[] = {
        {"a folder at its place", [](const QString& path) { QDir().mkpath(path); }, false},
        {"no read permission",
         [](const QString& path) {
             writeFile(path, R"({"language": "en"})");
             QFile::setPermissions(path, {});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        QFile::setPermissions(dir.path(),
                              QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther | QFile::WriteOther);
        const QString path = dir.file(QStringLiteral("settings.json"));
        c.make(path);
        const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QFileInfo info(path);
        const QDateTime modified = info.lastModified();

        const auto run = [&path] {
            LogLines log;
            DefaultsStore store(path);
            store.registerDefaults({{QStringLiteral("language"), QStringLiteral("pt")}});
            store.setBool(QStringLiteral("welcomed"), true);
            store.setString(QStringLiteral("language"), QStringLiteral("es"));
            return store.unreadable() && store.boolean(QStringLiteral("welcomed")) &&
                   store.string(QStringLiteral("language")) == QStringLiteral("es") && log.lines.size() == 1 &&
                   log.lines.first().startsWith(QStringLiteral("Zuvo: ")) && log.lines.first().contains(path);
        };
        EXPECT_TRUE(c.unprivileged ? withoutOverride(run) : run());
        // Nothing was renamed, replaced or added next to it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
        if (c.unprivileged) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            EXPECT_EQ(TestFiles::read(path), QByteArray(R"({"language": "en"})"));
        }
    }
}

TEST(DefaultsStore, AnUnparsableFileThatCannotBeMovedAsideIsLeftAlone) {
    TempDir dir;
    SmallFileSystem disk(dir.file(QStringLiteral("config")));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a file system here";
    const QString path = dir.file(QStringLiteral("config/settings.json"));
    writeFile(path, "{not json");
    ASSERT_TRUE(disk.setReadOnly(true));
    LogLines log;
    DefaultsStore store(path);
    EXPECT_TRUE(store.unreadable());
    ASSERT_TRUE(disk.setReadOnly(false));
    store.setBool(QStringLiteral("welcomed"), true);
    EXPECT_EQ(TestFiles::read(path), QByteArray("{not json"));
    EXPECT_EQ(log.lines.size(), 1);
}

// The settings folder is made at the first save. When the system refuses it, the log gives
// the system's reason, not that the folder is missing.
TEST(DefaultsStore, AConfigFolderThatCannotBeMadeLogsTheSystemsReason) {
    struct Case {
        const char* name;
        bool readOnly;  // else a parent folder this user may not write to
        const char* systemError;
    } cases[] = {
        {"read-only file system", true, "Read-only file system"},
        {"no write permission", false, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther);
        const QString config = dir.file(QStringLiteral("config"));
        SmallFileSystem disk(config);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a file system here";
        const QString path = config + QStringLiteral("/zuvo/settings.json");
        if (c.readOnly)
            ASSERT_TRUE(disk.setReadOnly(true));
        else
            ASSERT_TRUE(
                QFile::setPermissions(config, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const auto run = [&path, &c] {
            LogLines log;
            DefaultsStore store(path);
            store.setBool(QStringLiteral("welcomed"), true);
            store.flush();
            const bool told = log.lines.size() == 1 && log.lines.first().contains(path) &&
                              log.lines.first().contains(QLatin1String(c.systemError));
            if (!told)
                std::fprintf(stderr, "logged: %s\n", qPrintable(log.lines.join(QLatin1Char('\n'))));
            return told;
        };
        EXPECT_TRUE(c.readOnly ? run() : withoutOverride(run));
        EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral("/zuvo")));
    }
}
