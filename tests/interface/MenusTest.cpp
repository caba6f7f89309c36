/*
 * Exercises the application's three menus through Qt: the status item's context menu, the main
 * window's Edit menu and the quick popup menu with its option submenus. Each test gets an app
 * delegate from the fixture's make helpers, builds one menu and checks action titles, shortcuts,
 * check states, action data and the tooltip a menu really shows when it receives a ToolTip help
 * event. Settings are written to the fixture's store before the app or menu is built. To see a
 * change in the settings, a test builds a new quick menu rather than reusing the old one.
 */
#include "SettingsWindowFixture.h"
#include "interface/QuickMenuOptions.h"

#include <QActionGroup>
#include <QApplication>
#include <QHelpEvent>
#include <QJsonObject>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

// The single U+2026 character that ends the titles of commands which open a window; expected
// titles are built with it, so a three-dot spelling in the app would not match.
const QString ellipsis = QString(QChar(0x2026));

// Adds menu-reading helpers to the settings-window fixture; it keeps no state of its own.
class MenusTest : public SettingsWindowFixture {
protected:
    // The tooltip the menu shows when the pointer rests on `action`, or empty for none.
    static QString shownTip(QMenu* menu, QAction* action) {
        // The menu must be on screen before a help event reaches it, so a hidden menu is popped up
        // at (100, 100); a menu that is already open stays where it is.
        if (!menu->isVisible())
            menu->popup(QPoint(100, 100));
        // A tip fades out rather than vanishing at once: let the previous one go first.
        QToolTip::hideText();
        // Waits up to 5 s. If the wait fails, a failure is recorded but the helper goes on, so the
        // text read below could still be the old tip.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        // The centre of the action's rectangle in menu coordinates; QHelpEvent takes this local
        // point and its global mapping.
        const QPoint at = menu->actionGeometry(action).center();
        QHelpEvent event(QEvent::ToolTip, at, menu->mapToGlobal(at));
        // sendEvent runs the menu's tooltip handling before it returns, so visibility on the next
        // line shows whether this action raised a tip; an action without one gives an empty
        // string.
        QApplication::sendEvent(menu, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    // buildQuickMenu hands back a raw pointer; wrapping it makes the caller the owner and deletes
    // the menu at the end of the scope.
    std::unique_ptr<QMenu> quickMenu(AppDelegate& app) { return std::unique_ptr<QMenu>(app.buildQuickMenu()); }

    // Titles of the checked rows of every submenu and checked top-level items.
    static QStringList checked(const QMenu* menu) {
        // Reads only one level deep: a checked top-level action adds its own text, and a checked
        // submenu row adds "Heading > Row", for example "Idioma > Português".
        QStringList out;
        for (const QAction* a : menu->actions()) {
            if (a->isChecked())
                out << a->text();
            if (a->menu() != nullptr) {
                for (const QAction* row : a->menu()->actions()) {
                    if (row->isChecked())
                        out << a->text() + QStringLiteral(" > ") + row->text();
                }
            }
        }
        return out;
    }
};

}  // namespace

// Checks the tooltip table that every menu looks up by exact title.
TEST_F(MenusTest, TipTableKeysAreTheMenuTitles) {
    const QHash<QString, QString>& tips = AppDelegate::tips();
    // Pins the table size, so adding or removing a tip means changing this count.
    EXPECT_EQ(tips.size(), 35);
    const std::pair<QString, QString> entries[] = {
        {QStringLiteral("Sair do Zuvo"),
         QStringLiteral("Fecha o Zuvo. O botão flutuante some até você abrir o app de novo.")},
        {QStringLiteral("Colar sozinho") + ellipsis,
         QStringLiteral("Explica o que o Zuvo precisa para colar o texto sozinho.")},
        {QStringLiteral("Padrão (ajusta ao aplicativo)"),
         QStringLiteral("Tom de chat no WhatsApp, de e-mail no Thunderbird, técnico no Terminal.")},
    };
    // The title streamed after the expectation names the key whose tip differs.
    for (const auto& [title, tip] : entries)
        EXPECT_EQ(tips.value(title), tip) << title.toStdString();
    // The ellipsis is the single character, never three dots.
    EXPECT_TRUE(tips.contains(QStringLiteral("Ajustes") + ellipsis));
    // The three-dot spelling must be absent, so a title typed with dots finds no tip.
    EXPECT_FALSE(tips.contains(QStringLiteral("Ajustes...")));
    // Both calls must return the same object, so tips() hands out one shared table and does not
    // build a new one per call.
    EXPECT_EQ(&tips, &AppDelegate::tips());
}

// Builds the status item with and without an updater and compares the menu's order, action count,
// icon, tooltip and shortcuts.
TEST_F(MenusTest, StatusMenuHoldsTheCommandsInOrder) {
    struct Case {
        bool withUpdater;
        QStringList titles;
    };
    // The five commands shared by both cases. In the list that follows, "-" is how titles reports
    // the separator; it is counted as an action in the sizes checked below.
    const QStringList before{QStringLiteral("Copiar último ditado"),
                             QStringLiteral("Corrigir último ditado") + ellipsis,
                             QStringLiteral("Histórico") + ellipsis, QStringLiteral("Ajustes") + ellipsis,
                             QStringLiteral("Colar sozinho") + ellipsis};
    const QStringList after{QStringLiteral("-"), QStringLiteral("Sair do Zuvo")};
    // The update command appears only when an updater exists, and it sits between the last shared
    // command and the separator.
    const Case cases[] = {
        {false, before + after},
        {true, before + QStringList{QStringLiteral("Verificar atualizações") + ellipsis} + after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withUpdater ? "with updater" : "without updater");
        auto app = make(c.withUpdater);
        app->buildStatusItem();
        ASSERT_NE(app->statusItem, nullptr);
        QMenu* menu = app->statusItem->contextMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(titles(menu), c.titles);
        // Five commands, the separator and the quit command make 7; the update command makes 8.
        EXPECT_EQ(menu->actions().size(), c.withUpdater ? 8 : 7);

        EXPECT_FALSE(app->statusItem->icon().isNull());
        EXPECT_EQ(app->statusItem->toolTip(), QStringLiteral("Zuvo"));
        for (QAction* a : menu->actions()) {
            // Only the settings command (Ctrl+Comma) and the quit command (Ctrl+Q) have shortcuts;
            // every other action, the separator included, must have an empty key sequence.
            const QKeySequence expected =
                a->text() == QStringLiteral("Ajustes") + ellipsis ? QKeySequence(Qt::CTRL | Qt::Key_Comma)
                : a->text() == QStringLiteral("Sair do Zuvo")     ? QKeySequence(Qt::CTRL | Qt::Key_Q)
                                                                  : QKeySequence();
            EXPECT_EQ(a->shortcut(), expected) << a->text().toStdString();
        }
    }
}

// Triggering the update command right after buildStatusItem must already reach the updater, with
// no further setup.
TEST_F(MenusTest, StatusMenuUpdateItemIsSettledWhenBuilt) {
    auto app = make(true);
    app->buildStatusItem();
    QAction* check = item(app->statusItem->contextMenu(), QStringLiteral("Verificar atualizações") + ellipsis);
    ASSERT_NE(check, nullptr);
    check->trigger();
    ASSERT_NE(updates, nullptr);
    // One trigger must produce exactly one check, not zero and not two.
    EXPECT_EQ(updates->checks, 1);
}

// Shows that the status menu displays the table's tip for each of its commands.
TEST_F(MenusTest, StatusMenuShowsTheTipOfEveryCommand) {
    auto app = make(true);
    app->buildStatusItem();
    QMenu* menu = app->statusItem->contextMenu();
    EXPECT_EQ(shownTip(menu, item(menu, QStringLiteral("Sair do Zuvo"))),
              QStringLiteral("Fecha o Zuvo. O botão flutuante some até você abrir o app de novo."));
    EXPECT_EQ(shownTip(menu, item(menu, QStringLiteral("Ajustes") + ellipsis)),
              QStringLiteral("Abre a janela completa de ajustes."));
    // Every non-separator action must show exactly its table entry. An action whose title is
    // missing from the table must show no tip, because value() returns an empty string for an
    // absent key.
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            EXPECT_EQ(shownTip(menu, a), AppDelegate::tips().value(a->text())) << a->text().toStdString();
        }
    }
    // Closes the popup so it does not carry over into the next test.
    menu->hide();
}

