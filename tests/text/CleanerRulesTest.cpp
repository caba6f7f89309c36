#include "text/Cleaner.h"
#include "text/Settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct Case {
    const char* input;
    const char* expected;
};

void expectAll(QString (*function)(const QString&), std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(function(s(c.input)), s(c.expected));
    }
}

}  // namespace

TEST(CleanerRules, RemovesHesitations) {
    expectAll(Cleaner::rules, {
                                  {"", ""},
                                  {" \t\n\u2028 ", ""},
                                  {"ele \xC3\xA9 bom", "Ele \xC3\xA9 bom"},  // the verb "é" stays
                                  {"eee, vamos embora", "Vamos embora"},
                                  {"\xC3\x89\xC3\xA9. certo", "Certo"},
                                  {"bom eE. certo", "Bom certo"},
                                  {"eee", ""},
                                  {"hum, ent\xC3\xA3o vamos", "Ent\xC3\xA3o vamos"},
                                  {"HMM ok", "Ok"},
                                  {"ahn... sim", ".. sim"},  // one full stop goes with the word, the rest stays
                                  {"o humano hum pensa", "O humano pensa"},
                                  {"h\xC3\xA3h\xC3\xA3 e hummm", "H\xC3\xA3h\xC3\xA3 e hummm"},
                                  {"H\xC3\x83, certo", "Certo"},
                                  {"eles ee", "Eles"},
                                  {"hum,, sim", ", sim"},
                              });
}

TEST(CleanerRules, CollapsesWordsRepeatedOneSpaceApart) {
    expectAll(Cleaner::rules, {
                                  {"o o o gato", "O gato"},
                                  {"Muito muito MUITO bom", "Muito bom"},
                                  {"\xC3\x89GUA \xC3\xA9gua fria", "\xC3\x89GUA fria"},
                                  {"o  o gato", "O o gato"},
                                  {"o, o gato", "O, o gato"},
                                  {"o hum o gato", "O o gato"},
                                  {"casa casamento", "Casa casamento"},
                                  {"casa\tcasa", "Casa\tcasa"},
                                  {"p\xC3\xA3o e e manteiga", "P\xC3\xA3o e manteiga"},
                                  {"12 12 anos", "12 anos"},
                              });
}

TEST(CleanerRules, TidiesSpacesAndKeepsTabsAndLineBreaks) {
    expectAll(Cleaner::rules, {
                                  {"ol\xC3\xA1 , tudo bem ?", "Ol\xC3\xA1, tudo bem?"},
                                  {"a ; b : c ! d .", "A; b: c! d."},
                                  {"um   dois", "Um dois"},
                                  {"um\t\tdois\n\ntr\xC3\xAAs", "Um\t\tdois\n\ntr\xC3\xAAs"},
                                  {"\n\t  fim  \r\n", "Fim"},
                                  {"a\xC2\xA0\xC2\xA0"
                                   "b",
                                   "A\xC2\xA0\xC2\xA0"
                                   "b"},  // only U+0020 runs collapse
                              });
}

TEST(CleanerRules, CapitalisesOnlyTheFirstCharacter) {
    expectAll(Cleaner::rules, {
                                  {"\xC3\xA1GUA", "\xC3\x81GUA"},
                                  {"mIXed", "MIXed"},
                                  {"\xC3\x9F"
                                   "e",
                                   "SSe"},  // full mapping: one letter becomes two
                                  {"\xC5\x89"
                                   "a",
                                   "\xCA\xBCNa"},  // ŉ -> ʼN
                                  {"\xC7\x86"
                                   "a",
                                   "\xC7\x84"
                                   "a"},                           // upper case, not title case
                                  {"e\xCC\x81le", "E\xCC\x81le"},  // decomposed é: the mark stays with its letter
                                  {"3 gatos", "3 gatos"},
                                  {"\xC2\xBFqu\xC3\xA9?", "\xC2\xBFqu\xC3\xA9?"},
                              });
}

class CleanerReplacements : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<DefaultsStore>();
        Settings::useStore(store_.get());
    }
    void TearDown() override { Settings::useStore(nullptr); }
    void pairs(const char* text) { store_->setString(QStringLiteral("replacements"), s(text)); }

    std::unique_ptr<DefaultsStore> store_;
};

TEST_F(CleanerReplacements, NoPairsLeavesTheTextAlone) {
    EXPECT_EQ(Cleaner::applyReplacements(s("  qualquer  coisa. ")), s("  qualquer  coisa. "));
    pairs("sem seta\n=> nada");
    EXPECT_EQ(Cleaner::applyReplacements(s("sem seta nada")), s("sem seta nada"));
}

TEST_F(CleanerReplacements, RewritesWholeWordsInAnyCase) {
    struct PairCase {
        const char* pairs;
        const char* input;
        const char* expected;
    } cases[] = {
        {"gtm => GTM", "o gtm, o Gtm e os gtms", "o GTM, o GTM e os gtms"},
        {"x => y\ny => z", "x y", "z z"},
        {"y => z\nx => y", "x y", "y z"},
        {"n\xC3\xA9 =>", "isso n\xC3\xA9 certo", "isso  certo"},
        {"\xC3\xA9gua => cavalo", "\xC3\x89GUA", "cavalo"},
        {"meta ads => Meta Ads", "no meta ads hoje", "no Meta Ads hoje"},
        {"a.b => X", "a.b axb", "X axb"},
        {"preco => R$1 \\0 $", "o preco", "o R$1 \\0 $"},
        {"\xC3\xA9 => E", "e\xCC\x81", "e\xCC\x81"},  // a decomposed letter is another text
        {"a\\Eb => ok", "a\\Eb a\\E", "ok a\\E"},
        {"stra\xC3\x9F"
         "e => rua",
         "STRASSE, Stra\xC3\x9F"
         "e, strasse",
         "rua, rua, rua"},  // full case folding
        {"\xC3\x89GUA => cavalo\n\xC3\xA9gua => x", "\xC3\xA9gua", "cavalo"},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.pairs);
        pairs(c.pairs);
        EXPECT_EQ(Cleaner::applyReplacements(s(c.input)), s(c.expected));
    }
}

