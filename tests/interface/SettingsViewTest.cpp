#include "Screenshot.h"
#include "interface/KeyCap.h"
#include "interface/ProfileEditor.h"
#include "interface/SettingsView.h"
#include "interface/ShortcutRecorder.h"
#include "platform/base/SystemLog.h"
#include "platform/desktop/LoginItem.h"
#include "platform/speech/LocalLanguageModel.h"
#include "support/Await.h"
#include "support/FakeSecretStore.h"
#include "support/TempDir.h"
#include "text/Corrections.h"
#include "text/Keychain.h"
#include "text/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

QCoro::Task<bool> answer(bool available) {
    co_return available;
}

// Lets the layouts catch up with a change: each level of the form settles in a pass of its own.
void settleLayouts() {
    for (int pass = 0; pass < 12; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

const FakeSecretStore::Item apiKeyItem{QStringLiteral("com.example.zuvo"), QStringLiteral("anthropic-api-key")};

class SettingsViewTest : public ::testing::Test {
protected:
    SettingsViewTest() : loginItem(dir.file(QStringLiteral("autostart")), QStringLiteral("/usr/bin/zuvo")) {
        Settings::useStore(&store);
        Settings::registerDefaults();
        Keychain::useStore(&secrets);
        SystemLog::useSink([this](const QString& line) { log << line; });
    }
    ~SettingsViewTest() override {
        SystemLog::useSink({});
        Keychain::useStore(nullptr);
        Settings::useStore(nullptr);
    }

    std::unique_ptr<SettingsView> open(bool localModel = false) {
        auto view =
            std::make_unique<SettingsView>(Settings::d(), loginItem, [localModel] { return answer(localModel); });
        view->show();
        QApplication::setActiveWindow(view.get());
        return view;
    }

    static void choose(QComboBox* box, const QString& title) {
        // As the user does it: step through the list with the arrow keys.
        const int target = box->findText(title);
        ASSERT_GE(target, 0) << title.toStdString();
        while (box->currentIndex() != target)
            QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }

    static void clickToggle(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    QString storedKey() const { return QString::fromUtf8(secrets.items.value(apiKeyItem)); }

    TempDir dir;
    DefaultsStore store;
    FakeSecretStore secrets;
    AutostartLoginItem loginItem;
    QStringList log;
};

}  // namespace

TEST_F(SettingsViewTest, AFreshInstallationShowsTheRegisteredDefaults) {
    auto view = open();
    const std::pair<const char*, const char*> shown[] = {
        {"Idioma", "Português"},
        {"Escrever em", "O idioma falado"},
        {"Modelo", "Mais rápido (large-v3 turbo)"},
        {"Tecla extra (segurar para falar)", "Segurar Alt direito (AltGr)"},
        {"Quem revisa", "IA local (nenhum modelo instalado)"},
        {"Modo", "Padrão (ajusta ao aplicativo)"},
    };
    for (const auto& [title, option] : shown)
        EXPECT_EQ(view->picker(QString::fromUtf8(title))->currentText(), QString::fromUtf8(option)) << title;
    EXPECT_TRUE(view->toggle(QStringLiteral("Som ao começar e ao colar"))->isChecked());
    EXPECT_TRUE(view->toggle(QStringLiteral("Botão acompanha o cursor entre as telas"))->isChecked());
    EXPECT_FALSE(view->toggle(QStringLiteral("Abrir o Zuvo ao entrar na sessão"))->isChecked());
    ASSERT_EQ(view->shortcutCaps().size(), 6U);
    EXPECT_EQ(view->shortcutCaps()[0]->text(), QStringLiteral("Shift + Super + D"));
    EXPECT_EQ(view->shortcutCaps()[1]->text(), QStringLiteral("Esc"));
    EXPECT_EQ(view->shortcutCaps()[2]->text(), QStringLiteral("Ctrl + Super + D"));
    EXPECT_EQ(view->editor(QStringLiteral("dictionary"))->toPlainText(), store.string(QStringLiteral("dictionary")));
    EXPECT_TRUE(view->editor(QStringLiteral("dictionary"))->toPlainText().startsWith(QStringLiteral("CAPI\nGTM")));
    EXPECT_FALSE(view->claudeRows()->isVisible());
    EXPECT_FALSE(view->customRows()->isVisible());
    // Opening the form writes nothing.
    EXPECT_TRUE(secrets.calls.filter(QStringLiteral("store")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(loginItem.entryPath()));
}

TEST_F(SettingsViewTest, PickersAndTogglesWriteAtOnceAndFollowChangesMadeElsewhere) {
    auto view = open();
    choose(view->picker(QStringLiteral("Idioma")), QStringLiteral("Detectar automaticamente"));
    EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("auto"));
    choose(view->picker(QStringLiteral("Modelo")), QStringLiteral("Máxima precisão (Whisper large-v3)"));
    EXPECT_EQ(store.string(QStringLiteral("model")), QStringLiteral("precisao"));
    clickToggle(view->toggle(QStringLiteral("Som ao começar e ao colar")));
    EXPECT_FALSE(store.boolean(QStringLiteral("sounds")));

    // The quick menu and the menu toggles write the same keys.
    store.setString(QStringLiteral("output"), QStringLiteral("es"));
    store.setBool(QStringLiteral("followCursor"), false);
    store.setString(QStringLiteral("hotkey"), QStringLiteral("fn"));
    EXPECT_EQ(view->picker(QStringLiteral("Escrever em"))->currentText(),
              QStringLiteral("Espanhol (traduz o que você fala)"));
    EXPECT_FALSE(view->toggle(QStringLiteral("Botão acompanha o cursor entre as telas"))->isChecked());
    // The X server sees no Fn key on a PC keyboard: "fn" is the right Ctrl key here, under
    // the same stored value.
    QComboBox* hold = view->picker(QStringLiteral("Tecla extra (segurar para falar)"));
    ASSERT_EQ(hold->count(), 2);
    EXPECT_EQ(hold->currentText(), QStringLiteral("Segurar Ctrl direito"));
    store.setString(QStringLiteral("hotkey"), QStringLiteral("ropt"));
    EXPECT_EQ(hold->currentText(), QStringLiteral("Segurar Alt direito (AltGr)"));
    choose(hold, QStringLiteral("Segurar Ctrl direito"));
    EXPECT_EQ(store.string(QStringLiteral("hotkey")), QStringLiteral("fn"));
}

TEST_F(SettingsViewTest, ClaudeRowsComeAndGoWithTheCleanupSetting) {
    secrets.items.insert(apiKeyItem, "sk-guardada");
    auto view = open();
    EXPECT_EQ(view->apiKeyField()->text(), QStringLiteral("sk-guardada"));
    EXPECT_EQ(view->apiKeyField()->echoMode(), QLineEdit::Password);

    choose(view->picker(QStringLiteral("Quem revisa")), QStringLiteral("Claude pela API"));
    EXPECT_EQ(store.string(QStringLiteral("cleanup")), QStringLiteral("claude"));
    EXPECT_TRUE(view->claudeRows()->isVisible());
    EXPECT_EQ(view->claudeModelField()->text(), QStringLiteral("claude-haiku-5-5"));

    store.setString(QStringLiteral("cleanup"), QStringLiteral("regras"));  // from the quick menu
    EXPECT_FALSE(view->claudeRows()->isVisible());
    EXPECT_EQ(storedKey(), QStringLiteral("sk-guardada"));
    store.setString(QStringLiteral("cleanup"), QStringLiteral("Claude"));  // exact match only
    EXPECT_FALSE(view->claudeRows()->isVisible());
    store.setString(QStringLiteral("cleanup"), QStringLiteral("claude"));
    EXPECT_TRUE(view->claudeRows()->isVisible());
}

TEST_F(SettingsViewTest, TheApiKeyIsSavedAtEveryKeystrokeAndRemovedWhenEmptied) {
    store.setString(QStringLiteral("cleanup"), QStringLiteral("claude"));
    auto view = open();
    QLineEdit* field = view->apiKeyField();
    field->setFocus();
    for (const QString& prefix :
         {QStringLiteral("s"), QStringLiteral("sk"), QStringLiteral("sk-"), QStringLiteral("sk-1")}) {
        QTest::keyClick(field, prefix.back().toLatin1());
        EXPECT_EQ(storedKey(), prefix);
    }
    // Blanks are kept as typed.
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(storedKey(), QStringLiteral("sk-1 "));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(secrets.items.contains(apiKeyItem));
    EXPECT_FALSE(store.contains(QStringLiteral("apiKey")));

    // The Claude model is a plain setting, stored as typed.
    view->claudeModelField()->selectAll();
    QTest::keyClicks(view->claudeModelField(), QStringLiteral(" claude-sonnet"));
    EXPECT_EQ(store.string(QStringLiteral("claudeModel")), QStringLiteral(" claude-sonnet"));
}

TEST_F(SettingsViewTest, CustomModeShowsItsInstructionEditor) {
    store.setString(QStringLiteral("customMode"), QStringLiteral("Responda curto."));
    auto view = open();
    choose(view->picker(QStringLiteral("Modo")), QStringLiteral("Personalizado"));
    EXPECT_EQ(store.string(QStringLiteral("mode")), QStringLiteral("custom"));
    EXPECT_TRUE(view->customRows()->isVisible());
    EXPECT_EQ(view->editor(QStringLiteral("customMode"))->toPlainText(), QStringLiteral("Responda curto."));
    choose(view->picker(QStringLiteral("Modo")), QStringLiteral("Rascunho de conteúdo"));
    EXPECT_FALSE(view->customRows()->isVisible());
    EXPECT_EQ(store.string(QStringLiteral("customMode")), QStringLiteral("Responda curto."));
}

TEST_F(SettingsViewTest, EditorsStoreTheirTextAsTypedAndShowChangesFromElsewhere) {
    auto view = open();
    QPlainTextEdit* snippets = view->editor(QStringLiteral("snippets"));
    snippets->setFocus();
    QTest::keyClicks(snippets, QStringLiteral(" assinatura => Ana"));
    EXPECT_EQ(store.string(QStringLiteral("snippets")), QStringLiteral(" assinatura => Ana"));

    // A correction learnt in the correction window lands in the replacements editor.
    Corrections::learn({{QStringLiteral("meta"), QStringLiteral("Meta")}});
    EXPECT_EQ(view->editor(QStringLiteral("replacements"))->toPlainText(), QStringLiteral("meta => Meta"));

    // A recorded shortcut shows in the read-only rows at once.
    store.setString(QStringLiteral("cmdLabel"), QStringLiteral("Ctrl + F5"));
    EXPECT_EQ(view->shortcutCaps()[2]->text(), QStringLiteral("Ctrl + F5"));
}

TEST_F(SettingsViewTest, TabAndShiftTabLeaveEveryMultiLineFieldWithoutTypingATab) {
    store.setString(QStringLiteral("mode"), QStringLiteral("custom"));
    store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("Zunk"), QStringLiteral("Zunk")}});
    store.setString(QStringLiteral("activeProfile"), QStringLiteral("Zunk"));
    auto view = open();
    std::vector<std::pair<QString, QPlainTextEdit*>> fields;
    for (const char* key : {"customMode", "snippets", "dictionary", "replacements"})
        fields.emplace_back(QString::fromLatin1(key), view->editor(QString::fromLatin1(key)));
    fields.emplace_back(QStringLiteral("profiles"), view->profileEditor()->findChild<QPlainTextEdit*>());
    for (const auto& [key, field] : fields) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isVisible());
        const QString before = field->toPlainText();
        for (const bool back : {false, true}) {
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
            QTest::keyClick(field, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_FALSE(field->hasFocus()) << (back ? "Shift+Tab" : "Tab");
            EXPECT_EQ(field->toPlainText(), before);
        }
    }
    for (const char* key : {"customMode", "snippets", "dictionary", "replacements"})
        EXPECT_FALSE(store.string(QString::fromLatin1(key)).value_or(QString()).contains(QLatin1Char('\t'))) << key;
    EXPECT_EQ(store.dictionary(QStringLiteral("profiles"))
                  .value_or(DefaultsStore::Dictionary{})
                  .value(QStringLiteral("Zunk")),
              QStringLiteral("Zunk"));
}