// The Edit menu must have cut, copy, paste and select all in that order, with the usual Ctrl
// shortcuts and no tooltips.
TEST_F(MenusTest, EditMenuHasTheFourStandardCommands) {
    auto app = make();
    app->buildMainMenu();
    ASSERT_NE(app->editMenu, nullptr);
    EXPECT_EQ(app->editMenu->title(), QStringLiteral("Editar"));
    EXPECT_EQ(titles(app->editMenu.get()), (QStringList{QStringLiteral("Recortar"), QStringLiteral("Copiar"),
                                                        QStringLiteral("Colar"), QStringLiteral("Selecionar tudo")}));
    const QKeySequence keys[] = {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::CTRL | Qt::Key_C),
                                 QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::CTRL | Qt::Key_A)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(app->editMenu->actions().at(i)->shortcut(), keys[i]);
        // These standard commands have no entry in the tip table and must show nothing.
        EXPECT_EQ(shownTip(app->editMenu.get(), app->editMenu->actions().at(i)), QString());
    }
    app->editMenu->hide();
}

// Ctrl+Q and Ctrl+Comma must fire the status menu's actions once from each window or open popup of
// the program.
TEST_F(MenusTest, TheStatusMenusShortcutsWorkWhereverTheProgramHasTheFocus) {
    // Stores one dictation before the app is made, so correctLast below has a last dictation and
    // opens its window.
    store.setStringList(QStringLiteral("history"), {QStringLiteral("um ditado")});
    auto app = makeWithLogin();
    app->buildMainMenu();
    app->buildStatusItem();
    QMenu* status = app->statusItem->contextMenu();
    QAction* settings = item(status, QStringLiteral("Ajustes") + ellipsis);
    QAction* quit = item(status, QStringLiteral("Sair do Zuvo"));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(quit, nullptr);
    // Counted instead of ending the test's event loop.
    QObject::disconnect(quit, &QAction::triggered, app.get(), nullptr);

    struct Place {
        const char* name;
        std::function<QWidget*()> open;  // gives the window or open menu that has the keyboard
    };
    // Each lambda uses the comma operator: it calls the opener, then returns the widget that
    // should now take the keyboard. For the quick menu, that is whatever popup became active.
    const Place places[] = {
        {"settings window", [&] { return (app->openSettings(), app->settingsWindow.data()); }},
        {"history window", [&] { return (app->openHistory(), app->historyWindow.data()); }},
        {"correction window", [&] { return (app->correctLast(), app->correctionWindow.data()); }},
        {"welcome card", [&] { return (app->showWelcome(), app->welcomeWindow.data()); }},
        {"status menu open", [&] { return (status->popup(QPoint(100, 100)), static_cast<QWidget*>(status)); }},
        {"quick menu open", [&] { return (app->showQuickMenu(), QApplication::activePopupWidget()); }},
    };
    // Both keys are pressed with Ctrl below; each place is tried with each key.
    const std::pair<Qt::Key, QAction*> keys[] = {{Qt::Key_Q, quit}, {Qt::Key_Comma, settings}};
    for (const Place& place : places) {
        for (const auto& [key, action] : keys) {
            SCOPED_TRACE(std::string(place.name) + ", " + action->text().toStdString());
            // The place is opened again for each key, because the previous key's command may have
            // closed or replaced it.
            QWidget* window = place.open();
            ASSERT_NE(window, nullptr);
            // A popup takes input without being the active window, so only ordinary windows are
            // activated and waited for, for up to 2 s.
            if (QApplication::activePopupWidget() == nullptr) {
                QApplication::setActiveWindow(window);
                ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 2000));
            }
            // The key goes where a real keypress would go: an open popup first, then the focused
            // widget, and otherwise the window itself.
            QWidget* receiver = QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget()
                                : QApplication::focusWidget() != nullptr     ? QApplication::focusWidget()
                                                                             : window;
            // The spy is made just before the click, so it counts only this press; the expectation
            // then needs exactly one trigger.
            QSignalSpy triggered(action, &QAction::triggered);
            QTest::keyClick(receiver, key, Qt::ControlModifier);
            EXPECT_EQ(triggered.size(), 1);
            // A menu that was open gives way to what the command does.
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            // Closes any popup left open by a failed expectation, so the next place starts without
            // a popup.
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        }
    }
}