// A whole word is one with no letter, digit or underscore right before or after it, so a
// wrong side that begins or ends with a symbol matches wherever it stands on its own.
TEST_F(CleanerReplacements, WordsWithSymbolEdgesMatchWhereNoWordCharacterTouchesThem) {
    struct PairCase {
        const char* pairs;
        const char* input;
        const char* expected;
    } cases[] = {
        {"c++ => C++", "c++ e c++. (c++) c++x xc++ c++_ 1c++", "C++ e C++. (C++) c++x xc++ c++_ 1c++"},
        {".net => .NET", ".net, asp.net e .NET", ".NET, asp.net e .NET"},
        {"(x) => y", "a(x)b (x) [(x)]", "a(x)b y [y]"},
        {"-ish => X", "bom-ish -ish", "bom-ish X"},
        {"\xF0\x9F\x99\x82 => :)", "oi \xF0\x9F\x99\x82! a\xF0\x9F\x99\x82", "oi :)! a\xF0\x9F\x99\x82"},
        {":) => \xF0\x9F\x99\x82", "ok :) :)x", "ok \xF0\x9F\x99\x82 :)x"},
        {"#time => equipe", "#time, #timeline", "equipe, #timeline"},
        {"a+b => soma", "a+b xa+b a+bb", "soma xa+b a+bb"},
        // Letter edges behave as before: accents, marks, digits and underscores are word characters.
        {"gtm => GTM", "pre-gtm gtm_x gtm2 \xC3\xA9gtm gtm\xCC\x81", "pre-GTM gtm_x gtm2 \xC3\xA9gtm gtm\xCC\x81"},
        {"cafe => X", "cafe\xCC\x81 cafe", "cafe\xCC\x81 X"},
        // Regular-expression characters stay literal on both sides.
        {".* => $0\\1", "a.* .* xx", "a.* $0\\1 xx"},
        {"[a] => b", "[a] a", "b a"},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.pairs);
        pairs(c.pairs);
        EXPECT_EQ(Cleaner::applyReplacements(s(c.input)), s(c.expected));
    }
}

// A long list is looked up by the pieces of the text rather than tried pair by pair; the
// result is the same: every pair in list order, each on the output of the one before.
TEST_F(CleanerReplacements, ALongListActsAsPairsInOrder) {
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("w%1 => w%2").arg(i).arg(i + 1);  // a chain: w0 ends as w300
    lines << QStringLiteral("fim => come\u00e7o") << QStringLiteral("come\u00e7o => fim");
    lines << QStringLiteral("stra\u00dfe => rua") << QStringLiteral("c++ => C++") << QStringLiteral("RUA => Rua");
    lines.insert(0, QStringLiteral("w150 => pulo"));  // earlier than the pair that makes w150
    store_->setString(QStringLiteral("replacements"), lines.join(QLatin1Char('\n')));
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"w0", "w300"},
        {"W7 e w299.", "w300 e w300."},
        {"w150", "pulo"},  // the first pair takes it before the chain can
        {"pulo w1500 xw0", "pulo w1500 xw0"},
        {"fim", "fim"},
        {"STRASSE c++", "Rua C++"},
        {"nada aqui", "nada aqui"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Cleaner::applyReplacements(s(c.input)), s(c.expected));
    }
}

TEST(CleanerStripWrapping, RemovesLabelsAndOnePairOfQuotes) {
    expectAll(Cleaner::stripWrapping,
              {
                  {"", ""},
                  {"  Transcri\xC3\xA7\xC3\xA3o: Texto: ol\xC3\xA1 \n", "ol\xC3\xA1"},
                  {"Texto: Transcri\xC3\xA7\xC3\xA3o: ol\xC3\xA1", "Transcri\xC3\xA7\xC3\xA3o: ol\xC3\xA1"},
                  {"Texto limpo:\n\"ol\xC3\xA1\"", "ol\xC3\xA1"},
                  {"Texto:ol\xC3\xA1", "ol\xC3\xA1"},
                  {"texto: ol\xC3\xA1", "texto: ol\xC3\xA1"},
                  {"Texto:\xCC\x81 ol\xC3\xA1", "ol\xC3\xA1"},  // a mark on the colon leaves with it
                  {"\"\"", ""},
                  {"\"", "\""},
                  {"\"ol\xC3\xA1", "\"ol\xC3\xA1"},
                  {"ol\xC3\xA1\"", "ol\xC3\xA1\""},
                  {"\"\"ol\xC3\xA1\"\"", "\"ol\xC3\xA1\""},
                  {"\" ol\xC3\xA1 \"", " ol\xC3\xA1 "},
                  {"\xE2\x80\x9C"
                   "ol\xC3\xA1\xE2\x80\x9D",
                   "\xE2\x80\x9C"
                   "ol\xC3\xA1\xE2\x80\x9D"},
                  {"\"ol\xC3\xA1\"\xCC\x81", "\"ol\xC3\xA1\"\xCC\x81"},  // the last character is not a quote
              });
}