TEST_F(SettingsViewTest, ShortcutLabelsShowWholeOrCutWithTheWholeInTheirTip) {
    auto view = open();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Nothing of the widget cut off by its row or by the window.
    const auto inView = [scroll](QWidget* widget) {
        scroll->ensureWidgetVisible(widget);
        settleLayouts();
        const QRect shown = widget->visibleRegion().boundingRect();
        return shown.left() == 0 && shown.right() == widget->width() - 1;
    };
    // What the pointer resting on the cap shows.
    const auto tipOver = [](KeyCap* cap) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        const QPoint at = cap->rect().center();
        QHelpEvent event(QEvent::ToolTip, at, cap->mapToGlobal(at));
        QApplication::sendEvent(cap, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    struct Case {
        QString label;
        bool whole;
    };
    const Case cases[] = {
        {QStringLiteral("Ctrl + Alt + Shift + Espaço"), true},
        {QStringLiteral("Ctrl + Alt + Shift + Super + F5"), true},
        // The longest a recording can give.
        {QStringLiteral("Ctrl + Alt + Shift + Super + Tecla 121"), true},
        // Only a settings file edited by hand holds more.
        {QStringLiteral("Ctrl + Alt + Shift + Super + Tecla 121 + Tecla 122 + Tecla 123 + Tecla 124"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        store.setString(QStringLiteral("mainLabel"), c.label);
        store.setString(QStringLiteral("cmdLabel"), c.label);
        settleLayouts();
        const std::pair<const char*, KeyCap*> caps[] = {
            {"first row of Atalhos", view->shortcutCaps()[0]},
            {"third row of Atalhos", view->shortcutCaps()[2]},
            {"dictation recorder", view->recorder(0)->keyCap()},
            {"command recorder", view->recorder(1)->keyCap()},
        };
        for (const auto& [where, cap] : caps) {
            SCOPED_TRACE(where);
            EXPECT_EQ(cap->text(), c.label);
            EXPECT_TRUE(inView(cap));
            const QString shown = cap->shownText();
            EXPECT_LE(cap->fontMetrics().horizontalAdvance(shown), cap->contentsRect().width());
            if (c.whole) {
                EXPECT_EQ(shown, c.label);
                EXPECT_NE(tipOver(cap), c.label);  // the row's own tip, if any
            } else {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                EXPECT_TRUE(c.label.startsWith(shown.chopped(1))) << shown.toStdString();
                EXPECT_EQ(tipOver(cap), c.label);
            }
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(inView(view->recorder(i)->button())) << "button of recorder " << i;
    }
    // The longest recorded label, for a person to look at.
    store.setString(QStringLiteral("mainLabel"), cases[2].label);
    store.setString(QStringLiteral("cmdLabel"), cases[1].label);
    settleLayouts();
    scroll->verticalScrollBar()->setValue(0);
    saveScreenshot(*view, QStringLiteral("settings-long-shortcuts"));
    scroll->ensureWidgetVisible(view->recorder(1));
    saveScreenshot(*view, QStringLiteral("settings-long-shortcuts-recorders"));
}

TEST_F(SettingsViewTest, LocalModelOptionCarriesTheSuffixOnlyWhenUnavailable) {
    EXPECT_EQ(SettingsView::localOptionLabel(true), QStringLiteral("IA local"));
    EXPECT_EQ(SettingsView::localOptionLabel(false), QStringLiteral("IA local (nenhum modelo instalado)"));
    auto view = open(true);
    EXPECT_EQ(view->picker(QStringLiteral("Quem revisa"))->currentText(), QStringLiteral("IA local"));

    // Unavailable, it can still be chosen.
    auto unavailable = open(false);
    store.setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
    choose(unavailable->picker(QStringLiteral("Quem revisa")), QStringLiteral("IA local (nenhum modelo instalado)"));
    EXPECT_EQ(store.string(QStringLiteral("cleanup")), QStringLiteral("apple"));
}

TEST_F(SettingsViewTest, TheLocalOptionSaysWhereItsModelGoesAndAChosenFileIsTriedFirst) {
    // Where the model is looked for: the test run's private data folder, empty.
    ASSERT_FALSE(QFileInfo::exists(LlamaLanguageModel::defaultModelPath()));
    auto view = open(false);
    QComboBox* cleanup = view->picker(QStringLiteral("Quem revisa"));
    const QString tip = cleanup->itemData(cleanup->findData(QStringLiteral("apple")), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(LlamaLanguageModel::shownModelPath())) << tip.toStdString();
    ASSERT_NE(view->modelButton(), nullptr);
    EXPECT_EQ(view->modelButton()->text(), QStringLiteral("Escolher modelo GGUF…"));
    EXPECT_FALSE(view->modelMessage()->isVisible());

    // A file that is no model: refused in plain words, and nothing is put in place.
    const QString notAModel = dir.file(QStringLiteral("notas.gguf"));
    QFile file(notAModel);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("não é um modelo");
    file.close();
    await(view->installModel(notAModel));
    EXPECT_TRUE(view->modelMessage()->isVisible());
    EXPECT_TRUE(view->modelMessage()->text().startsWith(QStringLiteral("Este arquivo não serve como modelo local")))
        << view->modelMessage()->text().toStdString();
    EXPECT_TRUE(view->modelButton()->isEnabled());
    EXPECT_FALSE(QFileInfo(LlamaLanguageModel::defaultModelPath()).exists());
}

TEST_F(SettingsViewTest, LoginSwitchWritesAndRemovesTheAutostartEntry) {
    auto view = open();
    QCheckBox* login = view->toggle(QStringLiteral("Abrir o Zuvo ao entrar na sessão"));
    clickToggle(login);
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("autostart/zuvo.desktop"))));
    clickToggle(login);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("autostart/zuvo.desktop"))));
    EXPECT_TRUE(log.isEmpty());

    // Read once, when the form is built.
    ASSERT_TRUE(loginItem.enable().ok());
    EXPECT_TRUE(open()->toggle(QStringLiteral("Abrir o Zuvo ao entrar na sessão"))->isChecked());
}

