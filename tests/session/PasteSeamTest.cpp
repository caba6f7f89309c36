/*
 * Checks how PasteSeam decides whether a new dictation needs a space before it. `separator` picks
 * the gap from the text on either side of the seam. `joined` and `pasted` follow a run of pastes:
 * `pasted` records what went in, and `joined` adds a space only while the key, click and workspace
 * monitors report nothing that would break the run in the same front window. The fixture points
 * Settings at its own DefaultsStore and registers the defaults. Each case builds a fresh seam and
 * drops it afterwards, so no state carries over between cases.
 */
#include "session/PasteSeam.h"

#include "platform/store/DefaultsStore.h"
#include "support/FakeClickMonitor.h"
#include "support/FakeModifierMonitor.h"
#include "support/FakeWorkspace.h"
#include "text/Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Only the difference between these two window ids matters to the cases below.
constexpr std::uint32_t editor = 0x400007;
constexpr std::uint32_t otherWindow = 0x600003;

// Per the cases, the space is left out when the earlier text ends in whitespace, the next starts
// with whitespace or closing punctuation, or either side is empty. Opening brackets and dashes
// still get a space.
TEST(PasteSeamSeparator, OneSpaceUnlessEitherSideAlreadyParts) {
    struct Case {
        const char* previous;
        const char* next;
        const char* space;
    };
    const Case cases[] = {
        {"É um teste de ditado.", "Olá, este é outro.", " "},
        {"sem ponto", "e segue", " "},
        {"Primeiro.\n", "Segundo.", ""},
        {"Primeiro. ", "Segundo.", ""},
        {"Primeiro.\t", "Segundo.", ""},
        {"Primeiro", ", e segue", ""},
        {"Primeiro", ". Fim", ""},
        {"Primeiro", "! Fim", ""},
        {"Primeiro", "? Fim", ""},
        {"Primeiro", "; e", ""},
        {"Primeiro", ": lista", ""},
        {"Primeiro", "… e", ""},
        {"(entre", ") fora", ""},
        {"«citação", "» fim", ""},
        {"Primeiro", "\nSegundo", ""},
        {"Primeiro", " Segundo", ""},
        {"Primeiro", "(entre parênteses)", " "},
        {"Primeiro", "— travessão", " "},
        {"", "Segundo", ""},
        {"Primeiro", "", ""},
    };
    for (const Case& c : cases) {
        // The streamed pair names the failing case in the test output.
        EXPECT_EQ(PasteSeam::separator(QString::fromUtf8(c.previous), QString::fromUtf8(c.next)),
                  QString::fromUtf8(c.space))
            << c.previous << " | " << c.next;
    }
}

// Public: the cases act on it from lambdas.
class PasteSeamTest : public ::testing::Test {
public:
    PasteSeamTest() {
        Settings::useStore(&store);
        Settings::registerDefaults();
        workspace.topLevel = editor;
    }
    // The store member outlives this body, so Settings is unhooked before that object is
    // destroyed.
    ~PasteSeamTest() override { Settings::useStore(nullptr); }

    // Builds a key-down event; the same struct with false in its last field is a release.
    static FlagsEvent press(int keyCode, std::uint64_t flags = 0) { return {keyCode, flags, true}; }

    DefaultsStore store;
    FakeModifierMonitor keys;
    FakeClickMonitor clicks;
    FakeWorkspace workspace;
    // Read through the lambda each seam is given, so a case can make Esc look like it came during
    // a recording.
    bool recording = false;
    // Optional, so each case can build its own seam and drop it.
    std::optional<PasteSeam> seam;
};