// Compares the quick menu's full title list in three cases: fresh, with an updater, and with a
// stored timing line.
TEST_F(MenusTest, QuickMenuEntriesInOrder) {
    const QStringList options{QStringLiteral("Idioma"),
                              QStringLiteral("Modelo"),
                              QStringLiteral("Limpeza do texto"),
                              QStringLiteral("Escrever em"),
                              QStringLiteral("Modo de escrita"),
                              QStringLiteral("Cliente (dicionário)"),
                              QStringLiteral("Som ao começar e ao colar"),
                              QStringLiteral("-")};
    const QStringList commands{
        QStringLiteral("Copiar último ditado"), QStringLiteral("Corrigir último ditado") + ellipsis,
        QStringLiteral("Histórico") + ellipsis, QStringLiteral("Dicionário e mais ajustes") + ellipsis,
        QStringLiteral("Acompanhar o cursor entre as telas")};
    const QStringList end{QStringLiteral("Ver a apresentação de novo"),
                          QStringLiteral("Voltar o botão ao lugar original"), QStringLiteral("-"),
                          QStringLiteral("Sair do Zuvo")};
    const QString update = QStringLiteral("Verificar atualizações") + ellipsis;
    // When this text is stored under lastTiming, it opens the menu and is followed by a separator.
    const QString timing = QStringLiteral("Última limpeza: 1,2 s");
    struct Case {
        const char* name;
        bool withUpdater;
        bool withTiming;
        QStringList titles;
    };
    const Case cases[] = {
        {"fresh", false, false, options + commands + end},
        {"updater", true, false, options + commands + QStringList{update} + end},
        {"timing", false, true, QStringList{timing, QStringLiteral("-")} + options + commands + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all cases, so the timing line is removed first to keep it from
        // leaking out of the timing case.
        store.remove(QStringLiteral("lastTiming"));
        if (c.withTiming)
            store.setString(QStringLiteral("lastTiming"), timing);
        auto app = make(c.withUpdater);
        auto menu = quickMenu(*app);
        EXPECT_EQ(titles(menu.get()), c.titles);

        // The timing line is information only; the headings open their submenus.
        if (c.withTiming) {
            // In the timing case the first action is the timing line; it must be disabled.
            EXPECT_FALSE(menu->actions().first()->isEnabled());
        }
        for (const QAction* a : menu->actions()) {
            // No quick menu entry carries a shortcut.
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
            if (a->menu() != nullptr) {
                // Each heading's submenu has the heading's own text as its title.
                EXPECT_EQ(a->menu()->title(), a->text());
            }
        }
    }
}

// Every submenu row must store its settings key and value as action data.
TEST_F(MenusTest, QuickMenuRowsCarryKeyAndValue) {
    auto app = make();
    auto menu = quickMenu(*app);
    struct Case {
        QString heading;
        QStringList rows;
        QStringList values;
    };
    const Case cases[] = {
        {QStringLiteral("Idioma"),
         {QStringLiteral("Português"), QStringLiteral("Inglês"), QStringLiteral("Detectar automaticamente")},
         {QStringLiteral("pt"), QStringLiteral("en"), QStringLiteral("auto")}},
        {QStringLiteral("Modelo"),
         {QStringLiteral("Mais rápido (turbo)"), QStringLiteral("Máxima precisão")},
         {QStringLiteral("rapido"), QStringLiteral("precisao")}},
        {QStringLiteral("Limpeza do texto"),
         {QStringLiteral("IA local"), QStringLiteral("Claude pela API"), QStringLiteral("Só regras simples"),
          QStringLiteral("Nada (texto cru)")},
         {QStringLiteral("apple"), QStringLiteral("claude"), QStringLiteral("regras"), QStringLiteral("nenhuma")}},
        {QStringLiteral("Escrever em"),
         {QStringLiteral("O idioma falado"), QStringLiteral("Inglês"), QStringLiteral("Espanhol")},
         {QStringLiteral("same"), QStringLiteral("en"), QStringLiteral("es")}},
        {QStringLiteral("Modo de escrita"),
         {QStringLiteral("Padrão (ajusta ao aplicativo)"), QStringLiteral("Prompt para IA"),
          QStringLiteral("Resposta para cliente"), QStringLiteral("Rascunho de conteúdo"),
          QStringLiteral("Personalizado")},
         {QStringLiteral("padrao"), QStringLiteral("prompt"), QStringLiteral("cliente"), QStringLiteral("conteudo"),
          QStringLiteral("custom")}},
    };
    // keys[i] belongs to cases[i], so the two arrays must stay in the same order.
    const QString keys[] = {QStringLiteral("language"), QStringLiteral("model"), QStringLiteral("cleanup"),
                            QStringLiteral("output"), QStringLiteral("mode")};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.heading.toStdString());
        QMenu* sub = submenu(menu.get(), c.heading);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(titles(sub), c.rows);
        // Each row's data is a two-item list of key and value; for example, "Inglês" under Idioma
        // holds {"language", "en"}.
        for (int r = 0; r < sub->actions().size(); ++r)
            EXPECT_EQ(sub->actions().at(r)->data().toStringList(), (QStringList{keys[i], c.values.at(r)}));
    }
}

