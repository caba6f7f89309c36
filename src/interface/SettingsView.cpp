/*
 * Builds the scrolling settings form and keeps each control in step with the settings store. The
 * builder helpers create a control, connect its user action to a store write, and register a sync
 * function with follow(), which runs it at once and again whenever the store reports a change to
 * that key. A user's change therefore reaches the screen through the same follower path as a
 * change made elsewhere. The login switch, the API key and the local model installer work outside
 * that path, calling LoginItem, Keychain and a background install directly.
 */
#include "interface/SettingsView.h"

#include "interface/KeyCap.h"
#include "interface/LocalModelInstall.h"
#include "interface/Look.h"
#include "interface/PickerWheel.h"
#include "interface/PlainTextEditor.h"
#include "interface/ProfileEditor.h"
#include "interface/ShortcutRecorder.h"
#include "platform/base/SystemLog.h"
#include "platform/desktop/LoginItem.h"
#include "platform/speech/LocalLanguageModel.h"
#include "session/Updater.h"
#include "text/Keychain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <QCoroFuture>

#include <utility>

namespace {

// One rounded group of the form.
class FormGroup final : public QWidget {
public:
    explicit FormGroup(QWidget* parent) : QWidget(parent) {
        // rowsOf() later casts this layout back, so every helper that adds to a group relies on it
        // being a QVBoxLayout.
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(12, 10, 12, 10);
        rows->setSpacing(10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        // Inset by half a pixel so the one-pixel outline falls on whole pixels and is not clipped
        // at the widget's edges.
        plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(plate, QColor(255, 255, 255));
        painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
        painter.drawPath(plate);
    }
};

// A pop-up list at its natural width that gives way when the row is too narrow for it.
class Picker final : public QComboBox {
public:
    explicit Picker(QWidget* parent) : QComboBox(parent) { setSizeAdjustPolicy(QComboBox::AdjustToContents); }
    // A minimum of 120 lets the row shrink the list below its contents' width on a narrow window,
    // while the height stays Qt's own.
    QSize minimumSizeHint() const override { return {120, QComboBox::minimumSizeHint().height()}; }
};

QVBoxLayout* rowsOf(QWidget* group) {
    // The cast holds only for widgets given a QVBoxLayout: the groups, claudeRows_ and
    // customRows_, the three kinds passed here.
    return static_cast<QVBoxLayout*>(group->layout());
}

// These keys are read in more than one place below; naming them once keeps each picker and its
// show-or-hide follower on the same string.
const QString cleanupKey = QStringLiteral("cleanup");
const QString modeKey = QStringLiteral("mode");

}  // namespace

SettingsView::SettingsView(DefaultsStore& store,
                           LoginItem& loginItem,
                           Availability localModelAvailable,
                           QWidget* parent)
    : QWidget(parent), store_(store), loginItem_(loginItem), localModelAvailable_(std::move(localModelAvailable)) {
    setFont(Look::body());
    // The window colour shows behind the white groups because the content widget and the scroll
    // viewport below are left transparent.
    setAutoFillBackground(true);
    QPalette window = palette();
    window.setColor(QPalette::Window, QColor(0xec, 0xec, 0xee));
    setPalette(window);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable content widget takes the viewport's width, and with no horizontal bar the rows
    // wrap instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(20, 16, 20, 20);
    form->setSpacing(6);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);

    // 1. Header: icon, name, line, version.
    {
        QWidget* group = section(QString(), form);
        QWidget* header = row(group);
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(14);
        auto* icon = new QLabel(header);
        // Rendered at this view's device pixel ratio so the icon is sharp on scaled screens, while
        // the label keeps the icon's logical size.
        icon->setPixmap(Look::appIcon(56, devicePixelRatioF()));
        icon->setFixedSize(56, 56);
        line->addWidget(icon);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* name = new QLabel(QStringLiteral("Zuvo"), header);
        name->setFont(Look::font(17, QFont::Bold));
        auto* tagline = new QLabel(QStringLiteral("Ditado por voz, direto no seu computador"), header);
        tagline->setFont(Look::subheadline());
        Look::setTextColor(tagline, Look::secondary());
        auto* version = new QLabel(Updater::versionText(), header);
        version->setFont(Look::caption());
        Look::setTextColor(version, Look::secondary());
        lines->addWidget(name);
        lines->addWidget(tagline);
        lines->addWidget(version);
        line->addLayout(lines, 1);
    }

