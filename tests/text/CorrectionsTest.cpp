#include "text/Cleaner.h"
#include "text/Corrections.h"
#include "text/Settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

using Pairs = std::vector<Settings::Pair>;

Settings::Pair p(const char* wrong, const char* right) {
    return {s(wrong), s(right)};
}

class CorrectionsLearn : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::useStore(&store_);
        QObject::connect(&store_, &DefaultsStore::changed, &store_, [this] { ++writes_; });
    }
    void TearDown() override { Settings::useStore(nullptr); }
    void setReplacements(const char* text) { store_.setString(QStringLiteral("replacements"), s(text)); }
    std::optional<QString> replacements() const { return store_.string(QStringLiteral("replacements")); }

    DefaultsStore store_;
    int writes_ = 0;
};

}  // namespace

TEST(CorrectionsDiff, PairsChangedWordsAtTheSamePositions) {
    struct Case {
        const char* dictated;
        const char* corrected;
        Pairs expected;
    } cases[] = {
        {"o gato preto", "o rato preto", {p("gato", "rato")}},
        {"", "", {}},
        {"igual", "igual", {}},
        {"o gato preto", "o gato", {}},
        {"o gato preto", "o rato preto bonito", {}},
        {"ol\xC3\xA1 mundo", "ol\xC3\xA1, mundo!", {}},
        {"e mail", "e-mail", {}},
        {"email ok", "e-mail ok", {p("email", "e-mail")}},
        {"gtm bom", "GTM bom", {p("gtm", "GTM")}},
        {"gato e gato", "rato e pato", {p("gato", "rato")}},
        {"gato e Gato", "rato e Pato", {p("gato", "rato")}},
        {"foi - bom", "foi \xE2\x80\x94 bom", {}},
        {"foi - bom", "foi x bom", {}},
        {"\xC2\xABol\xC3\xA1\xC2\xBB mundo", "\xC2\xABoi\xC2\xBB mundo", {p("ol\xC3\xA1", "oi")}},
        {"linha\numa", "linha\tduas", {p("uma", "duas")}},
        {"a\xC2\xA0"
         "b",
         "a c",
         {p("b", "c")}},
        {"a b c d e f g",
         "1 2 3 4 5 6 7",
         {p("a", "1"), p("b", "2"), p("c", "3"), p("d", "4"), p("e", "5"), p("f", "6")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dictated) + " | " + c.corrected);
        EXPECT_EQ(Corrections::diff(s(c.dictated), s(c.corrected)), c.expected);
    }
}

TEST_F(CorrectionsLearn, NoPairsWritesNothing) {
    setReplacements("  x => y  \n\n");
    writes_ = 0;
    Corrections::learn({});
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(replacements(), s("  x => y  \n\n"));
}

TEST_F(CorrectionsLearn, ReplacesLinesForTheSameWrongWordAndAppends) {
    struct Case {
        const char* before;  // nullptr: never written
        Pairs pairs;
        const char* after;
    } cases[] = {
        {nullptr, {p("a", "b"), p("c", "d")}, "a => b\nc => d"},
        {"\n  \t\n", {p("a", "b")}, "a => b"},
        {"GTM  =>  gtm\n foo  =>bar\n  \nGtm=>X=>Y\n gtm \nlead => Lead\n",
         {p("gtm", "GTM")},
         " foo  =>bar\nlead => Lead\ngtm => GTM"},
        {"x => y", {p("Gato", "rato"), p("gato", "pato")}, "x => y\ngato => pato"},
        {"\xC3\x89GUA => x\n\xC3\xA9gua2 => y",
         {p("\xC3\xA9gua", "cavalo")},
         "\xC3\xA9gua2 => y\n\xC3\xA9gua => cavalo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(absent)");
        store_.remove(QStringLiteral("replacements"));
        if (c.before)
            setReplacements(c.before);
        Corrections::learn(c.pairs);
        EXPECT_EQ(replacements(), s(c.after));
    }
}

TEST_F(CorrectionsLearn, LearntPairRewritesTheWordInAnyCase) {
    setReplacements("lead => Lead");
    Corrections::learn(Corrections::diff(s("o gtm caiu"), s("o GTM caiu")));
    EXPECT_EQ(Cleaner::applyReplacements(s("Gtm, gtm e lead")), s("GTM, GTM e Lead"));
}