TEST_F(PasteSeamTest, ASecondPasteIntoTheUntouchedWindowGetsASpace) {
    const QString first = QStringLiteral("É um teste de ditado.");
    const QString second = QStringLiteral("Olá, este é outro.");
    const QString joined = QStringLiteral(" ") + second;
    // Shift and Super are down while D is pressed for the dictation shortcut (D = 2, by default).
    const FlagsEvent shortcut = press(2, ModifierFlags::shift | ModifierFlags::command);
    struct Case {
        const char* name;
        std::function<void(PasteSeamTest&)> between;
        QString expected;
    };
    // A key press, a click in the editor, a different or unknown front window, or forget() break
    // the run. Releases, modifiers alone, the dictation shortcut, Esc while recording and clicks
    // elsewhere keep it.
    const Case cases[] = {
        {"nothing", [](PasteSeamTest&) {}, joined},
        {"a letter", [](PasteSeamTest& t) { t.keys.send(press(0)); }, second},
        {"an arrow key", [](PasteSeamTest& t) { t.keys.send(press(123)); }, second},
        {"Ctrl+Z", [](PasteSeamTest& t) { t.keys.send(press(6, ModifierFlags::control)); }, second},
        {"a key released only",
         [](PasteSeamTest& t) {
             t.keys.send({0, 0, false});
         },
         joined},
        {"modifiers alone (the hold key, Shift)",
         [](PasteSeamTest& t) {
             t.keys.send(press(61, ModifierFlags::option));
             t.keys.send({61, 0, false});
             t.keys.send(press(56, ModifierFlags::shift));
         },
         joined},
        {"the dictation shortcut", [shortcut](PasteSeamTest& t) { t.keys.send(shortcut); }, joined},
        {"D without its modifiers", [](PasteSeamTest& t) { t.keys.send(press(2)); }, second},
        {"Esc while recording (the program's)",
         [](PasteSeamTest& t) {
             t.recording = true;
             t.keys.send(press(53));
             t.recording = false;
         },
         joined},
        {"Esc while idle (the window's)", [](PasteSeamTest& t) { t.keys.send(press(53)); }, second},
        {"a click in that window", [](PasteSeamTest& t) { t.clicks.click(editor); }, second},
        {"a click elsewhere (the button, another window)", [](PasteSeamTest& t) { t.clicks.click(otherWindow); },
         joined},
        {"another window in front now", [](PasteSeamTest& t) { t.workspace.topLevel = otherWindow; }, second},
        {"the window in front unknown now", [](PasteSeamTest& t) { t.workspace.topLevel.reset(); }, second},
        {"the last text left on the clipboard only", [](PasteSeamTest& t) { t.seam->forget(); }, second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored before the seam is built, since some cases change the front window.
        workspace.topLevel = editor;
        seam.emplace(&keys, &clicks, &workspace, [this] { return recording; });
        // The first dictation of the run goes in as it is.
        EXPECT_EQ(seam->joined(first), first);
        seam->pasted(first);
        c.between(*this);
        EXPECT_EQ(seam->joined(second), c.expected);
        seam->pasted(second);
        // The one after follows the second, not the first.
        EXPECT_EQ(seam->joined(QStringLiteral("Terceiro.")),
                  workspace.topLevel ? QStringLiteral(" Terceiro.") : QStringLiteral("Terceiro."));
        seam.reset();
    }
}

// The test (or the user) may act as soon as the text shows in the window, before the paste
// has given the clipboard back: that counts against the next paste too.
TEST_F(PasteSeamTest, WhatTheUserDoesWhileThePasteIsUnderWayCounts) {
    const QString first = QStringLiteral("É um teste de ditado.");
    const QString second = QStringLiteral("Olá.");
    struct Case {
        const char* name;
        std::function<void(PasteSeamTest&)> during;
        QString expected;
    };
    const Case cases[] = {
        {"nothing", [](PasteSeamTest&) {}, QStringLiteral(" Olá.")},
        {"a key", [](PasteSeamTest& t) { t.keys.send(press(119)); }, second},
        {"a click in that window", [](PasteSeamTest& t) { t.clicks.click(editor); }, second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seam.emplace(&keys, &clicks, &workspace, [this] { return recording; });
        EXPECT_EQ(seam->joined(first), first);
        // Runs between joined and pasted, showing that events from while the paste is under way
        // already count against the next one.
        c.during(*this);
        seam->pasted(first);
        EXPECT_EQ(seam->joined(second), c.expected);
        seam.reset();
    }
}

TEST_F(PasteSeamTest, WithoutAWayToSeeKeysOrClicksNothingIsJoined) {
    // First there is no key monitor, then keys are seen but clicks cannot be watched; either way
    // the seam must not join.
    for (const bool keysSeen : {false, true}) {
        SCOPED_TRACE(keysSeen ? "clicks unseen" : "no key monitor");
        clicks.watchable = !keysSeen;
        seam.emplace(keysSeen ? &keys : nullptr, &clicks, &workspace);
        seam->joined(QStringLiteral("Um."));
        seam->pasted(QStringLiteral("Um."));
        // Without a full view of input, the second text comes back unchanged.
        EXPECT_EQ(seam->joined(QStringLiteral("Dois.")), QStringLiteral("Dois."));
        seam.reset();
    }
}

}  // namespace
