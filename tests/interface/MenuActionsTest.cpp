/*
 * Tests the controller's menu actions over a fixture that supplies the settings store, a fake
 * pasteboard, a virtual clock, an accessibility fake and history helpers. Each test makes a
 * controller with `make()` and calls an action directly or through a menu item. It then observes
 * store writes (via `QSignalSpy` on `DefaultsStore::changed`), the pasteboard, the history, and
 * the windows the action opened. Windows are reached through their child view with `viewOf`, and
 * `expectOpenedWindow` checks the shared rules for ordinary windows. The destructor closes every
 * top-level widget and flushes deferred deletions so no window leaks into the next test.
 */
#include "ControllerFixture.h"
#include "interface/CorrectionView.h"
#include "interface/FloatingPanel.h"
#include "interface/HistoryView.h"
#include "interface/Welcome.h"
#include "support/FakeScreens.h"
#include "support/FakeWindowHints.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The single character U+2026, appended to menu titles when looking them up by text.
const QString ellipsis = QString(QChar(0x2026));

class MenuActionsTest : public ControllerFixture {
protected:
    ~MenuActionsTest() override {
        // Windows the actions opened close with deletion; none may outlive the test.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Runs the deletions that closing queued, so the windows are destroyed now rather than at
        // some later event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename View>
    static View* viewOf(const QPointer<QWidget>& window) {
        // Yields null for a window that was never opened or is already deleted (the `QPointer` is
        // then null). Otherwise it returns the first child of type `View` that `findChild` finds.
        return window ? window->findChild<View*>() : nullptr;
    }

    // Replaces the correction editor's text and presses its button.
    static void correctTo(QWidget* window, const QString& text, bool learn = true) {
        auto* view = viewOf<CorrectionView>(window);
        // A failed ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_NE(view, nullptr);
        view->editor()->setPlainText(text);
        // Unchecking the toggle keeps the correction from being stored as a replacement pair; left
        // alone it stays checked.
        if (!learn)
            view->learnToggle()->setChecked(false);
        QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    }

    // Rule of the program's ordinary windows: title and close button only, at their size
    // where the screen has room for it, resizable, shown.
    static void expectOpenedWindow(QWidget* window, const QString& title, QSize size) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->size(), size);
        // A minimum below and a maximum above the opening height mean the window can be resized
        // both ways.
        EXPECT_LT(window->minimumHeight(), size.height());
        EXPECT_GT(window->maximumHeight(), size.height());
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The frame, title bar included, must be centred on the primary screen's available area.
        EXPECT_EQ(window->frameGeometry().center(), screen.center());
    }
};

}  // namespace