// The client submenu starts with Nenhum; the profile names follow, sorted by Unicode code point,
// and bad profile data leaves only Nenhum.
TEST_F(MenusTest, ClientRowsAreSortedByCodePointAfterNenhum) {
    struct Case {
        const char* name;
        QJsonValue profiles;
        QStringList rows;
    };
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidthA = QString(QChar(0xFF21));
    // Uppercase A (0x41) sorts before lowercase a (0x61), which gives Alfa, alfa, beta. In the
    // second case, Z (0x5A) comes before fullwidth A (0xFF21), which comes before the emoji
    // (0x1F600), even though the emoji's high surrogate is below 0xFF21.
    const Case cases[] = {
        {"case before letters",
         QJsonObject{{QStringLiteral("beta"), QStringLiteral("b")},
                     {QStringLiteral("Alfa"), QStringLiteral("a")},
                     {QStringLiteral("alfa"), QStringLiteral("c")}},
         {QStringLiteral("Nenhum"), QStringLiteral("Alfa"), QStringLiteral("alfa"), QStringLiteral("beta")}},
        // UTF-16 order would put the emoji (surrogates) first.
        {"beyond the basic plane",
         QJsonObject{{emoji, QStringLiteral("x")}, {fullwidthA, QStringLiteral("y")}, {QStringLiteral("Z"), QString()}},
         {QStringLiteral("Nenhum"), QStringLiteral("Z"), fullwidthA, emoji}},
        {"absent", QJsonValue(QJsonValue::Undefined), {QStringLiteral("Nenhum")}},
        {"not a dictionary", QJsonValue(QStringLiteral("Acme")), {QStringLiteral("Nenhum")}},
        {"not all texts", QJsonObject{{QStringLiteral("Acme"), 3}}, {QStringLiteral("Nenhum")}},
    };
    auto app = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last three cases write an undefined value, a plain string and an object holding a
        // number; each must leave Nenhum as the only row.
        store.set(QStringLiteral("profiles"), c.profiles);
        // One app serves all cases, and a new quick menu is built each time so it reads the
        // profiles just stored.
        auto menu = quickMenu(*app);
        QMenu* clients = submenu(menu.get(), QStringLiteral("Cliente (dicionário)"));
        ASSERT_NE(clients, nullptr);
        EXPECT_EQ(titles(clients), c.rows);
        for (QAction* row : clients->actions()) {
            // The Nenhum row stores an empty value; every other row stores its shown name under
            // activeProfile.
            const QString value = row == clients->actions().first() ? QString() : row->text();
            EXPECT_EQ(row->data().toStringList(), (QStringList{QStringLiteral("activeProfile"), value}));
        }
    }
}