    // 2. Shortcuts, read-only: key caps in a column at least 170 wide that widens to the
    // longest of them, so that a recorded combination reads whole; the descriptions wrap.
    {
        QWidget* group = section(QStringLiteral("Atalhos"), form);
        auto* table = new QWidget(group);
        auto* grid = new QGridLayout(table);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        // Row spacing copied from the group, so the table's rows line up with ordinary rows in
        // other groups.
        grid->setVerticalSpacing(rowsOf(group)->spacing());
        grid->setColumnMinimumWidth(0, 170);
        grid->setColumnStretch(1, 1);
        rowsOf(group)->addWidget(table);
        // A label key makes the cap follow that stored label; an empty key leaves the cap showing
        // its fixed text.
        addShortcutRow(grid, QStringLiteral("mainLabel"), {},
                       QStringLiteral("Começa e para o ditado (toque), ou grava enquanto segura"));
        addShortcutRow(grid, {}, QStringLiteral("Esc"),
                       QStringLiteral("Cancela o ditado em andamento, sem colar nada"));
        addShortcutRow(grid, QStringLiteral("cmdLabel"), {},
                       QStringLiteral("Modo comando: selecione um texto e diga o que fazer com ele"));
        addShortcutRow(grid, {}, QStringLiteral("Clique no botão"), QStringLiteral("Começa e para o ditado"));
        addShortcutRow(grid, {}, QStringLiteral("Mouse sobre o botão"),
                       QStringLiteral("Mostra a engrenagem com o menu rápido"));
        addShortcutRow(grid, {}, QStringLiteral("Arrastar o botão"), QStringLiteral("Muda o botão de lugar na tela"));
    }

    // 3. Dictation.
    {
        QWidget* group = section(QStringLiteral("Ditado"), form);
        addPicker(group, QStringLiteral("Idioma"), QStringLiteral("language"),
                  {{QStringLiteral("Português"), QStringLiteral("pt")},
                   {QStringLiteral("Inglês"), QStringLiteral("en")},
                   {QStringLiteral("Detectar automaticamente"), QStringLiteral("auto")}},
                  QStringLiteral("O idioma em que você fala. Em Detectar automaticamente, o Zuvo descobre sozinho, com "
                                 "um pouco mais de demora."));
        addPicker(group, QStringLiteral("Escrever em"), QStringLiteral("output"),
                  {{QStringLiteral("O idioma falado"), QStringLiteral("same")},
                   {QStringLiteral("Inglês (traduz o que você fala)"), QStringLiteral("en")},
                   {QStringLiteral("Espanhol (traduz o que você fala)"), QStringLiteral("es")}},
                  QStringLiteral("Em que idioma o texto é colado. Escolha Inglês ou Espanhol para falar em português e "
                                 "sair traduzido. Precisa de uma IA ativa."));
        addPicker(group, QStringLiteral("Modelo"), QStringLiteral("model"),
                  {{QStringLiteral("Máxima precisão (Whisper large-v3)"), QStringLiteral("precisao")},
                   {QStringLiteral("Mais rápido (large-v3 turbo)"), QStringLiteral("rapido")}},
                  QStringLiteral("O motor que transforma a voz em texto. O rápido responde antes; o de máxima precisão "
                                 "erra menos, mas é mais lento e usa mais memória."));
        const QString mainTitle = QStringLiteral("Atalho para ditar");
        const QString commandTitle = QStringLiteral("Atalho do modo comando");
        // The two recorders mirror each other: each gets its own key, modifiers and label
        // settings, plus the other's key, modifiers and title.
        auto* main = new ShortcutRecorder(store_, mainTitle, QStringLiteral("mainKey"), QStringLiteral("mainMods"),
                                          QStringLiteral("mainLabel"), QStringLiteral("cmdKey"),
                                          QStringLiteral("cmdMods"), commandTitle, group);
        auto* command = new ShortcutRecorder(store_, commandTitle, QStringLiteral("cmdKey"), QStringLiteral("cmdMods"),
                                             QStringLiteral("cmdLabel"), QStringLiteral("mainKey"),
                                             QStringLiteral("mainMods"), mainTitle, group);
        main->setToolTip(
            QStringLiteral("O atalho que começa e para o ditado. Clique em Gravar e aperte a combinação que quiser."));
        command->setToolTip(QStringLiteral(
            "O atalho do modo comando: selecione um texto, aperte o atalho e diga o que fazer com ele."));
        rowsOf(group)->addWidget(main);
        rowsOf(group)->addWidget(command);
        recorders_ = {main, command};
        rowsOf(group)->addWidget(Look::footnoteLabel(
            QStringLiteral("Clique em Gravar e aperte a combinação que quiser, com Ctrl, Alt ou Super. Se o "
                           "atalho novo não responder, outro app já está usando: grave outro."),
            group));
        // "fn" keeps its stored name; the X server sees no Fn key on PC keyboards, so that
        // choice is the right Ctrl key here.
        addPicker(group, QStringLiteral("Tecla extra (segurar para falar)"), QStringLiteral("hotkey"),
                  {{QStringLiteral("Segurar Ctrl direito"), QStringLiteral("fn")},
                   {QStringLiteral("Segurar Alt direito (AltGr)"), QStringLiteral("ropt")}},
                  QStringLiteral("Uma tecla sozinha para segurar enquanto fala: o Alt direito (AltGr) ou o Ctrl "
                                 "direito. Usada com outra tecla, como AltGr+Q para digitar / ou Ctrl+C para copiar, "
                                 "não começa ditado."));
    }