// Only a `QStringList` of exactly two entries writes, the first as key and the second as value. An
// empty value still counts. Other shapes, no data and a null action write nothing.
TEST_F(MenuActionsTest, SetPreferenceStoresOnlyATwoTextList) {
    auto app = make();
    struct Case {
        const char* name;
        QVariant data;
        bool writes;
    };
    const Case cases[] = {
        {"key and value", QStringList{QStringLiteral("output"), QStringLiteral("en")}, true},
        {"empty value", QStringList{QStringLiteral("activeProfile"), QString()}, true},
        {"nothing attached", QVariant(), false},
        {"a text", QStringLiteral("output"), false},
        {"one entry", QStringList{QStringLiteral("output")}, false},
        {"three entries", QStringList{QStringLiteral("output"), QStringLiteral("es"), QStringLiteral("x")}, false},
        {"a number", 42, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh spy per case keeps counts from one case out of the next.
        QSignalSpy writes(&store, &DefaultsStore::changed);
        QAction action;
        action.setData(c.data);
        app->setPreference(&action);
        ASSERT_EQ(writes.size(), c.writes ? 1 : 0);
        if (c.writes) {
            const QStringList pair = c.data.toStringList();
            // The `changed` signal carries the written key as its first argument.
            EXPECT_EQ(writes.first().first().toString(), pair.at(0));
            EXPECT_EQ(store.string(pair.at(0)), pair.at(1));
        }
    }
    QSignalSpy none(&store, &DefaultsStore::changed);
    app->setPreference(nullptr);
    EXPECT_EQ(none.size(), 0);
}

TEST_F(MenuActionsTest, TogglesFlipTheirSettingEachTime) {
    auto app = make();
    struct Case {
        QString key;
        void (AppDelegate::*toggle)();
    };
    for (const Case& c : {Case{QStringLiteral("sounds"), &AppDelegate::toggleSounds},
                          Case{QStringLiteral("followCursor"), &AppDelegate::toggleFollow}}) {
        SCOPED_TRACE(c.key.toStdString());
        // Both settings start true from their registered defaults, so the first call turns them
        // off.
        ASSERT_TRUE(store.boolean(c.key));  // registered on
        ((*app).*c.toggle)();
        EXPECT_FALSE(store.boolean(c.key));
        // Turning off writes false rather than removing the key.
        EXPECT_TRUE(store.contains(c.key));
        ((*app).*c.toggle)();
        EXPECT_TRUE(store.boolean(c.key));
    }
}

TEST_F(MenuActionsTest, ResetButtonClearsTheCustomPlaceAndMovesThePanel) {
    // A saved custom position that `resetButton` must drop while keeping the coordinates.
    store.setBool(QStringLiteral("posCustom"), true);
    store.setReal(QStringLiteral("posX"), 0.2);
    store.setReal(QStringLiteral("posY"), 300);
    auto app = make();

    // No panel: nothing is written.
    {
        QSignalSpy writes(&store, &DefaultsStore::changed);
        // Without a panel the call is a no-op, even though a custom position is stored.
        app->resetButton();
        EXPECT_EQ(writes.size(), 0);
        EXPECT_TRUE(store.boolean(QStringLiteral("posCustom")));
    }

    FakeScreens screens;
    FakeWindowHints hints;
    screens.add(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040));
    app->panel = own(new FloatingPanel(
        app->state, [] {}, [] {}, {.screens = &screens, .hints = &hints, .clock = &clock}));
    const PanelPlacement::Frame dropped = app->panel->frame();
    // The saved position must put the panel off centre, otherwise the later centre check would
    // pass without a move.
    ASSERT_NE(dropped.midX(), 960);

    app->resetButton();
    EXPECT_FALSE(store.boolean(QStringLiteral("posCustom")));
    EXPECT_EQ(store.real(QStringLiteral("posX")), 0.2);
    EXPECT_EQ(store.real(QStringLiteral("posY")), 300);
    // Bottom centre: 14 above the visible bottom, which lies 40 above the screen's.
    const PanelPlacement::Frame home = app->panel->frame();
    // On the single 1920-wide screen, bottom centre means `midX` = 1920 / 2 = 960.
    EXPECT_EQ(home.midX(), 960);
    // The visible area is 1040 of 1080, so 40 at the bottom; adding 14 gives 54.
    EXPECT_EQ(home.minY(), 40 + 14);
}

TEST_F(MenuActionsTest, CopyLastPutsTheNewestDictationOnTheClipboard) {
    auto app = make();
    pasteboard.setText(QStringLiteral("do usuário"));
    const int before = pasteboard.changeCount();
    // `changeCount` staying the same proves nothing was written, not just the same text written
    // again.
    app->copyLast();  // empty history: the clipboard is left alone
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("do usuário"));

    Settings::setHistory({QStringLiteral("o mais novo"), QStringLiteral("o anterior")});
    app->copyLast();
    // History is newest first, so entry 0 is the one copied, and exactly one write happens.
    EXPECT_EQ(pasteboard.text(), QStringLiteral("o mais novo"));
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