// A client whose name contains "&" must show the name as typed and store it unchanged.
TEST_F(MenusTest, ClientNamesShowAsTyped) {
    // An "&" would otherwise be taken as a mnemonic and vanish from the title.
    store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("P&D"), QStringLiteral("sonda")}});
    auto app = make();
    auto menu = quickMenu(*app);
    // Index 1 is the first client row, after Nenhum.
    QAction* row = submenu(menu.get(), QStringLiteral("Cliente (dicionário)"))->actions().at(1);
    // iconText is the title with mnemonic markers stripped, so it reads "P&D" only when the title
    // escapes the ampersand.
    EXPECT_EQ(row->iconText(), QStringLiteral("P&D"));
    // The stored value is the raw name, without the escaping used in the title.
    EXPECT_EQ(row->data().toStringList(), (QStringList{QStringLiteral("activeProfile"), QStringLiteral("P&D")}));
}

// Pins codePointLess as a strict ordering by Unicode code point.
TEST_F(MenusTest, CodePointOrder) {
    using QuickMenuOptions::codePointLess;
    EXPECT_TRUE(codePointLess(QStringLiteral("Alfa"), QStringLiteral("alfa")));
    // A proper prefix sorts first, and equal strings are not less than each other, as sorting
    // requires.
    EXPECT_TRUE(codePointLess(QStringLiteral("alf"), QStringLiteral("alfa")));
    EXPECT_FALSE(codePointLess(QStringLiteral("alfa"), QStringLiteral("alfa")));
    EXPECT_FALSE(codePointLess(QStringLiteral("alfa"), QStringLiteral("alf")));
    // A character of the basic plane above the surrogate range sorts before a character beyond
    // that plane, in both directions.
    EXPECT_TRUE(codePointLess(QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600")));
    EXPECT_FALSE(codePointLess(QString::fromUcs4(U"\U0001F600"), QString(QChar(0xFF21))));
    // An empty string sorts before any non-empty one.
    EXPECT_TRUE(codePointLess(QString(), QStringLiteral("a")));
}

// Checks the tips shown at the top level and in submenus, including entries that must show none.
TEST_F(MenusTest, QuickMenuTipsByTitle) {
    store.setString(QStringLiteral("lastTiming"), QStringLiteral("Última limpeza: 0,8 s"));
    store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("Personalizado"), QStringLiteral("termo")},
                                                     {QStringLiteral("Acme"), QString()}});
    auto app = make(true);
    auto menu = quickMenu(*app);
    // Opens the top level at (50, 50); because it is already visible, shownTip leaves it in place.
    menu->popup(QPoint(50, 50));

    struct Case {
        QString heading;  // empty: the top level
        QString title;
        QString tip;  // empty: none shown
    };
    // The timing line and a client with no table entry must show no tip, while the client called
    // Personalizado shares the tip of the custom writing mode.
    const Case cases[] = {
        {QString(), QStringLiteral("Idioma"), QStringLiteral("O idioma em que você fala.")},
        {QString(), QStringLiteral("Dicionário e mais ajustes") + ellipsis,
         QStringLiteral("Abre a janela completa: atalhos, dicionário, snippets, chave da API e o restante.")},
        {QString(), QStringLiteral("Verificar atualizações") + ellipsis,
         QStringLiteral(
             "Confere agora se existe uma versão mais nova do Zuvo. Ele também confere sozinho uma vez por dia.")},
        {QString(), QStringLiteral("Última limpeza: 0,8 s"), QString()},
        {QStringLiteral("Idioma"), QStringLiteral("Inglês"), QStringLiteral("Inglês.")},
        {QStringLiteral("Escrever em"), QStringLiteral("Inglês"), QStringLiteral("Inglês.")},
        {QStringLiteral("Escrever em"), QStringLiteral("Espanhol"),
         QStringLiteral("Você fala em português e o texto sai em espanhol.")},
        {QStringLiteral("Cliente (dicionário)"), QStringLiteral("Nenhum"),
         QStringLiteral("Usa só o dicionário geral.")},
        {QStringLiteral("Cliente (dicionário)"), QStringLiteral("Personalizado"),
         QStringLiteral("Usa a instrução que você escreveu nos Ajustes.")},
        {QStringLiteral("Cliente (dicionário)"), QStringLiteral("Acme"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.heading + QStringLiteral(" > ") + c.title).toStdString());
        // A submenu is not open here, so shownTip pops it up itself.
        QMenu* where = c.heading.isEmpty() ? menu.get() : submenu(menu.get(), c.heading);
        ASSERT_NE(where, nullptr);
        QAction* a = item(where, c.title);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(shownTip(where, a), c.tip);
        // Each submenu is hidden after its case, so the next one opens from a clean state.
        if (where != menu.get())
            where->hide();
    }
    // Separators never carry one.
    for (QAction* a : menu->actions()) {
        // The separators of the top level must also show no tip.
        if (a->isSeparator()) {
            EXPECT_EQ(shownTip(menu.get(), a), QString());
        }
    }
    // Closes the top-level popup at the end of the test.
    menu->hide();
}

