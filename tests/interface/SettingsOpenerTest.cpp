#include "SettingsWindowFixture.h"
#include "interface/SettingsView.h"
#include "interface/ShortcutRecorder.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

using SettingsOpenerTest = SettingsWindowFixture;

}  // namespace

TEST_F(SettingsOpenerTest, OneWindowCentredAgainAtEveryOpening) {
    auto app = makeWithLogin();
    app->buildMainMenu();
    app->openSettings();
    QPointer<QWidget> window = app->settingsWindow;
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ajustes do Zuvo"));
    // As wide as the form, as high as the screen lets it be, and resizable.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->width(), 540);
    EXPECT_EQ(window->height(), std::min(680, area.height() - 42));
    EXPECT_LT(window->minimumHeight(), window->height());
    EXPECT_GT(window->maximumHeight(), window->height());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_NE(window->findChild<SettingsView*>(), nullptr);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_EQ(window->frameGeometry().center(), centre);

    // Moved away and closed: the next opening shows the same window, centred again.
    window->move(5, 5);
    window->close();
    ASSERT_FALSE(window.isNull());
    app->openSettings();
    EXPECT_EQ(app->settingsWindow, window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->frameGeometry().center(), centre);
    int views = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        views += w->findChild<SettingsView*>() != nullptr ? 1 : 0;
    EXPECT_EQ(views, 1);
}

TEST_F(SettingsOpenerTest, EscClosesItUnlessARecorderIsListening) {
    auto app = makeWithLogin();
    app->buildMainMenu();
    app->openSettings();
    QPointer<QWidget> window = app->settingsWindow;
    auto* view = window->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    QApplication::setActiveWindow(window);

    // A recording takes Esc for itself: it ends the recording, not the window.
    ShortcutRecorder* recorder = view->recorder(0);
    QPushButton* record = recorder->findChild<QPushButton*>();
    ASSERT_NE(record, nullptr);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_EQ(record->text(), QStringLiteral("Cancelar"));
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.data(),
                    Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(record->text(), QStringLiteral("Gravar"));

    QPlainTextEdit* snippets = view->editor(QStringLiteral("snippets"));
    snippets->setFocus();
    QTest::keyClick(snippets, Qt::Key_Escape);
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    app->openSettings();
    EXPECT_EQ(app->settingsWindow, window);
}

TEST_F(SettingsOpenerTest, BothMenusOpenIt) {
    const QString ellipsis = QString(QChar(0x2026));
    for (const bool fromTray : {true, false}) {
        SCOPED_TRACE(fromTray ? "status menu" : "quick menu");
        auto app = makeWithLogin();
        app->buildStatusItem();
        std::unique_ptr<QMenu> quick(app->buildQuickMenu());
        const QString title = fromTray ? QStringLiteral("Ajustes") : QStringLiteral("Dicionário e mais ajustes");
        QAction* command = item(fromTray ? app->statusItem->contextMenu() : quick.get(), title + ellipsis);
        ASSERT_NE(command, nullptr);
        command->trigger();
        ASSERT_FALSE(app->settingsWindow.isNull());
        EXPECT_TRUE(app->settingsWindow->isVisible());
    }
}

TEST_F(SettingsOpenerTest, PasteAndSelectAllWorkInItsTextFields) {
    auto app = makeWithLogin();
    app->buildMainMenu();
    app->openSettings();
    auto* view = app->settingsWindow->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    QLineEdit* field = view->claudeModelField();
    ASSERT_NE(field, nullptr);
    QApplication::setActiveWindow(app->settingsWindow);
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));

    field->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("claude-modelo-colado"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("claude-modelo-colado"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), field->text());

    // The window's own "Editar" commands do the same for the focused field.
    if (QAction* cut = item(app->settingsWindow, QStringLiteral("Recortar")))
        cut->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("claude-modelo-colado"));
    QGuiApplication::clipboard()->clear();
}

TEST_F(SettingsOpenerTest, ItsRecordersStoreOnlyWhatTheDesktopGivesAndNameTheOtherField) {
    auto app = makeWithLogin();
    app->hotkey.registerCombos();
    hotKeys.taken.insert({38, 6144});  // another program holds Ctrl + Alt + J
    app->openSettings();
    auto* view = app->settingsWindow->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    ShortcutRecorder* dictation = view->recorder(0);
    ShortcutRecorder* command = view->recorder(1);

    dictation->start();
    dictation->handle({38, 6144});
    EXPECT_EQ(dictation->problem(), QStringLiteral("Outro programa já usa Ctrl + Alt + J. Escolha outro atalho."));
    EXPECT_TRUE(dictation->recording());
    EXPECT_EQ(store.integer(QStringLiteral("mainMods")), 768);  // the one before stays
    dictation->handle({38, 2048});
    EXPECT_FALSE(dictation->recording());
    EXPECT_EQ(store.string(QStringLiteral("mainLabel")), QStringLiteral("Alt + J"));

    command->start();
    command->handle({38, 2048});
    EXPECT_EQ(command->problem(), QStringLiteral("Esse atalho já está em uso no campo “Atalho para ditar”."));
    command->stop();
    EXPECT_EQ(command->problem(), QString());
}
