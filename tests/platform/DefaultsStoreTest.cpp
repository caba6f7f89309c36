/*
 * Tests a key-value settings store that can be backed by a JSON file. Values written through the
 * typed setters come back after the store is re-created on the same path. The typed getters fall
 * back to false, zero or an empty optional when an entry is missing or has the wrong type.
 * Registered defaults sit beneath stored values and are never saved. Each write or removal raises
 * `changed`, and a file that is not a JSON object is kept aside under its own name while the store
 * starts empty.
 */
#include "platform/DefaultsStore.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE in a void helper returns only from the helper. If the open fails, the failure is
// recorded but the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An unopenable or missing file reads as an empty array, so a caller's `contains` checks then see
// nothing rather than failing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(DefaultsStore, EveryValueTypeSurvivesARestart) {
    TempDir dir;
    // The path runs through a subfolder, so saving has to reach a file one level below the
    // temporary directory.
    const QString path = dir.file(QStringLiteral("sub/settings.json"));
    {
        // The inner scope destroys this store before `again` opens the same path, so the checks
        // below see only what reached the file.
        DefaultsStore store(path);
        // Non-ASCII letters and an embedded newline check that encoding and escaping survive the
        // round trip.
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

// This store is built without a path, so everything here happens in memory.
TEST(DefaultsStore, MissingAndMistypedValuesReadAsTheirFallbacks) {
    DefaultsStore store;
    // Raw JSON through `set` bypasses the typed setters, planting a number, a list mixing a string
    // with a number, and an object with one non-string value.
    store.set(QStringLiteral("number"), 3);
    store.set(QStringLiteral("mixedList"), QJsonArray{QStringLiteral("a"), 1});
    store.set(QStringLiteral("mixedDict"), QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), 2}});
    store.setString(QStringLiteral("text"), QStringLiteral("x"));

    struct Case {
        const char* key;
    };
    // For a missing key, a string and a mixed list alike, the bool, integer, real and dictionary
    // getters give their fallbacks instead of converting.
    for (const char* key : {"absent", "text", "mixedList"}) {
        SCOPED_TRACE(key);
        const QString k = QString::fromLatin1(key);
        EXPECT_FALSE(store.boolean(k));
        EXPECT_EQ(store.integer(k), 0);
        EXPECT_EQ(store.real(k), 0.0);
        EXPECT_FALSE(store.dictionary(k).has_value());
    }
    // The string and list getters report a mismatch as an empty optional. A list or object with
    // one non-string element is refused whole, not filtered.
    EXPECT_FALSE(store.string(QStringLiteral("absent")).has_value());
    EXPECT_FALSE(store.string(QStringLiteral("number")).has_value());
    EXPECT_FALSE(store.stringList(QStringLiteral("mixedList")).has_value());
    EXPECT_FALSE(store.stringList(QStringLiteral("text")).has_value());
    EXPECT_FALSE(store.dictionary(QStringLiteral("mixedDict")).has_value());
}

TEST(DefaultsStore, StoredValuesHideRegisteredOnesAndRegistrationIsNeverWritten) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    {
        DefaultsStore store(path);
        // Registered defaults answer reads only while no stored value exists for that key.
        store.registerDefaults({{QStringLiteral("language"), QStringLiteral("pt")}, {QStringLiteral("sounds"), true}});
        EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("pt"));
        store.setString(QStringLiteral("language"), QStringLiteral("en"));
        EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("en"));
        // Removing the stored value makes the registered "pt" visible again.
        store.remove(QStringLiteral("language"));
        EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("pt"));
        // A stored key of its own gives the saved file real content, so the checks below show the
        // registered and removed keys were left out rather than the file being empty.
        store.setBool(QStringLiteral("other"), true);
    }
    const QByteArray saved = readFile(path);
    EXPECT_FALSE(saved.contains("sounds"));
    EXPECT_FALSE(saved.contains("language"));
    DefaultsStore again(path);
    // A fresh store that registers nothing does not see "sounds", so registration lived only in
    // the first instance.
    EXPECT_FALSE(again.contains(QStringLiteral("sounds")));
}

TEST(DefaultsStore, EveryWriteRaisesTheChangeSignal) {
    DefaultsStore store;
    QSignalSpy spy(&store, &DefaultsStore::changed);
    store.setString(QStringLiteral("a"), QStringLiteral("1"));
    // Writing the same value again still counts as a write; the spy expects no deduplication.
    store.setString(QStringLiteral("a"), QStringLiteral("1"));
    store.remove(QStringLiteral("a"));
    // Two sets plus one removal make three emissions.
    ASSERT_EQ(spy.count(), 3);
    // The first emission's first argument is the key that changed.
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
}

TEST(DefaultsStore, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    // One case is not JSON at all; the other is valid JSON whose top level is an array instead of
    // an object.
    for (const QByteArray& broken : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
        writeFile(path, broken);
        DefaultsStore store(path);
        EXPECT_FALSE(store.contains(QStringLiteral("history")));
        store.setBool(QStringLiteral("welcomed"), true);
        // The writing store is still alive, so the temporary reader proves the value reached disk
        // at once, not only on destruction.
        EXPECT_TRUE(DefaultsStore(path).boolean(QStringLiteral("welcomed")));
    }
    // Both broken files are still there, under distinct names.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
    // Two set-aside files means the second broken file did not overwrite the first.
    ASSERT_EQ(aside.size(), 2);
    QStringList contents;
    for (const QString& name : aside)
        contents << QString::fromUtf8(readFile(dir.file(name)));
    EXPECT_TRUE(contents.contains(QStringLiteral("{not json")));
    EXPECT_TRUE(contents.contains(QStringLiteral("[1, 2]")));
}