// Check marks must match the stored settings each time the quick menu is built.
TEST_F(MenusTest, CheckMarksFollowTheSettings) {
    // The defaults: one checked row in each of the six submenus and both toggles on.
    const QStringList fresh{QStringLiteral("Idioma > Português"),
                            QStringLiteral("Modelo > Mais rápido (turbo)"),
                            QStringLiteral("Limpeza do texto > IA local"),
                            QStringLiteral("Escrever em > O idioma falado"),
                            QStringLiteral("Modo de escrita > Padrão (ajusta ao aplicativo)"),
                            QStringLiteral("Cliente (dicionário) > Nenhum"),
                            QStringLiteral("Som ao começar e ao colar"),
                            QStringLiteral("Acompanhar o cursor entre as telas")};
    auto app = make();
    // With only default settings, the first build must show exactly these marks.
    EXPECT_EQ(checked(quickMenu(*app).get()), fresh);

    // Stores one profile, so an Acme row exists to be checked.
    store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("Acme"), QString()}});
    struct Case {
        const char* name;
        QString key;
        QJsonValue value;
        QStringList checks;
    };
    // Each expected list is derived from the one before, because settings written in earlier cases
    // stay in the store. Index 3 is the output row, 0 the language row and 5 the client row.
    QStringList es = fresh;
    es[3] = QStringLiteral("Escrever em > Espanhol");
    QStringList en = es;
    en[0] = QStringLiteral("Idioma > Inglês");
    QStringList acme = en;
    acme[5] = QStringLiteral("Cliente (dicionário) > Acme");
    QStringList removed = acme;
    // If activeProfile names a profile that does not exist, no client row is checked, not even
    // Nenhum, so the entry is dropped rather than replaced.
    removed.removeAt(5);
    QStringList quiet = removed;
    // With sounds off, the sound toggle no longer appears among the checked entries.
    quiet.removeAll(QStringLiteral("Som ao começar e ao colar"));
    const Case cases[] = {
        {"output es", QStringLiteral("output"), QStringLiteral("es"), es},
        {"language en", QStringLiteral("language"), QStringLiteral("en"), en},
        {"client", QStringLiteral("activeProfile"), QStringLiteral("Acme"), acme},
        {"client removed", QStringLiteral("activeProfile"), QStringLiteral("Gone"), removed},
        {"sounds off", QStringLiteral("sounds"), false, quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.set(c.key, c.value);
        // Builds a new menu so it reads the value just stored.
        EXPECT_EQ(checked(quickMenu(*app).get()), c.checks);
    }
}