TEST_F(SettingsViewTest, ARefusedLoginChangeIsLoggedAndTheSwitchKeepsTheChoice) {
    QFile blocker(dir.file(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto view = open();
    QCheckBox* login = view->toggle(QStringLiteral("Abrir o Zuvo ao entrar na sessão"));
    clickToggle(login);
    EXPECT_TRUE(login->isChecked());
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Zuvo: não consegui mudar a abertura automática: ")))
        << log[0].toStdString();
    EXPECT_GT(log[0].size(), QStringLiteral("Zuvo: não consegui mudar a abertura automática: ").size());
}

TEST_F(SettingsViewTest, RecordersAndClientEditorWriteTheirOwnKeys) {
    auto view = open();
    ShortcutRecorder* command = view->recorder(1);
    command->start();
    QTest::keyClick(view.get(), Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(store.integer(QStringLiteral("cmdKey")), 96);
    EXPECT_EQ(store.integer(QStringLiteral("cmdMods")), 4096);
    EXPECT_EQ(view->shortcutCaps()[2]->text(), QStringLiteral("Ctrl + F5"));
    EXPECT_EQ(store.integer(QStringLiteral("mainMods")), 768);

    view->profileEditor()->newNameField()->insert(QStringLiteral("Zunk"));
    QTest::mouseClick(view->profileEditor()->addButton(), Qt::LeftButton);
    EXPECT_EQ(store.string(QStringLiteral("activeProfile")), QStringLiteral("Zunk"));
}

TEST_F(SettingsViewTest, ControlsCarryTheirTooltips) {
    auto view = open();
    EXPECT_EQ(SettingsView::tooltipOf(view->picker(QStringLiteral("Idioma"))),
              QStringLiteral("O idioma em que você fala. Em Detectar automaticamente, o Zuvo descobre sozinho, com um "
                             "pouco mais de demora."));
    EXPECT_EQ(SettingsView::tooltipOf(view->toggle(QStringLiteral("Abrir o Zuvo ao entrar na sessão"))),
              QStringLiteral("Abre o Zuvo sozinho toda vez que você entra na sua sessão."));
    EXPECT_EQ(
        SettingsView::tooltipOf(view->recorder(0)->button()),
        QStringLiteral("O atalho que começa e para o ditado. Clique em Gravar e aperte a combinação que quiser."));
    EXPECT_EQ(
        SettingsView::tooltipOf(view->editor(QStringLiteral("replacements"))),
        QStringLiteral("Trocas automáticas: sempre que o Zuvo escrever o termo da esquerda, ele vira o da direita."));
    EXPECT_EQ(SettingsView::tooltipOf(view->profileEditor()->picker()),
              QStringLiteral("Um vocabulário para cada cliente. Os termos do cliente ativo têm prioridade sobre o "
                             "dicionário geral."));
    EXPECT_TRUE(SettingsView::tooltipOf(view->editor(QStringLiteral("customMode"))).isEmpty());
    // The hold key as a Brazilian keyboard names it, and what happens when it types.
    EXPECT_EQ(SettingsView::tooltipOf(view->picker(QStringLiteral("Tecla extra (segurar para falar)"))),
              QStringLiteral("Uma tecla sozinha para segurar enquanto fala: o Alt direito (AltGr) ou o Ctrl direito. "
                             "Usada com outra tecla, como AltGr+Q para digitar / ou Ctrl+C para copiar, não começa "
                             "ditado."));
}

TEST_F(SettingsViewTest, Screenshots) {
    store.setString(QStringLiteral("cleanup"), QStringLiteral("claude"));
    store.setString(QStringLiteral("mode"), QStringLiteral("custom"));
    store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("Zunk"), QStringLiteral("GTM\nCAPI")}});
    store.setString(QStringLiteral("activeProfile"), QStringLiteral("Zunk"));
    secrets.items.insert(apiKeyItem, "sk-ant-exemplo");
    auto view = open();
    saveScreenshot(*view, QStringLiteral("settings"));
    // The whole form, as it scrolls.
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* content = scroll->widget();
    content->resize(content->width(), content->sizeHint().height());
    saveScreenshot(*content, QStringLiteral("settings-full"));
}

