#include "text/Settings.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets a fresh memory-only store as the shared one.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<DefaultsStore>();
        Settings::useStore(store_.get());
    }
    void TearDown() override { Settings::useStore(nullptr); }
    DefaultsStore& d() { return *store_; }
    void set(const char* key, const QString& value) { d().setString(QString::fromLatin1(key), value); }

    std::unique_ptr<DefaultsStore> store_;
};

using Pairs = std::vector<Settings::Pair>;
QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

TEST_F(SettingsTest, LegacyComboPicksTheDictationShortcutDefaults) {
    struct Case {
        const char* combo;  // nullptr: nothing stored
        int key, mods;
        const char* label;
    } cases[] = {
        // Shift + Super + D unless Alt + D, which browsers and shells use, was chosen.
        {nullptr, 2, 768, "Shift + Super + D"},
        {"optSpace", 49, 2048, "Alt + Espaço"},
        {"ctrlOptD", 2, 6144, "Ctrl + Alt + D"},
        {"cmdShiftD", 2, 768, "Shift + Super + D"},
        {"optD", 2, 2048, "Alt + D"},
        {"bogus", 2, 768, "Shift + Super + D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo ? c.combo : "(absent)");
        SetUp();
        if (c.combo)
            set("combo", s(c.combo));
        Settings::registerDefaults();
        EXPECT_EQ(d().integer(QStringLiteral("mainKey")), c.key);
        EXPECT_EQ(d().integer(QStringLiteral("mainMods")), c.mods);
        EXPECT_EQ(d().string(QStringLiteral("mainLabel")), s(c.label));
        // Registered again in the same run, the defaults stay the same.
        Settings::registerDefaults();
        EXPECT_EQ(d().integer(QStringLiteral("mainMods")), c.mods);
    }
}

TEST_F(SettingsTest, AShortcutInTheSettingsFileOutlivesAChangeOfTheDefault) {
    // Alt + D recorded by the user (the default once): in the file, it stays theirs.
    const TempDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.json");
    {
        DefaultsStore before(path);
        before.setInteger(QStringLiteral("mainKey"), 2);
        before.setInteger(QStringLiteral("mainMods"), 2048);
        before.setString(QStringLiteral("mainLabel"), QStringLiteral("Alt + D"));
        before.flush();
    }
    DefaultsStore after(path);
    Settings::useStore(&after);
    Settings::registerDefaults();
    EXPECT_EQ(after.integer(QStringLiteral("mainMods")), 2048);
    EXPECT_EQ(after.string(QStringLiteral("mainLabel")), QStringLiteral("Alt + D"));
    // What the user never set follows the new defaults.
    EXPECT_EQ(after.integer(QStringLiteral("cmdMods")), 4352);
    Settings::useStore(store_.get());
}

TEST_F(SettingsTest, StoredShortcutWinsOverTheLegacyCombo) {
    set("combo", QStringLiteral("optSpace"));
    d().setInteger(QStringLiteral("mainKey"), 5);
    d().setInteger(QStringLiteral("mainMods"), 256);
    set("mainLabel", QStringLiteral("Super + G"));
    Settings::registerDefaults();
    EXPECT_EQ(d().integer(QStringLiteral("mainKey")), 5);
    EXPECT_EQ(d().integer(QStringLiteral("mainMods")), 256);
    EXPECT_EQ(d().string(QStringLiteral("mainLabel")), QStringLiteral("Super + G"));
}

TEST_F(SettingsTest, RegisteredDefaults) {
    Settings::registerDefaults();
    EXPECT_EQ(d().integer(QStringLiteral("cmdKey")), 2);
    EXPECT_EQ(d().integer(QStringLiteral("cmdMods")), 4352);  // Ctrl + Super
    EXPECT_EQ(d().string(QStringLiteral("cmdLabel")), QStringLiteral("Ctrl + Super + D"));
    EXPECT_FALSE(d().boolean(QStringLiteral("recordingShortcut")));
    EXPECT_TRUE(d().boolean(QStringLiteral("followCursor")));
    EXPECT_TRUE(d().boolean(QStringLiteral("sounds")));
    EXPECT_EQ(d().string(QStringLiteral("cleanup")), QStringLiteral("apple"));
    EXPECT_EQ(d().string(QStringLiteral("claudeModel")), QStringLiteral("claude-haiku-5-5"));
    EXPECT_EQ(d().string(QStringLiteral("output")), QStringLiteral("same"));
    EXPECT_EQ(d().string(QStringLiteral("replacements")), QString());
    // Not registered: absent until written.
    for (const char* key : {"posX", "posY", "history", "profiles", "welcomed", "lastTiming"})
        EXPECT_FALSE(d().contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(Settings::terms(),
              (QStringList{s("CAPI"), s("GTM"), s("GA4"), s("ROAS"), s("CAC"), s("CPA"), s("CTR"), s("Meta Ads"),
                           s("Google Ads"), s("server-side"), s("pixel"), s("lead"), s("funil")}));
    EXPECT_FALSE(d().string(QStringLiteral("dictionary"))->endsWith(QLatin1Char('\n')));
}

TEST_F(SettingsTest, TermsPutTheActiveClientFirstAndDropDictionaryRepeats) {
    d().setDictionary(QStringLiteral("profiles"), {{s("Acme"), s("GTM\n  Brand X\t\nGTM\n\n")}});
    set("dictionary", s("GTM\nlead\nlead\ngtm\ne\u0301"));
    set("activeProfile", s("Acme"));
    EXPECT_EQ(Settings::terms(), (QStringList{s("GTM"), s("Brand X"), s("GTM"), s("lead"), s("gtm"), s("e\u0301")}));
    // A new vocabulary for the same client shows at the next read.
    d().setDictionary(QStringLiteral("profiles"), {{s("Acme"), s("lead")}});
    EXPECT_EQ(Settings::terms(), (QStringList{s("lead"), s("GTM"), s("gtm"), s("e\u0301")}));
    d().setDictionary(QStringLiteral("profiles"), {{s("Acme"), s("GTM\n  Brand X\t\nGTM\n\n")}});

    // The precomposed form of a term already present is the same term.
    set("dictionary", s("e\u0301\n\u00e9"));
    EXPECT_EQ(Settings::terms(), (QStringList{s("GTM"), s("Brand X"), s("GTM"), s("e\u0301")}));

    set("activeProfile", s("Nobody"));
    EXPECT_EQ(Settings::terms(), (QStringList{s("e\u0301")}));

    // A dictionary of profiles with a non-text value reads as empty.
    d().set(QStringLiteral("profiles"), QJsonObject{{s("Acme"), 3}});
    set("activeProfile", s("Acme"));
    EXPECT_EQ(Settings::terms(), (QStringList{s("e\u0301")}));
}

TEST_F(SettingsTest, SnippetPairs) {
    set("snippets", s("  assinatura  => Abraço,\\nAna => fim\nsem seta\n => vazio\nvazio =>  \n\tend\t=>x"));
    EXPECT_EQ(Settings::snippetPairs(), (Pairs{{s("assinatura"), s("Abraço,\\nAna => fim")}, {s("end"), s("x")}}));
}

TEST_F(SettingsTest, ReplacementPairs) {
    set("replacements", s("cuber => Kubernetes\na => b => c\napagar =>\n=> nada\nsem\n  x  =>  y "));
    EXPECT_EQ(Settings::replacementPairs(),
              (Pairs{{s("cuber"), s("Kubernetes")}, {s("apagar"), QString()}, {s("x"), s("y")}}));
}

TEST_F(SettingsTest, ModeRule) {
    Settings::registerDefaults();
    EXPECT_EQ(Settings::modeRule(), QString());
    set("mode", s("cliente"));
    EXPECT_TRUE(Settings::modeRule().startsWith(s("O texto é uma resposta para um cliente")));
    set("mode", s("prompt"));
    EXPECT_TRUE(Settings::modeRule().endsWith(s("não formalize nem resuma.")));
    set("mode", s("conteudo"));
    EXPECT_TRUE(Settings::modeRule().contains(s("hashtags")));
    set("mode", s("custom"));
    set("customMode", s(" \n\t \u2028"));
    EXPECT_EQ(Settings::modeRule(), QString());
    set("customMode", s("\n  Seja breve.\n"));
    EXPECT_EQ(Settings::modeRule(), s("Seja breve."));
    set("mode", s("outro"));
    EXPECT_EQ(Settings::modeRule(), QString());
}

TEST_F(SettingsTest, ModelName) {
    struct Case {
        const char* model;
        const char* name;
        bool precise;
    } cases[] = {
        {nullptr, "openai_whisper-large-v3-v20240930_turbo_632MB", false},
        {"rapido", "openai_whisper-large-v3-v20240930_turbo_632MB", false},
        {"precisao", "openai_whisper-large-v3_947MB", true},
        {"outro", "openai_whisper-large-v3_947MB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model ? c.model : "(absent)");
        SetUp();
        if (c.model)
            set("model", s(c.model));
        EXPECT_EQ(Settings::modelName(), s(c.name));
        EXPECT_EQ(Settings::modelIsPrecise(), c.precise);
    }
}

TEST_F(SettingsTest, HistoryKeepsTheFirstFifty) {
    QStringList many;
    for (int i = 0; i < 51; ++i)
        many << QString::number(i);
    Settings::setHistory(many);
    const auto stored = d().stringList(QStringLiteral("history"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 50);
    EXPECT_EQ(stored->first(), s("0"));
    EXPECT_EQ(stored->last(), s("49"));
}