    // 4. General.
    {
        QWidget* group = section(QStringLiteral("Geral"), form);
        // The row serves only to hold the tooltip; the switch is registered in toggles_ by its
        // text, so toggle() finds it like the store-bound ones.
        QWidget* loginRow = row(group, QStringLiteral("Abre o Zuvo sozinho toda vez que você entra na sua sessão."));
        auto* login = new QCheckBox(QStringLiteral("Abrir o Zuvo ao entrar na sessão"), loginRow);
        (new QHBoxLayout(loginRow))->addWidget(login);
        loginRow->layout()->setContentsMargins(0, 0, 0, 0);
        // The state comes from LoginItem, not the store, and is read only here.
        login->setChecked(loginItem_.isEnabled());
        toggles_.insert(login->text(), login);
        // setChecked runs before this connect, so showing the current state does not call enable
        // or disable.
        connect(login, &QCheckBox::toggled, this, &SettingsView::changeLoginItem);
        addToggle(group, QStringLiteral("Som ao começar e ao colar"), QStringLiteral("sounds"),
                  QStringLiteral("Toca um som curto quando a gravação começa e outro quando o texto é colado."));
        addToggle(group, QStringLiteral("Botão acompanha o cursor entre as telas"), QStringLiteral("followCursor"),
                  QStringLiteral("Com mais de um monitor, o botão flutuante vai para a tela onde o cursor estiver."));
        rowsOf(group)->addWidget(Look::footnoteLabel(QStringLiteral("Esc cancela o ditado em andamento."), group));
    }