TEST_F(MenuActionsTest, CorrectLastWithoutDictationsShowsANotice) {
    auto app = make();
    app->correctLast();
    EXPECT_EQ(app->state.phase(), Phase::notice);
    EXPECT_EQ(app->state.message(), QStringLiteral("Nenhum ditado ainda"));
    EXPECT_TRUE(app->correctionWindow.isNull());
    // The notice lasts exactly 2000 ms: still shown at 1999, gone at 2000.
    clock.advance(1999ms);
    EXPECT_EQ(app->state.phase(), Phase::notice);
    clock.advance(1ms);
    EXPECT_NE(app->state.phase(), Phase::notice);
}

TEST_F(MenuActionsTest, CorrectionIsLearntStoredCopiedAndItsWindowCloses) {
    struct Case {
        const char* name;
        QString corrected;
        bool learn;
        QStringList replacements;
    };
    // With learning on, the word that changed becomes the pair "relatóri => relatório". With
    // learning off no pair is stored. An emptied text replaces the entry and the clipboard with
    // nothing and teaches no pair.
    const Case cases[] = {
        {"learning", QStringLiteral("mande o relatório amanhã"), true, {QStringLiteral("relatóri => relatório")}},
        {"learning off", QStringLiteral("mande o relatório amanhã"), false, {}},
        {"emptied", QString(), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so a pair learnt in one case cannot satisfy the next.
        store.remove(QStringLiteral("replacements"));
        Settings::setHistory({QStringLiteral("mande o relatóri amanhã"), QStringLiteral("antes")});
        auto app = make();
        app->buildMainMenu();
        app->correctLast();
        QPointer<QWidget> window = app->correctionWindow;
        expectOpenedWindow(window, QStringLiteral("Corrigir último ditado"), QSize(540, 330));
        ASSERT_NE(viewOf<CorrectionView>(window), nullptr);
        EXPECT_EQ(viewOf<CorrectionView>(window)->text(), QStringLiteral("mande o relatóri amanhã"));

        correctTo(window, c.corrected, c.learn);
        EXPECT_EQ(history(), (QStringList{c.corrected, QStringLiteral("antes")}));
        EXPECT_EQ(pasteboard.text(), c.corrected);
        EXPECT_EQ(Settings::lineList(store.string(QStringLiteral("replacements")).value_or(QString())), c.replacements);
        // Flushes the deletion queued when the window closed, so the `QPointer` can become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull() || !window->isVisible());
    }
}

// The correction targets the entry it opened with, not whatever is newest. After a new dictation
// lands, the second entry is replaced. If the entry has disappeared, the history is left as is,
// yet the clipboard still receives the corrected text.
TEST_F(MenuActionsTest, CorrectionNeverOverwritesADictationMadeMeanwhile) {
    Settings::setHistory({QStringLiteral("primeiro ditado"), QStringLiteral("antigo")});
    auto app = make();
    app->correctLast();
    QPointer<QWidget> window = app->correctionWindow;
    // A dictation finishes while the window is open.
    Settings::setHistory({QStringLiteral("ditado novo"), QStringLiteral("primeiro ditado"), QStringLiteral("antigo")});
    correctTo(window, QStringLiteral("primeiro ditado corrigido"));
    EXPECT_EQ(history(), (QStringList{QStringLiteral("ditado novo"), QStringLiteral("primeiro ditado corrigido"),
                                      QStringLiteral("antigo")}));
    EXPECT_EQ(pasteboard.text(), QStringLiteral("primeiro ditado corrigido"));

    // Its entry is gone altogether (the history was cleared): nothing else is replaced.
    Settings::setHistory({QStringLiteral("a corrigir")});
    app->correctLast();
    window = app->correctionWindow;
    Settings::setHistory({QStringLiteral("outro")});
    correctTo(window, QStringLiteral("corrigido"));
    EXPECT_EQ(history(), QStringList{QStringLiteral("outro")});
    EXPECT_EQ(pasteboard.text(), QStringLiteral("corrigido"));
}

// Esc dismisses without applying: the history keeps the old text and no pair is learnt, although
// the editor held a change that would teach one.
TEST_F(MenuActionsTest, EscClosesHistoryAndCorrectionAsTheirCloseButtonsWould) {
    Settings::setHistory({QStringLiteral("mande o relatóri amanhã")});
    auto app = make();
    app->buildMainMenu();
    app->openHistory();
    app->correctLast();
    auto* correction = viewOf<CorrectionView>(app->correctionWindow);
    ASSERT_NE(correction, nullptr);
    // An edit that would teach a pair, then Esc from inside the editor.
    correction->editor()->setPlainText(QStringLiteral("mande o relatório amanhã"));
    for (QPointer<QWidget> window : {app->historyWindow, app->correctionWindow}) {
        ASSERT_FALSE(window.isNull());
        SCOPED_TRACE(window->windowTitle().toStdString());
        QApplication::setActiveWindow(window);
        // For the correction window Esc is sent from inside the plain-text editor, which could
        // otherwise consume the key. The history window uses its own focus widget, or the window
        // itself if none has focus.
        QWidget* focus = window == app->correctionWindow ? correction->editor() : window->focusWidget();
        if (focus != nullptr)
            focus->setFocus();
        QTest::keyClick(focus != nullptr ? focus : window.data(), Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull() || !window->isVisible());
    }
    EXPECT_EQ(history(), QStringList{QStringLiteral("mande o relatóri amanhã")});
    // The short-circuit keeps the optional string from being dereferenced when the key is absent.
    EXPECT_FALSE(store.contains(QStringLiteral("replacements")) &&
                 store.string(QStringLiteral("replacements"))->contains(QStringLiteral("relatório")));
}

// Two calls open two distinct windows; pressing the first one's button must close only that one.
TEST_F(MenuActionsTest, EachCorrectionButtonClosesItsOwnWindow) {
    Settings::setHistory({QStringLiteral("um texto")});
    auto app = make();
    app->correctLast();
    QPointer<QWidget> first = app->correctionWindow;
    app->correctLast();
    QPointer<QWidget> second = app->correctionWindow;
    ASSERT_NE(first, second);
    ASSERT_TRUE(first->isVisible());

    correctTo(first, QStringLiteral("um texto certo"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
}

// Each call opens a new window holding the history as it is at that moment; earlier windows stay
// open and keep their rows.
TEST_F(MenuActionsTest, HistoryOpensANewWindowWithTheHistoryOfThatMoment) {
    auto app = make();
    app->openHistory();
    QPointer<QWidget> empty = app->historyWindow;
    expectOpenedWindow(empty, QStringLiteral("Histórico de ditados"), QSize(540, 480));
    ASSERT_NE(viewOf<HistoryView>(empty), nullptr);
    EXPECT_TRUE(viewOf<HistoryView>(empty)->filtered().empty());
    EXPECT_FALSE(viewOf<HistoryView>(empty)->emptyText().isEmpty());

    Settings::setHistory({QStringLiteral("dois"), QStringLiteral("um")});
    app->openHistory();
    QPointer<QWidget> second = app->historyWindow;
    ASSERT_NE(second, empty);
    EXPECT_TRUE(empty && empty->isVisible());  // the earlier one stays open
    const auto rows = viewOf<HistoryView>(second)->filtered();
    ASSERT_EQ(rows.size(), 2U);
    // Rows follow history order, newest first.
    EXPECT_EQ(rows[0].second, QStringLiteral("dois"));
    EXPECT_EQ(rows[1].second, QStringLiteral("um"));
}

TEST_F(MenuActionsTest, EditCommandsReachTheFocusedField) {
    Settings::setHistory({QStringLiteral("texto ditado")});
    auto app = make();
    app->buildMainMenu();
    app->correctLast();
    QWidget* window = app->correctionWindow;
    ASSERT_NE(window, nullptr);
    QPlainTextEdit* editor = viewOf<CorrectionView>(app->correctionWindow)->editor();
    QApplication::setActiveWindow(window);
    editor->setFocus();
    // The edit commands act on the focused widget, so the test waits until focus has actually
    // reached the editor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor; }, 2000));

    const auto command = [&](const QString& title) { return item(window, title); };
    for (const QString& title : {QStringLiteral("Recortar"), QStringLiteral("Copiar"), QStringLiteral("Colar"),
                                 QStringLiteral("Selecionar tudo")})
        ASSERT_NE(command(title), nullptr) << title.toStdString();

    // Select all, then cut, empties the editor and puts the text on the system clipboard. Pasting
    // twice yields the text doubled with no separator.
    command(QStringLiteral("Selecionar tudo"))->trigger();
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("texto ditado"));
    command(QStringLiteral("Recortar"))->trigger();
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("texto ditado"));
    command(QStringLiteral("Colar"))->trigger();
    command(QStringLiteral("Colar"))->trigger();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("texto ditadotexto ditado"));
    // Cleared so the text does not leak into later tests that read the clipboard.
    QGuiApplication::clipboard()->clear();
}

