// Every text the menus and windows show speaks of this desktop: no key, service or machine
// of another platform.
#include "ControllerFixture.h"
#include "interface/BarContent.h"
#include "interface/ShortcutRecorder.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/speech/LocalLanguageModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Names of the other platform's keys, services and machines, as whole words.
const QRegularExpression foreign(QStringLiteral(
    "\\b(Mac|MacBook|macOS|Apple|Keychain|Finder|Mail|Command|Option|Control|Globo|Acessibilidade|Ajustes do Sistema)\\b"));

// Declared ahead because collect() and collectActions() call each other to walk menus nested in
// actions.
void collect(const QMenu* menu, QStringList& out);

// Takes every action's text and tip, and follows its submenu, so the items of nested menus are
// scanned as well.
void collectActions(const QWidget* widget, QStringList& out) {
    for (const QAction* action : widget->actions()) {
        out << action->text() << action->toolTip();
        if (action->menu() != nullptr)
            collect(action->menu(), out);
    }
}

// The menu's own title comes first, then its actions.
void collect(const QMenu* menu, QStringList& out) {
    out << menu->title();
    collectActions(menu, out);
}

// The texts of a window and everything in it: titles, labels, buttons, picker rows, tips.
void collect(const QWidget* widget, QStringList& out) {
    // Often empty; the empty strings are removed before any counting.
    out << widget->windowTitle() << widget->toolTip() << widget->accessibleName();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        out << label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        out << button->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(widget))
        out << field->placeholderText();
    if (const auto* picker = qobject_cast<const QComboBox*>(widget)) {
        for (int i = 0; i < picker->count(); ++i)
            out << picker->itemText(i);
    }
    collectActions(widget, out);
    // Direct children only: the recursion reaches the deeper ones, and a full search at every
    // level would gather the same texts many times over.
    for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        collect(child, out);
}

// Returns the offending texts themselves, so a failure can print them.
QStringList foreignTexts(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts) {
        if (text.contains(foreign))
            found << text;
    }
    return found;
}

class ShownTextsTest : public ControllerFixture {};

}  // namespace

// Checks the pattern in both directions. With whole words "Controle" and "Macarrão" pass, since
// the letter after "Control" or "Mac" leaves no word boundary; "e-mail" passes because the match
// is case sensitive, while "Mail" on its own is caught.
TEST_F(ShownTextsTest, TheScanCatchesTheOtherPlatformsNames) {
    const QStringList caught =
        foreignTexts({QStringLiteral("Ditado por voz, direto no seu Mac"), QStringLiteral("Option + D"),
                      QStringLiteral("IA local da Apple"), QStringLiteral("Libere o microfone em Ajustes do Sistema"),
                      QStringLiteral("de e-mail no Mail")});
    EXPECT_EQ(caught.size(), 5);
    EXPECT_TRUE(foreignTexts({QStringLiteral("Controle"), QStringLiteral("Macarrão"), QStringLiteral("Alt + D"),
                              QStringLiteral("de e-mail no Thunderbird")})
                    .isEmpty());
}

// One history entry is stored first, so that history and correction have something to open; the
// windows that still do not open are skipped.
TEST_F(ShownTextsTest, MenusWindowsAndMessagesNameOnlyThisDesktop) {
    store.setStringList(QStringLiteral("history"), {QStringLiteral("um ditado")});
    auto app = make();
    app->buildMainMenu();
    app->buildStatusItem();
    QStringList texts;
    for (auto it = AppDelegate::tips().cbegin(); it != AppDelegate::tips().cend(); ++it)
        texts << it.key() << it.value();
    for (const QString& line : BarContent::loadingLines())
        texts << line;
    collect(app->statusMenu.get(), texts);
    collect(app->editMenu.get(), texts);
    const std::unique_ptr<QMenu> quick(app->buildQuickMenu());
    collect(quick.get(), texts);

    app->openSettings();
    ASSERT_FALSE(app->settingsWindow.isNull());
    // The recorder's refusals, shown under its row.
    auto* recorder = app->settingsWindow->findChild<ShortcutRecorder*>();
    ASSERT_NE(recorder, nullptr);
    recorder->start();
    // Three combinations that must each be refused, so that the refusal messages, which show only
    // during a capture, are scanned too.
    for (const KeyDown& refused : {KeyDown{0, KeyCodes::shift}, KeyDown{KeyCodes::keyC, KeyCodes::control},
                                   KeyDown{KeyCodes::keyV, KeyCodes::command}}) {
        recorder->handle(refused);
        ASSERT_FALSE(recorder->problem().isEmpty());
        texts << recorder->problem();
    }
    // Ends the capture before the window's own texts are gathered.
    recorder->stop();
    collect(app->settingsWindow.data(), texts);
    app->openHistory();
    if (!app->historyWindow.isNull())
        collect(app->historyWindow.data(), texts);
    app->correctLast();
    if (!app->correctionWindow.isNull())
        collect(app->correctionWindow.data(), texts);
    app->showWelcome();
    if (!app->welcomeWindow.isNull())
        collect(app->welcomeWindow.data(), texts);

    texts.removeAll(QString());
    // A floor on the number of texts, so that a walk which stops early cannot pass by finding
    // nothing.
    ASSERT_GT(texts.size(), 150);
    EXPECT_EQ(foreignTexts(texts).join(QLatin1Char('\n')).toStdString(), "");
    // Texts that must be present, proving that the status menu, the settings window and the
    // recorder were really walked.
    EXPECT_TRUE(texts.contains(QStringLiteral("Segurar Alt direito (AltGr)")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Segurar Ctrl direito")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Shift + Super + D")));
}

// The tip must name the very path the model is looked for in.
TEST_F(ShownTextsTest, TheLocalModelsTipNamesTheFileWhereItIsLooked) {
    const QString expected =
        QStringLiteral("Roda no próprio computador. Nada sai da máquina. Precisa de um modelo GGUF em %1.")
            .arg(LlamaLanguageModel::shownModelPath());
    EXPECT_EQ(AppDelegate::tips().value(QStringLiteral("IA local")), expected);

    // The folders a real run finds (the tests' own are Qt's test folders).
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Test mode sends QStandardPaths to Qt's test folders, so it is turned off to get the paths a
    // real run uses, and turned back on before the checks so a failing check cannot leave it off.
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_DATA_HOME", "/srv/dados");
    const QString moved = LlamaLanguageModel::shownModelPath();
    // A folder inside the home folder is shown beginning with "~", as the expectation below reads.
    qputenv("XDG_DATA_HOME", QDir::homePath().toUtf8() + "/dados");
    const QString movedUnderHome = LlamaLanguageModel::shownModelPath();
    qunsetenv("XDG_DATA_HOME");
    const QString standard = LlamaLanguageModel::shownModelPath();
    // Puts the saved value back when there was one, so the tests that follow see the same
    // environment.
    if (!saved.isNull())
        qputenv("XDG_DATA_HOME", saved);
    QStandardPaths::setTestModeEnabled(true);
    EXPECT_EQ(moved, QStringLiteral("/srv/dados/zuvo/local-model.gguf"));
    EXPECT_EQ(movedUnderHome, QStringLiteral("~/dados/zuvo/local-model.gguf"));
    EXPECT_EQ(standard, QStringLiteral("~/.local/share/zuvo/local-model.gguf"));
}