    // 5. Cleanup, with the Claude rows only for "claude".
    {
        QWidget* group = section(QStringLiteral("Limpeza do texto"), form);
        // The first row starts with the no-model label; refreshLocalOption corrects it once
        // availability is known.
        cleanup_ =
            addPicker(group, QStringLiteral("Quem revisa"), cleanupKey,
                      {{localOptionLabel(false), QStringLiteral("apple")},
                       {QStringLiteral("Claude pela API"), QStringLiteral("claude")},
                       {QStringLiteral("Só regras simples"), QStringLiteral("regras")},
                       {QStringLiteral("Nada (texto cru)"), QStringLiteral("nenhuma")}},
                      QStringLiteral("Quem dá o acabamento no texto: tira vícios de fala, pontua e resolve "
                                     "autocorreções. A IA local roda no computador; o Claude é mais capaz, mas envia "
                                     "o texto pela internet."));
        // The tooltip sits on item 0 itself and names the folder the model file has to be in.
        cleanup_->setItemData(
            0,
            QStringLiteral("Roda no próprio computador; nada sai da máquina. Precisa de um modelo GGUF de instrução em "
                           "%1: use Escolher modelo GGUF… para pôr um lá.")
                .arg(LlamaLanguageModel::shownModelPath()),
            Qt::ToolTipRole);
        QWidget* modelRow =
            row(group, QStringLiteral("Escolha um arquivo GGUF de um modelo de instrução. O Zuvo testa o arquivo e o "
                                      "usa por um link em %1, sem copiá-lo.")
                           .arg(LlamaLanguageModel::shownModelPath()));
        auto* modelLine = new QVBoxLayout(modelRow);
        modelLine->setContentsMargins(0, 0, 0, 0);
        modelLine->setSpacing(4);
        modelButton_ = new QPushButton(QStringLiteral("Escolher modelo GGUF…"), modelRow);
        auto* buttonLine = new QHBoxLayout;
        buttonLine->addWidget(modelButton_);
        buttonLine->addStretch();
        modelLine->addLayout(buttonLine);
        modelMessage_ = Look::footnoteLabel(QString(), modelRow);
        // The message stays hidden until the first install attempt gives it text.
        modelMessage_->setVisible(false);
        modelLine->addWidget(modelMessage_);
        connect(modelButton_, &QPushButton::clicked, this, [this] {
            const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Escolher modelo GGUF"), QString(),
                                                              QStringLiteral("Modelos GGUF (*.gguf);;Todos (*)"));
            // An empty path means the dialog was cancelled, so nothing is installed.
            if (!path.isEmpty())
                installModel(path);
        });

        // The key and model rows live in one holder, so the cleanup follower hides or shows them
        // together.
        claudeRows_ = new QWidget(group);
        auto* claude = new QVBoxLayout(claudeRows_);
        claude->setContentsMargins(0, 0, 0, 0);
        claude->setSpacing(10);
        rowsOf(group)->addWidget(claudeRows_);

        QWidget* keyRow =
            row(claudeRows_, QStringLiteral("A sua chave do Console da Anthropic. Fica guardada no chaveiro do "
                                            "sistema e não vai junto quando você compartilha o app."));
        auto* keyLine = new QHBoxLayout(keyRow);
        keyLine->setContentsMargins(0, 0, 0, 0);
        keyLine->addWidget(new QLabel(QStringLiteral("Chave da API da Anthropic"), keyRow));
        apiKey_ = new QLineEdit(keyRow);
        apiKey_->setEchoMode(QLineEdit::Password);
        // Loaded once from Keychain, not through the store, and not followed afterwards.
        apiKey_->setText(Keychain::load());
        keyLine->addWidget(apiKey_, 1);
        // textEdited fires only on user edits, not on the setText above, so loading does not save;
        // each keystroke saves the whole field.
        connect(apiKey_, &QLineEdit::textEdited, this, [](const QString& text) { Keychain::save(text); });

