/*
 * Tests for Paster, run against a fake clipboard, key synthesizer, accessibility check and a
 * virtual scheduler that the fixture installs through Paster::use. Time passes only when a test
 * advances or drains the scheduler, so every timing claim is checked exactly rather than by
 * waiting. A test starts a paste or copy as a QCoro task, and the onPost hook plays the focused
 * program reacting to the keys, usually by reading the clipboard. The test then steps virtual time
 * and checks what the clipboard and primary selection hold and what Delivery reports.
 */
#include "session/Paster.h"

#include "support/FakeAccessibility.h"
#include "support/FakeKeySynth.h"
#include "support/FakePasteboard.h"
#include "support/VirtualScheduler.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Chord = KeySynth::Chord;
using Landing = Paster::Landing;
using Target = KeySynth::Target;

namespace {

// A fixed image payload. Tests put it next to text so they can check that formats other than text
// come back byte for byte.
const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

// The image makes a give-back that restored only the text fail the later image/png comparisons.
std::unique_ptr<QMimeData> textWithImage(const QString& text) {
    auto both = std::make_unique<QMimeData>();
    both->setText(text);
    both->setData(QStringLiteral("image/png"), png);
    return both;
}

class PasterTest : public ::testing::Test {
protected:
    // Every test shares these fakes through Paster's static wiring. The destructor clears it so
    // Paster keeps no pointers to members destroyed with the fixture.
    PasterTest() { Paster::use({&board, &keys, &accessibility, &clock}); }
    ~PasterTest() override { Paster::use({}); }

    // Pastes, letting virtual time run only as long as the paste waits for the target.
    Paster::Delivery paste(const QString& text) {
        // drain stops as soon as the task is ready, so any give-back timer still pending stays
        // pending for the test to observe.
        QCoro::Task<Paster::Delivery> task = Paster::paste(text);
        clock.drain([&] { return task.isReady(); });
        // Reports a paste that drain could not bring to completion before the result is read.
        EXPECT_TRUE(task.isReady());
        return QCoro::waitFor(task);
    }
    std::optional<QString> text() const { return board.text(); }
    // The target reads the clipboard when the paste keys reach it.
    void targetReadsAtOnce() {
        keys.onPost = [&](Chord) { board.fetch(); };
    }

    FakePasteboard board;
    FakeKeySynth keys;
    FakeAccessibility accessibility{true};
    VirtualScheduler clock;
};

TEST_F(PasterTest, ABusyTargetIsOnlyEverOfferedTheDictation) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> readAt;  // when the target reads; absent: never
        Landing landing;
    };
    // Reads at 0 s and 1 s confirm the paste, while reads at 2.5 s or later leave it unconfirmed.
    // So the confirmation window ends somewhere between 1 s and 2.5 s.
    const Case cases[] = {
        {"read at once", 0ms, Landing::pasted},
        {"read after 1 s", 1000ms, Landing::pasted},
        {"read after 2.5 s", 2500ms, Landing::unconfirmed},
        {"read after 5 s", 5000ms, Landing::unconfirmed},
        {"never read", std::nullopt, Landing::unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's prior contents: a text plus an image, which must both return after the read.
        board.setContents(textWithImage(QStringLiteral("SENHA-SECRETA-123")));
        const auto start = clock.now();
        keys.onPost = [&](Chord) {
            // A read at once happens inside the key post itself. Later reads are made by hand
            // after the loop below.
            if (c.readAt == 0ms) {
                EXPECT_EQ(board.fetch(), QStringLiteral("ditado"));
            }
        };
        QCoro::Task<Paster::Delivery> task = Paster::paste(QStringLiteral("ditado"));
        // Until the target has read, whenever that is, the clipboard offers the dictation.
        const auto until = c.readAt ? *c.readAt : 60s;
        while (clock.now() - start < until) {
            EXPECT_EQ(text(), QStringLiteral("ditado")) << "after " << (clock.now() - start) / 1ms << " ms";
            clock.advance(100ms);
        }
        if (c.readAt && *c.readAt > 0ms) {
            EXPECT_EQ(board.fetch(), QStringLiteral("ditado"));
        }
        // The task is checked 20 ms after the read, or after the watch period when there is no
        // read.
        clock.advance(20ms);
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(QCoro::waitFor(task).landing, c.landing);
        // Unread, the dictation is still there after 60 s: nothing is given back without a read.
        if (!c.readAt) {
            EXPECT_EQ(text(), QStringLiteral("ditado"));
            continue;
        }
        // Read at 0 ms, the clipboard still holds the dictation at 590 ms and is given back by 610
        // ms. For the 1 s and 2.5 s reads it is given back within 20 ms of the read.
        if (*c.readAt == 0ms) {
            clock.advance(570ms);
            EXPECT_EQ(text(), QStringLiteral("ditado"));
            clock.advance(20ms);
        }
        // Given back once read, and not before 0.6 s.
        EXPECT_EQ(text(), QStringLiteral("SENHA-SECRETA-123"));
        ASSERT_NE(board.data(), nullptr);
        EXPECT_EQ(board.data()->data(QStringLiteral("image/png")), png);
        // Lets any leftover timer of this case run out before the next case sets the clipboard.
        clock.advance(5s);
    }
}

