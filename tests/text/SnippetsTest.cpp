#include "text/Settings.h"
#include "text/Snippets.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

TEST(SnippetsNormalize, FoldsCaseDiacriticsAndSeparators) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", ""},
        {" .,;!? ", ""},
        {"  Ol\xC3\xA1, Mundo!  ", "ola mundo"},
        {"A\xC3\x87\xC3\x83O", "acao"},
        {"e\xCC\x81 ", "e"},  // decomposed accent
        {"Stra\xC3\x9F"
         "e",
         "strasse"},
        {"\xC4\xB0stanbul", "istanbul"},
        {"e-mail", "e mail"},
        {"hello_world", "hello world"},
        {"3 \xC3\x97 4 = 12", "3 4 12"},
        {"x\xC2\xB2 \xD9\xA1\xD9\xA2", "x\xC2\xB2 \xD9\xA1\xD9\xA2"},  // other numbers and digits stay
        {"caf\xC3\xA9\xE2\x98\x95ok \xF0\x9F\x91\x8D", "cafe ok"},     // symbols and emoji separate
        {"\xED\x95\x9C\xEA\xB5\xAD", "\xED\x95\x9C\xEA\xB5\xAD"},      // Hangul stays composed
        {"\xC3\xB8l", "\xC3\xB8l"},                                    // no decomposition, no change
        {"a\tb\nc\xE2\x80\x83"
         "d",
         "a b c d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Snippets::normalize(s(c.input)), s(c.expected));
    }
}

TEST(SnippetsMatch, ComparesWholeNormalisedTranscripts) {
    DefaultsStore store;
    Settings::useStore(&store);
    store.setString(QStringLiteral("snippets"), s("Meu Endere\xC3\xA7o => Rua A, 10\\nS\xC3\xA3o Paulo\n"
                                                  "meu endereco => segundo\n"
                                                  "?! => nunca\n"
                                                  "bom-dia => BD\n"
                                                  "dia 12 => D12\n"
                                                  "barras => a\\\\nb\n"
                                                  "ok \xF0\x9F\x91\x8D => joia => sim\n"));
    struct Case {
        const char* transcript;
        const char* expected;  // nullptr: no snippet
    } cases[] = {
        {"meu endere\xC3\xA7o.", "Rua A, 10\nS\xC3\xA3o Paulo"},
        {"Meu endereco", "Rua A, 10\nS\xC3\xA3o Paulo"},  // the earlier of two equal triggers wins
        {"  MEU   ENDERE\xC3\x87O!! ", "Rua A, 10\nS\xC3\xA3o Paulo"},
        {"este \xC3\xA9 meu endere\xC3\xA7o", nullptr},
        {"meu", nullptr},
        {"", nullptr},
        {"...", nullptr},
        {"bom dia", "BD"},
        {"Bom-dia!", "BD"},
        {"bomdia", nullptr},
        {"dia 12", "D12"},
        {"dia 13", nullptr},
        {"barras", "a\\\nb"},
        {"OK!", "joia => sim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        const std::optional<QString> expansion = Snippets::match(s(c.transcript));
        if (c.expected == nullptr)
            EXPECT_EQ(expansion, std::nullopt);
        else
            EXPECT_EQ(expansion, s(c.expected));
    }
    Settings::useStore(nullptr);
}