        QWidget* claudeRow =
            row(claudeRows_, QStringLiteral("Qual modelo do Claude faz a limpeza. O Haiku é o mais rápido e barato."));
        auto* claudeLine = new QHBoxLayout(claudeRow);
        claudeLine->setContentsMargins(0, 0, 0, 0);
        claudeLine->addWidget(new QLabel(QStringLiteral("Modelo"), claudeRow));
        claudeModel_ = new QLineEdit(claudeRow);
        claudeLine->addWidget(claudeModel_, 1);
        const QString modelKey = QStringLiteral("claudeModel");
        // textEdited skips programmatic setText, so the follower below does not loop back into a
        // store write.
        connect(claudeModel_, &QLineEdit::textEdited, this,
                [this, modelKey](const QString& text) { store_.setString(modelKey, text); });
        follow(modelKey, [this, modelKey] {
            // An absent setting shows the fallback name; the text is replaced only when different,
            // so the cursor stays put while the user types.
            const QString stored = store_.string(modelKey).value_or(QStringLiteral("claude-haiku-5-5"));
            if (claudeModel_->text() != stored)
                claudeModel_->setText(stored);
        });
        follow(cleanupKey, [this] {
            // The rows show only for the API choice's exact value; an absent setting counts as
            // "apple" and hides them.
            claudeRows_->setVisible(store_.string(cleanupKey).value_or(QStringLiteral("apple")) ==
                                    QLatin1String("claude"));
        });
    }

    // 6. Writing mode, with the instruction editor only for "custom".
    {
        QWidget* group = section(QStringLiteral("Modo de escrita"), form);
        addPicker(group, QStringLiteral("Modo"), modeKey,
                  {{QStringLiteral("Padrão (ajusta ao aplicativo)"), QStringLiteral("padrao")},
                   {QStringLiteral("Prompt para IA / ferramenta técnica"), QStringLiteral("prompt")},
                   {QStringLiteral("Resposta para cliente"), QStringLiteral("cliente")},
                   {QStringLiteral("Rascunho de conteúdo"), QStringLiteral("conteudo")},
                   {QStringLiteral("Personalizado"), QStringLiteral("custom")}},
                  QStringLiteral("O estilo de escrita. O modo fica ligado até você trocar, e só age quando a limpeza é "
                                 "feita por IA."));
        customRows_ = new QWidget(group);
        auto* custom = new QVBoxLayout(customRows_);
        custom->setContentsMargins(0, 0, 0, 0);
        custom->setSpacing(6);
        rowsOf(group)->addWidget(customRows_);
        // The instruction editor and its footnote sit inside customRows_, so the mode follower
        // hides both at once.
        addEditor(customRows_, QStringLiteral("customMode"), 70, {});
        custom->addWidget(Look::footnoteLabel(
            QStringLiteral(
                "Escreva a instrução para a IA, por exemplo: \"O texto é uma mensagem para a equipe: direto, "
                "com os próximos passos em lista.\""),
            customRows_));
        rowsOf(group)->addWidget(Look::footnoteLabel(
            QStringLiteral("O modo só age quando a limpeza é feita por IA, em frases de 8 palavras ou mais."), group));
        follow(modeKey, [this] {
            // An absent mode counts as "padrao", which hides the custom rows.
            customRows_->setVisible(store_.string(modeKey).value_or(QStringLiteral("padrao")) ==
                                    QLatin1String("custom"));
        });
    }

    // 7. Snippets.
    {
        QWidget* group = section(QStringLiteral("Snippets (gatilho => texto, um por linha)"), form);
        addEditor(group, QStringLiteral("snippets"), 80,
                  QStringLiteral("Textos prontos. Dite só o gatilho e o texto inteiro é colado."));
        rowsOf(group)->addWidget(
            Look::footnoteLabel(QStringLiteral("Dite só o gatilho e o texto é colado. Exemplo: meu link de reunião => "
                                               "https://meet.jit.si/sala-do-zuvo. Use \\n para quebrar linha."),
                                group));
    }

    // 8. Client vocabularies.
    {
        QWidget* group = section(QStringLiteral("Dicionário por cliente (um termo por linha)"), form);
        // ProfileEditor reads, writes and follows its own keys; this view only places it in the
        // form.
        profiles_ = new ProfileEditor(store_, group);
        profiles_->setToolTip(QStringLiteral(
            "Um vocabulário para cada cliente. Os termos do cliente ativo têm prioridade sobre o dicionário geral."));
        rowsOf(group)->addWidget(profiles_);
    }

    // 9 and 10. General dictionary and replacements.
    addEditor(section(QStringLiteral("Dicionário geral (um termo por linha)"), form), QStringLiteral("dictionary"), 110,
              QStringLiteral("Nomes, siglas e termos que você usa. O Zuvo passa a escrevê-los do jeito certo."));
    addEditor(
        section(QStringLiteral("Substituições (errado => certo, uma por linha)"), form), QStringLiteral("replacements"),
        70,
        QStringLiteral("Trocas automáticas: sempre que o Zuvo escrever o termo da esquerda, ele vira o da direita."));
    // The stretch keeps the groups packed at the top when the content is shorter than the
    // viewport.
    form->addStretch();

    // One connection serves all followers: a changed key looks up its list and runs each sync in
    // the order it was registered, and keys no control follows are ignored.
    connect(&store_, &DefaultsStore::changed, this, [this](const QString& key) {
        const auto found = followers_.constFind(key);
        if (found == followers_.constEnd())
            return;
        for (const auto& sync : *found)
            sync();
    });
    // Called after every group exists, since it covers only the lists present at this moment; a
    // list added later would still take the wheel.
    PickerWheel::scrollFormInstead(scroll);
}