TEST_F(PasterTest, WhatTheUserDoesMeanwhileWins) {
    struct Case {
        const char* name;
        bool read;                        // the target reads the dictation before the user acts
        std::function<void()> user;       // what the user does 300 ms after the paste
        std::function<void()> before;     // the clipboard before the paste
        std::optional<QString> expected;  // the clipboard's text in the end
        bool owned;                       // whether the clipboard has an owner in the end
    };
    // An empty owner at the end (last field false) means the clipboard had no owner, as before the
    // paste. A copy by the user at 300 ms survives whether the target read early or only late.
    const Case cases[] = {
        {"copies while the target reads late", false, [&] { board.setText(QStringLiteral("copiado")); },
         [&] { board.setText(QStringLiteral("antes")); }, QStringLiteral("copiado"), true},
        {"copies after the read", true, [&] { board.setText(QStringLiteral("copiado")); },
         [&] { board.setText(QStringLiteral("antes")); }, QStringLiteral("copiado"), true},
        {"nothing, and the clipboard had no owner", true, [] {}, [&] { board.setContents(nullptr); }, std::nullopt,
         false},
        {"copies, and the clipboard had no owner", false, [&] { board.setText(QStringLiteral("copiado")); },
         [&] { board.setContents(nullptr); }, QStringLiteral("copiado"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        keys.onPost = [&](Chord) {
            if (c.read)
                board.fetch();
        };
        QCoro::Task<Paster::Delivery> task = Paster::paste(QStringLiteral("ditado"));
        // The user acts 300 ms into the paste, while its timing is still running.
        clock.advance(300ms);
        c.user();
        clock.advance(3s);
        board.fetch();  // a late read by the target gives back nothing over the user's copy
        clock.advance(5s);
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(text(), c.expected);
        // A non-null data() stands for the clipboard having an owner.
        EXPECT_EQ(board.data() != nullptr, c.owned);
    }
}

TEST_F(PasterTest, OnlyDictatedCharactersArePastedAndNoLineReachesATerminalAsEnter) {
    struct Case {
        const char* name;
        Target target;
        QString text;
        QString pasted;
    };
    // In an editor, ESC, BEL, BS, NUL, DEL and the C1 controls are dropped, U+0085, CRLF and a
    // lone CR become LF, and tabs stay. In a terminal, line breaks, U+2028 and tabs become single
    // spaces and the ends are trimmed. Either way, no newline reaches the shell and no
    // bracketed-paste end marker survives intact.
    const Case cases[] = {
        {"escape sequences, bell, NUL, backspace into an editor", Target::editor,
         QStringLiteral("\033[31mvermelho\a\b") + QChar(0) + QStringLiteral("fim\033]0;TITULO\a."),
         QStringLiteral("[31mvermelhofim]0;TITULO.")},
        {"DEL and C1 controls into an editor", Target::editor, QStringLiteral("a\u007fb\u0085c\u009b201~d\u0090e"),
         QStringLiteral("ab\nc201~de")},
        {"lines and tabs are kept in an editor", Target::editor, QStringLiteral("Olá,\r\nmundo\r\tção ✓ 👍\n"),
         QStringLiteral("Olá,\nmundo\n\tção ✓ 👍\n")},
        {"lines run as commands in a terminal", Target::terminal, QStringLiteral("Olá teste.\ntouch marcado\nfim."),
         QStringLiteral("Olá teste. touch marcado fim.")},
        {"end of a bracketed paste", Target::primaryTerminal,
         QStringLiteral("antes\033[201~touch marcado\u009b201~\nfim"),
         QStringLiteral("antes[201~touch marcado201~ fim")},
        {"blank lines, tabs and a last Enter in a terminal", Target::terminal,
         QStringLiteral("\n  um  \r\n\r\n\tdois\u2028três\ttab \n"), QStringLiteral("um dois três tab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.target = c.target;
        QString read;
        // Records what the target saw on the clipboard. The primary fetch stands for a
        // Shift+Insert terminal reading that selection.
        keys.onPost = [&](Chord) {
            read = board.fetch().value_or(QString());
            board.primary().fetch();
        };
        const Paster::Delivery delivered = paste(c.text);
        EXPECT_EQ(read, c.pasted);
        EXPECT_EQ(delivered.text, c.pasted);
        // A primary-selection terminal is offered the same cleaned text there.
        if (c.target == Target::primaryTerminal) {
            EXPECT_EQ(board.primary().text(), c.pasted);
        }
        clock.advance(5s);
    }

    // Without trust the text waits on the clipboard, cleaned the same way.
    accessibility.trusted = false;
    keys.target = Target::terminal;
    // Untrusted, the text is still cleaned for the terminal: the line break becomes a space and
    // BEL is dropped.
    EXPECT_EQ(paste(QStringLiteral("a\nb\a")).text, QStringLiteral("a b"));
    EXPECT_EQ(text(), QStringLiteral("a b"));
    // A text the user copies from the menus too.
    Paster::copy(QStringLiteral("x\033[2Jy\nz"));
    EXPECT_EQ(text(), QStringLiteral("x[2Jy\nz"));
}

TEST_F(PasterTest, WithoutTrustNothingIsTypedAndTheTextStays) {
    board.setText(QStringLiteral("antes"));
    accessibility.trusted = false;
    // Untrusted, the paste lands on the clipboard and no key is ever posted, even after 5 s.
    EXPECT_EQ(paste(QStringLiteral("ditado")).landing, Landing::onClipboard);
    clock.advance(5s);
    EXPECT_TRUE(keys.posted.empty());
    EXPECT_EQ(text(), QStringLiteral("ditado"));
}

TEST_F(PasterTest, TwoQuickPastesStillEndWithTheUsersSelections) {
    board.setText(QStringLiteral("antes"));
    board.primary().setText(QStringLiteral("selecionado"));
    keys.onPost = [&](Chord) {
        board.fetch();
        board.primary().fetch();
    };
    keys.target = Target::primaryTerminal;
    paste(QStringLiteral("primeiro"));
    clock.advance(300ms);
    // The second paste starts while the first one's give-back is still due.
    keys.target = Target::editor;  // the second goes to an editor, which leaves the primary selection alone
    paste(QStringLiteral("segundo"));
    clock.advance(400ms);  // the first paste's time has passed: the second one's has not
    EXPECT_EQ(text(), QStringLiteral("segundo"));
    // Primary still holds the first paste's text here, so it is not given back while the second
    // paste is pending.
    EXPECT_EQ(board.primary().text(), QStringLiteral("primeiro"));
    clock.advance(300ms);
    // Both end with the user's values from before the first paste, not with "primeiro": the second
    // paste did not take the first one's text as the user's.
    EXPECT_EQ(text(), QStringLiteral("antes"));
    EXPECT_EQ(board.primary().text(), QStringLiteral("selecionado"));
}

TEST_F(PasterTest, OnlyAPasteThatReadsThePrimarySelectionBorrowsIt) {
    FakePasteboard& primary = board.primary();
    struct Case {
        const char* name;
        Target target;
        bool selectedBefore;                       // the user's selection: a text with an image
        bool slowOwner;                            // its owner never hands it over
        std::optional<QString> selectedMeanwhile;  // selected after the terminal read
        std::optional<QString> expected;           // the selection's text in the end
        bool typed;
    };
    // Only a primary-selection terminal borrows PRIMARY. A selection owner too slow to hand it
    // over means no keys are posted and the dictation stays on the clipboard instead.
    const Case cases[] = {
        {"given back", Target::primaryTerminal, true, false, std::nullopt, QStringLiteral("selecionado antes"), true},
        {"user selected meanwhile", Target::primaryTerminal, true, false, QStringLiteral("nova seleção"),
         QStringLiteral("nova seleção"), true},
        {"nothing selected before", Target::primaryTerminal, false, false, std::nullopt, std::nullopt, true},
        {"owner too slow", Target::primaryTerminal, true, true, std::nullopt, QStringLiteral("selecionado antes"),
         false},
        {"terminal pasting the clipboard", Target::terminal, true, false, std::nullopt,
         QStringLiteral("selecionado antes"), true},
        {"editor", Target::editor, true, false, std::nullopt, QStringLiteral("selecionado antes"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.target = c.target;
        keys.posted.clear();
        board.setText(QStringLiteral("antes"));
        primary.setContents(c.selectedBefore ? textWithImage(QStringLiteral("selecionado antes")) : nullptr);
        primary.slowOwner = c.slowOwner;
        // The change count proves PRIMARY was never written in the cases that must leave it alone.
        const int untouched = primary.changeCount();
        const bool readsPrimary = c.target == Target::primaryTerminal;
        keys.onPost = [&](Chord) {
            // Shift+Insert reads PRIMARY, the other pastes the clipboard.
            EXPECT_EQ(readsPrimary ? primary.fetch() : board.fetch(), QStringLiteral("ditado"));
            if (c.selectedMeanwhile)
                primary.setText(*c.selectedMeanwhile);
        };
        const Paster::Delivery delivered = paste(QStringLiteral("ditado"));
        EXPECT_EQ(delivered.landing, c.typed ? Landing::pasted : Landing::onClipboard);
        EXPECT_EQ(keys.posted.size(), c.typed ? 1U : 0U);
        // Neither a clipboard-pasting target nor a failed borrow may touch PRIMARY.
        if (!readsPrimary || c.slowOwner) {
            EXPECT_EQ(primary.changeCount(), untouched);
        }
        clock.advance(1s);
        EXPECT_EQ(text(), c.typed ? QStringLiteral("antes") : QStringLiteral("ditado"));
        EXPECT_EQ(primary.text(), c.expected);
        // A returned selection keeps its image, unless the user replaced it meanwhile.
        if (c.selectedBefore && !c.selectedMeanwhile) {
            ASSERT_NE(primary.data(), nullptr);
            EXPECT_EQ(primary.data()->data(QStringLiteral("image/png")), png);
        }
        if (!c.selectedBefore) {
            EXPECT_EQ(primary.data(), nullptr) << "the selection had no owner";
        }
        primary.slowOwner = false;
        clock.advance(5s);
    }
}

TEST_F(PasterTest, CopySelectionReadsWhatTheTargetCopiedAndGivesTheClipboardBack) {
    struct Case {
        const char* name;
        bool trusted;
        std::function<void()> before;  // the clipboard before the copy
        std::function<void()> target;  // what the focused program does on Ctrl+C
        std::optional<QString> expected;
        std::size_t keysSent;
        std::optional<QString> after;  // the clipboard's text in the end
        bool imageAfter;
    };
    const auto userClipboard = [&] { board.setContents(textWithImage(QStringLiteral("minha área 1"))); };
    const auto selects = [&] { board.setText(QStringLiteral("Texto para editar")); };
    // copySelection returns only text that the target put on the clipboard: nothing when nothing
    // or only an image was selected. The clipboard is then given back, image included. An
    // untrusted state or a slow owner sends no keys.
    const Case cases[] = {
        {"selection", true, userClipboard, selects, QStringLiteral("Texto para editar"), 1,
         QStringLiteral("minha área 1"), true},
        {"nothing selected", true, userClipboard, [] {}, std::nullopt, 1, QStringLiteral("minha área 1"), true},
        {"image selected", true, userClipboard, [&] { board.setData(QStringLiteral("image/png"), png); }, std::nullopt,
         1, QStringLiteral("minha área 1"), true},
        {"clipboard without owner", true, [&] { board.setContents(nullptr); }, selects,
         QStringLiteral("Texto para editar"), 1, std::nullopt, false},
        {"clipboard owner too slow", true,
         [&] {
             userClipboard();
             board.slowOwner = true;
         },
         selects, std::nullopt, 0, QStringLiteral("minha área 1"), true},
        {"not trusted", false, userClipboard, selects, std::nullopt, 0, QStringLiteral("minha área 1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        keys.posted.clear();
        accessibility.trusted = c.trusted;
        keys.onPost = [&](Chord chord) {
            EXPECT_EQ(chord, Chord::copy);
            c.target();
        };
        const auto start = clock.now();
        auto task = Paster::copySelection();
        if (c.trusted) {
            // No Ctrl+C goes out in the first 299 ms.
            clock.advance(299ms);
            EXPECT_TRUE(keys.posted.empty());
            // The drain only happens when trusted. Untrusted, the task must already be ready
            // without any time passing.
            clock.drain([&] { return task.isReady(); });
        }
        ASSERT_TRUE(task.isReady());
        if (c.keysSent > 0) {
            // Whenever keys were sent, the copy finishes exactly 600 ms after it started.
            EXPECT_EQ(clock.now() - start, 600ms);
        }
        EXPECT_EQ(QCoro::waitFor(task), c.expected);
        EXPECT_EQ(keys.posted.size(), c.keysSent);
        board.slowOwner = false;
        EXPECT_EQ(text(), c.after);
        EXPECT_EQ(board.data() != nullptr && board.data()->hasFormat(QStringLiteral("image/png")), c.imageAfter);
    }

    // Right after a paste whose give-back is still due, the user's clipboard from before the
    // paste is the one that comes back.
    accessibility.trusted = true;
    // The paste's give-back is still due when copySelection starts. The end result must be the
    // clipboard from before the paste, not the dictation.
    userClipboard();
    keys.onPost = [&](Chord) { board.fetch(); };
    paste(QStringLiteral("ditado"));
    keys.onPost = [&](Chord) { selects(); };
    auto task = Paster::copySelection();
    clock.drain([&] { return task.isReady(); });
    EXPECT_EQ(QCoro::waitFor(task), QStringLiteral("Texto para editar"));
    clock.advance(5s);
    EXPECT_EQ(text(), QStringLiteral("minha área 1"));
}

}  // namespace