// Submenu rows must be exclusive choices, and the top-level toggles must be independent check
// boxes.
TEST_F(MenusTest, OptionRowsAreRadioChoicesAndTogglesAreCheckBoxes) {
    store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("Acme"), QString()}});
    auto app = make();
    const auto menu = quickMenu(*app);
    int submenus = 0;
    for (const QAction* heading : menu->actions()) {
        if (heading->menu() == nullptr) {
            // The toggles stand alone: each is a check box of its own.
            if (heading->isCheckable()) {
                EXPECT_EQ(heading->actionGroup(), nullptr) << heading->text().toStdString();
            }
            continue;
        }
        ++submenus;
        SCOPED_TRACE(heading->text().toStdString());
        const QList<QAction*> rows = heading->menu()->actions();
        ASSERT_FALSE(rows.isEmpty());
        // One exclusive group per submenu, which Qt draws with radio marks.
        const QActionGroup* group = rows.first()->actionGroup();
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(group->isExclusive());
        for (const QAction* row : rows)
            EXPECT_EQ(row->actionGroup(), group) << row->text().toStdString();
    }
    // Five option headings plus the client heading give six submenus.
    EXPECT_EQ(submenus, 6);
}

// Choosing a row writes its value to the store, and the next menu built shows that row alone
// checked.
TEST_F(MenusTest, ChoosingARowStoresItAndTheNextOpeningShowsIt) {
    struct Case {
        QString heading;
        QString row;
        QString key;
        QString value;
    };
    const Case cases[] = {
        {QStringLiteral("Modelo"), QStringLiteral("Máxima precisão"), QStringLiteral("model"),
         QStringLiteral("precisao")},
        {QStringLiteral("Escrever em"), QStringLiteral("Inglês"), QStringLiteral("output"), QStringLiteral("en")},
        {QStringLiteral("Idioma"), QStringLiteral("Detectar automaticamente"), QStringLiteral("language"),
         QStringLiteral("auto")},
        {QStringLiteral("Cliente (dicionário)"), QStringLiteral("Nenhum"), QStringLiteral("activeProfile"), QString()},
    };
    // Starts with a client chosen, so choosing Nenhum has to change the stored value to empty.
    store.setString(QStringLiteral("activeProfile"), QStringLiteral("Acme"));
    auto app = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        {
            // The menu is deleted at the closing brace, so the checks below read the store after
            // the menu is gone and then look at a new menu.
            auto menu = quickMenu(*app);
            item(submenu(menu.get(), c.heading), c.row)->trigger();
        }
        // For Nenhum the expected value is an empty string.
        EXPECT_EQ(store.string(c.key), c.value);
        auto next = quickMenu(*app);
        for (const QAction* row : submenu(next.get(), c.heading)->actions())
            EXPECT_EQ(row->isChecked(), row->text() == c.row) << row->text().toStdString();
    }
}