TEST_F(MenuActionsTest, CheckUpdatesOnlyWithAnUpdater) {
    // `make(false)` builds without an updater, and `updates` stays null; `make(true)` installs one
    // that counts checks.
    auto without = make(false);
    without->checkUpdates();  // nothing to call, nothing breaks
    EXPECT_EQ(updates, nullptr);

    auto with = make(true);
    ASSERT_NE(updates, nullptr);
    with->checkUpdates();
    EXPECT_EQ(updates->checks, 1);
}

// What the answer says is the desktop's own (AccessibilityDesktopTest); here, that the menu
// command is offered and asks for it whether or not the program may paste.
TEST_F(MenuActionsTest, PasteByItselfCommandAnswersWhetherPastingWorksOrNot) {
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "pastes by itself" : "cannot paste");
        accessibility.trusted = trusted;
        accessibility.prompts = 0;
        auto app = make();
        app->buildStatusItem();
        QAction* ask = item(app->statusItem->contextMenu(), QStringLiteral("Colar sozinho") + ellipsis);
        ASSERT_NE(ask, nullptr);
        EXPECT_TRUE(ask->isEnabled() && ask->isVisible());
        ask->trigger();
        // The command prompts once in either state, trusted or not.
        EXPECT_EQ(accessibility.prompts, 1);
    }
}