QSize SettingsView::sizeHint() const {
    return {540, 680};
}

QString SettingsView::localOptionLabel(bool available) {
    const QString base = QStringLiteral("IA local");
    return available ? base : base + QStringLiteral(" (nenhum modelo instalado)");
}

QComboBox* SettingsView::picker(const QString& title) const {
    // Looked up by visible title; an unknown title gives nullptr.
    return pickers_.value(title);
}

QCheckBox* SettingsView::toggle(const QString& title) const {
    return toggles_.value(title);
}

QPlainTextEdit* SettingsView::editor(const QString& key) const {
    return editors_.value(key);
}

QString SettingsView::tooltipOf(const QWidget* control) {
    // Walks up from the control to the first widget with a tooltip, so a control inside a row
    // reports the row's text; a null control, or none with a tooltip, gives an empty string.
    for (const QWidget* w = control; w != nullptr; w = w->parentWidget()) {
        if (!w->toolTip().isEmpty())
            return w->toolTip();
    }
    return {};
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Run on every showing, so the local option's label reflects availability at that moment.
    refreshLocalOption();
}

QWidget* SettingsView::section(const QString& title, QVBoxLayout* into) {
    // An empty title adds no header, as for the top group with the icon.
    if (!title.isEmpty()) {
        auto* header = new QLabel(title, this);
        header->setFont(Look::font(13, QFont::DemiBold));
        header->setContentsMargins(4, 10, 0, 2);
        into->addWidget(header);
    }
    // Parented to the view, then handed by addWidget to the layout's widget, the content.
    auto* group = new FormGroup(this);
    into->addWidget(group);
    return group;
}

QWidget* SettingsView::row(QWidget* group, const QString& tooltip) {
    auto* line = new QWidget(group);
    // An empty tooltip leaves the row without one, so tooltipOf keeps searching upward.
    line->setToolTip(tooltip);
    rowsOf(group)->addWidget(line);
    return line;
}

QComboBox* SettingsView::addPicker(QWidget* group,
                                   const QString& title,
                                   const QString& key,
                                   const std::vector<Option>& options,
                                   const QString& tooltip) {
    QWidget* line = row(group, tooltip);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    // The label takes stretch 1, pushing the list to the row's right edge.
    layout->addWidget(new QLabel(title, line), 1);
    auto* box = new Picker(line);
    for (const Option& option : options)
        box->addItem(option.title, option.value);
    layout->addWidget(box);
    // Keyed by title, so two pickers with one title would leave only the last reachable through
    // picker().
    pickers_.insert(title, box);
    // activated fires only for a user choice, so the follower's setCurrentIndex never writes to
    // the store.
    connect(box, &QComboBox::activated, this,
            [this, box, key](int index) { store_.setString(key, box->itemData(index).toString()); });
    // A stored value that no row holds gives index -1 and shows no selection; no picker here has
    // an empty-valued row, so an absent setting does the same.
    follow(key, [this, box, key] { box->setCurrentIndex(box->findData(store_.string(key).value_or(QString()))); });
    return box;
}

QCheckBox* SettingsView::addToggle(QWidget* group, const QString& title, const QString& key, const QString& tooltip) {
    QWidget* line = row(group, tooltip);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QCheckBox(title, line);
    layout->addWidget(box);
    toggles_.insert(title, box);
    // clicked, not toggled: only a user click writes, so the follower's setChecked does not write
    // back.
    connect(box, &QCheckBox::clicked, this, [this, key](bool on) { store_.setBool(key, on); });
    follow(key, [this, box, key] { box->setChecked(store_.boolean(key)); });
    return box;
}

