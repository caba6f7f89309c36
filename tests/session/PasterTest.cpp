#include "session/Paster.h"

#include "support/FakeAccessibility.h"
#include "support/FakeKeySynth.h"
#include "support/FakePasteboard.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Chord = KeySynth::Chord;

namespace {

const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

class PasterTest : public ::testing::Test {
protected:
    PasterTest() { Paster::use({&board, &keys, &accessibility, &clock}); }
    ~PasterTest() override { Paster::use({}); }

    void paste(const QString& text) { QCoro::waitFor(Paster::paste(text)); }
    std::optional<QString> text() const { return board.text(); }

    FakePasteboard board;
    FakeKeySynth keys;
    FakeAccessibility accessibility{true};
    VirtualScheduler clock;
};

TEST_F(PasterTest, PreviousClipboardComesBackOnceTheTargetHasReadTheText) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> fetchAt;  // when the target reads; absent: never
        std::chrono::milliseconds stillPastedAt;
        std::chrono::milliseconds restoredBy;
    };
    const Case cases[] = {
        {"read at once", 0ms, 590ms, 650ms},
        {"read late", 1200ms, 1190ms, 1250ms},
        {"never read", std::nullopt, 1950ms, 2050ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.setText(QStringLiteral("antes"));
        keys.onPost = [&](Chord) {
            if (c.fetchAt == 0ms) {
                EXPECT_EQ(board.fetch(), QStringLiteral("ditado"));
            }
        };
        const auto start = clock.now();
        paste(QStringLiteral("ditado"));
        EXPECT_EQ(text(), QStringLiteral("ditado"));
        if (c.fetchAt && *c.fetchAt > 0ms) {
            clock.advance(*c.fetchAt);
            EXPECT_EQ(board.fetch(), QStringLiteral("ditado"));
        }
        clock.advance(c.stillPastedAt - (clock.now() - start));
        EXPECT_EQ(text(), QStringLiteral("ditado"));
        clock.advance(c.restoredBy - (clock.now() - start));
        EXPECT_EQ(text(), QStringLiteral("antes"));
        clock.advance(5s);
    }
    EXPECT_EQ(keys.posted, (std::vector<Chord>{Chord::paste, Chord::paste, Chord::paste}));
}

TEST_F(PasterTest, EveryFormatOfThePreviousClipboardComesBack) {
    auto both = std::make_unique<QMimeData>();
    both->setText(QStringLiteral("legenda"));
    both->setData(QStringLiteral("image/png"), png);
    board.setContents(std::move(both));
    keys.onPost = [&](Chord) { board.fetch(); };
    paste(QStringLiteral("ditado"));
    clock.advance(1s);
    ASSERT_NE(board.data(), nullptr);
    EXPECT_EQ(text(), QStringLiteral("legenda"));
    EXPECT_EQ(board.data()->data(QStringLiteral("image/png")), png);

    // A clipboard holding only an image comes back too.
    board.setData(QStringLiteral("image/png"), png);
    paste(QStringLiteral("outro"));
    board.fetch();
    clock.advance(1s);
    EXPECT_FALSE(text());
    EXPECT_EQ(board.data()->data(QStringLiteral("image/png")), png);
}

TEST_F(PasterTest, AnEmptyClipboardKeepsTheDictatedText) {
    keys.onPost = [&](Chord) { board.fetch(); };
    paste(QStringLiteral("ditado"));
    clock.advance(5s);
    EXPECT_EQ(text(), QStringLiteral("ditado"));
    EXPECT_EQ(keys.posted.size(), 1U);
}

TEST_F(PasterTest, WithoutTrustNothingIsTypedAndTheTextStays) {
    board.setText(QStringLiteral("antes"));
    accessibility.trusted = false;
    paste(QStringLiteral("ditado"));
    clock.advance(5s);
    EXPECT_TRUE(keys.posted.empty());
    EXPECT_EQ(text(), QStringLiteral("ditado"));
}

TEST_F(PasterTest, ACopyMadeMeanwhileIsNotOverwritten) {
    board.setText(QStringLiteral("antes"));
    paste(QStringLiteral("ditado"));
    board.fetch();
    clock.advance(300ms);
    board.setText(QStringLiteral("copiado pelo usuário"));
    clock.advance(5s);
    EXPECT_EQ(text(), QStringLiteral("copiado pelo usuário"));
}