// A second `showWelcome` replaces the first card rather than adding one. After the deletion flush
// the pointer differs and exactly one visible `WelcomeWindow` remains. Showing the card again
// leaves "welcomed" false.
TEST_F(MenuActionsTest, ShowWelcomeLeavesExactlyOneCard) {
    auto app = make();
    app->showWelcome();
    QPointer<QWidget> first = app->welcomeWindow;
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(qobject_cast<WelcomeWindow*>(first.data()), nullptr);
    app->showWelcome();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(app->welcomeWindow.isNull());
    EXPECT_NE(app->welcomeWindow, first);
    int cards = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        cards += qobject_cast<WelcomeWindow*>(w) != nullptr && w->isVisible() ? 1 : 0;
    EXPECT_EQ(cards, 1);
    // Seen again, it does not mark anything until "Começar".
    EXPECT_FALSE(store.boolean(QStringLiteral("welcomed")));
}

TEST_F(MenuActionsTest, QuitEndsTheEventLoop) {
    auto app = make();
    // Scheduled with a zero delay so `quit` runs inside the event loop that `exec` starts below.
    QTimer::singleShot(0, app.get(), [&] { app->quit(); });
    // A safety net: a quit that does nothing would otherwise hang the test.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    safety.start(10s);
    // A proper quit makes `exec` return 0; the safety timer's exit code 7 would show that quit did
    // nothing.
    EXPECT_EQ(QApplication::exec(), 0);
}