QPlainTextEdit* SettingsView::addEditor(QWidget* group, const QString& key, int height, const QString& tooltip) {
    auto* edit = new PlainTextEditor(group);
    edit->setFont(Look::font(12));
    edit->setFixedHeight(height);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setToolTip(tooltip);
    rowsOf(group)->addWidget(edit);
    editors_.insert(key, edit);
    // Only the user's edits are stored, as they stand; showing the stored text writes nothing.
    connect(edit, &PlainTextEditor::edited, this, [this, key](const QString& text) {
        // Checking first keeps an edit that already matches the stored text from writing, and so
        // from running the followers again.
        if (store_.string(key).value_or(QString()) != text)
            store_.setString(key, text);
    });
    follow(key, [this, edit, key] {
        const QString stored = store_.string(key).value_or(QString());
        // Set only when different, so the user's own edit echoed back by the store does not reset
        // the cursor.
        if (edit->text() != stored)
            edit->setText(stored);
    });
    return edit;
}

void SettingsView::addShortcutRow(QGridLayout* grid,
                                  const QString& labelKey,
                                  const QString& fixed,
                                  const QString& description) {
    // The grid row is the number of caps so far: the first call fills row 0, the sixth row 5.
    const int at = static_cast<int>(caps_.size());
    // Made without a parent; adding to the grid hands the cap and text to the table widget.
    auto* cap = new KeyCap(fixed);
    grid->addWidget(cap, at, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* text = new QLabel(description);
    text->setFont(Look::font(12));
    text->setWordWrap(true);
    Look::setTextColor(text, Look::secondary());
    // The first line on the key name's baseline (the cap pads its name by 3 above), and room
    // for a few words beside the longest cap.
    text->setContentsMargins(0, 3, 0, 0);
    // The text keeps at least 140 beside even the widest cap, so the description column never
    // shrinks to nothing.
    text->setMinimumWidth(140);
    grid->addWidget(text, at, 1, Qt::AlignTop);
    caps_.push_back(cap);
    if (!labelKey.isEmpty())
        follow(labelKey, [this, cap, labelKey] { cap->setText(store_.string(labelKey).value_or(QString())); });
}

void SettingsView::follow(const QString& key, std::function<void()> sync) {
    // Runs once at once so the control shows the stored value before any change arrives; a key
    // followed twice runs both syncs.
    sync();
    followers_[key].push_back(std::move(sync));
}

void SettingsView::changeLoginItem(bool on) {
    // A failed enable or disable leaves the check box as the user set it.
    const Result<void> done = on ? loginItem_.enable() : loginItem_.disable();
    // The switch keeps the user's choice either way; a failure is only logged.
    if (!done)
        SystemLog::write(QStringLiteral("Zuvo: não consegui mudar a abertura automática: ") + done.error().description);
}

QCoro::Task<> SettingsView::installModel(QString path) {
    // The view may be destroyed during the install; self turns null and the code after the await
    // stops before touching members.
    QPointer<SettingsView> self(this);
    // Disabled for the duration so a second install cannot start over the first.
    modelButton_->setEnabled(false);
    modelMessage_->setText(QStringLiteral("Testando o modelo…"));
    modelMessage_->setVisible(true);
    const QString target = LlamaLanguageModel::defaultModelPath();
    const QString shown = LlamaLanguageModel::shownModelPath();
    // Runs on a worker thread; the lambda captures the path and both model paths by value, so it
    // reads no member of the view.
    QFuture<LocalModelInstall::Outcome> trying = QtConcurrent::run(
        [path = std::move(path), target, shown] { return LocalModelInstall::install(path, target, shown); });
    const LocalModelInstall::Outcome outcome = co_await trying;
    if (!self)
        co_return;
    modelButton_->setEnabled(true);
    modelMessage_->setText(outcome.message);
    // A failure message takes the destructive colour, success the secondary one.
    Look::setTextColor(modelMessage_, outcome.installed ? Look::secondary() : Look::destructive());
    if (outcome.installed) {
        // After a successful install the local option is relabelled; the await makes this task end
        // only once that is done.
        QCoro::Task<> relabelling = refreshLocalOption();
        co_await relabelling;
    }
}

QCoro::Task<> SettingsView::refreshLocalOption() {
    // With no availability function the first row keeps the label set in the constructor.
    if (!localModelAvailable_)
        co_return;
    QPointer<SettingsView> self(this);
    // The await may outlive the view, so the pointer is checked before the label is written.
    const bool available = co_await localModelAvailable_();
    if (self)
        self->cleanup_->setItemText(0, localOptionLabel(available));
}