TEST_F(PasterTest, TwoQuickPastesStillEndWithTheUsersSelections) {
    board.setText(QStringLiteral("antes"));
    board.primary().setText(QStringLiteral("selecionado"));
    keys.onPost = [&](Chord) {
        board.fetch();
        board.primary().fetch();
    };
    keys.terminal = true;
    paste(QStringLiteral("primeiro"));
    clock.advance(300ms);
    keys.terminal = false;  // the second goes to an editor, which leaves the primary selection alone
    paste(QStringLiteral("segundo"));
    clock.advance(400ms);  // the first paste's time has passed: the second one's has not
    EXPECT_EQ(text(), QStringLiteral("segundo"));
    EXPECT_EQ(board.primary().text(), QStringLiteral("primeiro"));
    clock.advance(300ms);
    EXPECT_EQ(text(), QStringLiteral("antes"));
    EXPECT_EQ(board.primary().text(), QStringLiteral("selecionado"));
}

TEST_F(PasterTest, TerminalsBorrowThePrimarySelectionAndGiveItBack) {
    FakePasteboard& primary = board.primary();
    struct Case {
        const char* name;
        bool selectedBefore;                       // the user's selection: a text with an image
        std::optional<QString> selectedMeanwhile;  // selected after the terminal read
        std::optional<QString> expected;           // the selection's text in the end
    };
    const Case cases[] = {
        {"given back", true, std::nullopt, QStringLiteral("selecionado antes")},
        {"user selected meanwhile", true, QStringLiteral("nova seleção"), QStringLiteral("nova seleção")},
        {"nothing selected before", false, std::nullopt, QStringLiteral("ditado")},
    };
    keys.terminal = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.setText(QStringLiteral("antes"));
        primary.setContents(nullptr);
        if (c.selectedBefore) {
            auto both = std::make_unique<QMimeData>();
            both->setText(QStringLiteral("selecionado antes"));
            both->setData(QStringLiteral("image/png"), png);
            primary.setContents(std::move(both));
        }
        paste(QStringLiteral("ditado"));
        EXPECT_EQ(primary.text(), QStringLiteral("ditado"));
        clock.advance(1s);
        EXPECT_EQ(text(), QStringLiteral("ditado")) << "restored before the terminal read";
        EXPECT_EQ(primary.fetch(), QStringLiteral("ditado"));  // Shift+Insert reads PRIMARY
        if (c.selectedMeanwhile)
            primary.setText(*c.selectedMeanwhile);
        clock.advance(100ms);
        EXPECT_EQ(text(), QStringLiteral("antes"));
        EXPECT_EQ(primary.text(), c.expected);
        if (c.selectedBefore && !c.selectedMeanwhile) {
            ASSERT_NE(primary.data(), nullptr);
            EXPECT_EQ(primary.data()->data(QStringLiteral("image/png")), png);
        }
        clock.advance(5s);
    }

    // An editor pastes the clipboard: the primary selection is not touched.
    keys.terminal = false;
    primary.setText(QStringLiteral("do usuário"));
    const int count = primary.changeCount();
    paste(QStringLiteral("editor"));
    board.fetch();
    clock.advance(5s);
    EXPECT_EQ(primary.text(), QStringLiteral("do usuário"));
    EXPECT_EQ(primary.changeCount(), count);
}

TEST_F(PasterTest, CopySelectionReadsWhatTheTargetCopied) {
    struct Case {
        const char* name;
        bool trusted;
        std::function<void()> target;  // what the focused program does on Ctrl+C
        std::optional<QString> expected;
        std::size_t keysSent;
    };
    const Case cases[] = {
        {"selection", true, [&] { board.setText(QStringLiteral("selecionado")); }, QStringLiteral("selecionado"), 1},
        {"nothing selected", true, [] {}, std::nullopt, 1},
        {"image selected", true, [&] { board.setData(QStringLiteral("image/png"), png); }, std::nullopt, 1},
        {"not trusted", false, [&] { board.setText(QStringLiteral("selecionado")); }, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.setText(QStringLiteral("velho"));
        keys.posted.clear();
        accessibility.trusted = c.trusted;
        keys.onPost = [&](Chord chord) {
            EXPECT_EQ(chord, Chord::copy);
            c.target();
        };
        auto task = Paster::copySelection();
        if (c.trusted) {
            clock.advance(299ms);
            EXPECT_TRUE(keys.posted.empty());
            clock.advance(300ms);
            EXPECT_FALSE(task.isReady());
            clock.advance(1ms);
        }
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(QCoro::waitFor(task), c.expected);
        EXPECT_EQ(keys.posted.size(), c.keysSent);
    }
    EXPECT_EQ(text(), QStringLiteral("velho"));  // left as it was by the last (untrusted) case
}

}  // namespace