TEST_F(SettingsViewTest, TheWheelOverAPickerScrollsTheFormUnlessThePickerHasTheFocus) {
    auto view = open();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the form is taller than the window";
    const auto wheel = [](QWidget* target, int notches) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };

    const QList<QComboBox*> pickers = view->findChildren<QComboBox*>();
    ASSERT_GE(pickers.size(), 5);
    QStringList written;
    QObject::connect(&store, &DefaultsStore::changed, [&](const QString& key) { written << key; });
    for (QComboBox* picker : pickers) {
        SCOPED_TRACE(picker->currentText().toStdString());
        scroll->ensureWidgetVisible(picker);
        const int index = picker->currentIndex();
        const int scrolled = bar->value();
        wheel(picker, bar->value() < bar->maximum() ? 1 : -1);
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_NE(bar->value(), scrolled) << "the form scrolls instead";
        EXPECT_FALSE(picker->hasFocus()) << "the wheel does not give it the focus";
    }
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();

    // Once the user has clicked or tabbed into it, the wheel steps through its options.
    QComboBox* language = view->picker(QStringLiteral("Idioma"));
    scroll->ensureWidgetVisible(language);
    language->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return language->hasFocus(); }, 2000));
    const int scrolled = bar->value();
    wheel(language, 1);
    EXPECT_EQ(store.string(QStringLiteral("language")), QStringLiteral("en"));
    EXPECT_EQ(bar->value(), scrolled);
}