// The quick menu must open at the pointer and be deleted once it is closed.
TEST_F(MenusTest, QuickMenuPopsUpAtThePointerAndGoesWhenClosed) {
    auto app = make();
    // Near the top of the 800 × 600 offscreen screen, so the whole menu fits below the pointer.
    for (const QPoint at : {QPoint(300, 10), QPoint(420, 60)}) {
        QCursor::setPos(at);
        // Stops the case if the platform did not move the cursor as asked.
        ASSERT_EQ(QCursor::pos(), at);
        app->showQuickMenu();
        auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(shown, nullptr);
        // The menu's top-left corner must sit exactly at the pointer.
        EXPECT_EQ(shown->pos(), at);
        EXPECT_EQ(titles(shown).first(), QStringLiteral("Idioma"));
        QPointer<QMenu> watch(shown);
        shown->close();
        // Delivers pending deferred deletes, so the guarded pointer shows whether closing deleted
        // the menu.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watch.isNull());
    }
}

// Triggering each quick-menu command must produce its visible effect.
TEST_F(MenusTest, QuickMenuCommandsReachTheirActions) {
    store.setStringList(QStringLiteral("history"), {QStringLiteral("mais novo"), QStringLiteral("antigo")});
    auto app = make(true);
    struct Case {
        QString title;
        std::function<bool()> happened;
    };
    // The toggles are compared with their earlier values, so these cases do not depend on the
    // defaults.
    const bool soundsBefore = store.boolean(QStringLiteral("sounds"));
    const bool followBefore = store.boolean(QStringLiteral("followCursor"));
    const Case cases[] = {
        {QStringLiteral("Copiar último ditado"), [&] { return pasteboard.text() == QStringLiteral("mais novo"); }},
        {QStringLiteral("Som ao começar e ao colar"),
         [&] { return store.boolean(QStringLiteral("sounds")) != soundsBefore; }},
        {QStringLiteral("Acompanhar o cursor entre as telas"),
         [&] { return store.boolean(QStringLiteral("followCursor")) != followBefore; }},
        {QStringLiteral("Verificar atualizações") + ellipsis,
         [&] { return updates != nullptr && updates->checks == 1; }},
        {QStringLiteral("Histórico") + ellipsis, [&] { return !app->historyWindow.isNull(); }},
        {QStringLiteral("Corrigir último ditado") + ellipsis, [&] { return !app->correctionWindow.isNull(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The effect must be absent before the trigger, so a case cannot pass because of an
        // earlier case's result.
        EXPECT_FALSE(c.happened());
        auto menu = quickMenu(*app);
        // "Copiar último ditado" copies "mais novo", the first entry stored in the history.
        item(menu.get(), c.title)->trigger();
        EXPECT_TRUE(c.happened());
    }
}
