// The status item's menu, the "Editar" commands and the tooltip table.
#include "session/AppDelegate.h"

#include "interface/MenuKeys.h"
#include "platform/speech/LocalLanguageModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <array>
#include <tuple>
#include <utility>

namespace {

// In the order the program's menus were designed in: headings, toggles and commands first,
// then the option rows of the quick menu's submenus.
constexpr std::array<std::pair<const char16_t*, const char16_t*>, 35> tipTable{{
    {u"Idioma", u"O idioma em que você fala."},
    {u"Modelo", u"O motor que transforma a voz em texto: mais rápido ou mais preciso."},
    {u"Limpeza do texto",
     u"Quem dá o acabamento no texto ditado: tira vícios de fala, pontua e resolve autocorreções."},
    {u"Escrever em",
     u"Em que idioma o texto é colado. Escolha Inglês ou Espanhol para falar em português e sair traduzido."},
    {u"Modo de escrita", u"O estilo do texto. Fica ligado até você trocar."},
    {u"Cliente (dicionário)", u"Usa o vocabulário do cliente escolhido, com prioridade sobre o dicionário geral."},
    {u"Som ao começar e ao colar", u"Liga ou desliga os sons de início e de fim do ditado."},
    {u"Acompanhar o cursor entre as telas", u"Com mais de um monitor, o botão vai para a tela onde o cursor estiver."},
    {u"Verificar atualizações…",
     u"Confere agora se existe uma versão mais nova do Zuvo. Ele também confere sozinho uma vez por dia."},
    {u"Ver a apresentação de novo", u"Mostra de novo a animação de boas-vindas da primeira abertura."},
    {u"Voltar o botão ao lugar original", u"Devolve o botão ao centro do rodapé da tela."},
    {u"Copiar último ditado", u"Copia de novo o último texto ditado, para colar onde quiser."},
    {u"Corrigir último ditado…", u"Abre o último texto para você corrigir. O Zuvo aprende as palavras trocadas."},
    {u"Histórico…", u"Mostra os últimos 50 ditados, com busca."},
    {u"Dicionário e mais ajustes…",
     u"Abre a janela completa: atalhos, dicionário, snippets, chave da API e o restante."},
    {u"Ajustes…", u"Abre a janela completa de ajustes."},
    {u"Colar sozinho…", u"Explica o que o Zuvo precisa para colar o texto sozinho."},
    {u"Sair do Zuvo", u"Fecha o Zuvo. O botão flutuante some até você abrir o app de novo."},
    {u"Português", u"Você fala em português."},
    {u"Inglês", u"Inglês."},
    {u"Detectar automaticamente", u"O Zuvo descobre o idioma sozinho; demora um pouco mais."},
    {u"Mais rápido (turbo)", u"Responde mais depressa. Recomendado para o dia a dia."},
    {u"Máxima precisão", u"Erra menos, mas é mais lento e usa mais memória."},
    {u"IA local", u"Roda no próprio computador. Nada sai da máquina. Precisa de um modelo GGUF em %1."},
    {u"Claude pela API", u"Mais capaz. Envia o texto ditado pela internet e usa a sua chave da API."},
    {u"Só regras simples", u"Sem IA: só tira repetições e ajusta a pontuação básica."},
    {u"Nada (texto cru)", u"Cola exatamente o que o modelo de voz entendeu."},
    {u"O idioma falado", u"Cola no mesmo idioma em que você falou."},
    {u"Espanhol", u"Você fala em português e o texto sai em espanhol."},
    {u"Padrão (ajusta ao aplicativo)", u"Tom de chat no WhatsApp, de e-mail no Thunderbird, técnico no Terminal."},
    {u"Prompt para IA", u"Preserva termos técnicos e inglês; não formaliza."},
    {u"Resposta para cliente", u"Tom profissional e cordial, em parágrafos curtos."},
    {u"Rascunho de conteúdo", u"Frases curtas, um parágrafo por ideia."},
    {u"Personalizado", u"Usa a instrução que você escreveu nos Ajustes."},
    {u"Nenhum", u"Usa só o dicionário geral."},
}};

enum class EditCommand { cut, copy, paste, selectAll };

// Runs an editing command on the focused text field or editor; other widgets ignore it.
void runEditCommand(EditCommand command) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo != nullptr && combo->lineEdit() != nullptr)
        focus = combo->lineEdit();
    const auto apply = [command](auto* field) {
        switch (command) {
            case EditCommand::cut:
                field->cut();
                break;
            case EditCommand::copy:
                field->copy();
                break;
            case EditCommand::paste:
                field->paste();
                break;
            case EditCommand::selectAll:
                field->selectAll();
                break;
        }
    };
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        apply(line);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        apply(plain);
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
        apply(rich);
}

}  // namespace

const QHash<QString, QString>& AppDelegate::tips() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> built;
        for (const auto& [title, tip] : tipTable) {
            QString text = QString::fromUtf16(tip);
            // The local model's tip names the file where this machine looks for the model.
            if (text.contains(QLatin1String("%1")))
                text = text.arg(LlamaLanguageModel::shownModelPath());
            built.insert(QString::fromUtf16(title), text);
        }
        return built;
    }();
    return table;
}

void AppDelegate::applyTips(QMenu* menu) {
    // Without this, Qt menus never show their items' tooltips.
    menu->setToolTipsVisible(true);
    const QHash<QString, QString>& table = tips();
    for (QAction* item : menu->actions()) {
        // Titles made from user text have their "&" doubled so Qt shows them as typed.
        const QString title = QString(item->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (const auto found = table.constFind(title); found != table.cend())
            item->setToolTip(*found);
        if (QMenu* submenu = item->menu())
            applyTips(submenu);
    }
}

void AppDelegate::buildMainMenu() {
    // Linux has no application-wide menu bar: the window opener adds these actions to each
    // window, where their shortcuts reach the focused field. Text fields take the standard
    // keys themselves first, so the actions only matter where a field does not.
    editMenu = own(new QMenu(QStringLiteral("Editar")));
    const std::array<std::tuple<const char16_t*, EditCommand, QKeySequence>, 4> commands{{
        {u"Recortar", EditCommand::cut, QKeySequence(Qt::CTRL | Qt::Key_X)},
        {u"Copiar", EditCommand::copy, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {u"Colar", EditCommand::paste, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {u"Selecionar tudo", EditCommand::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A)},
    }};
    for (const auto& [title, command, keys] : commands) {
        QAction* item = editMenu->addAction(QString::fromUtf16(title));
        item->setShortcut(keys);
        connect(item, &QAction::triggered, editMenu.get(), [command] { runEditCommand(command); });
    }
}

void AppDelegate::buildStatusItem() {
    // Made whether or not a tray host runs: without one the icon simply stays unseen and the
    // floating button's quick menu offers every command.
    statusItem = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/zuvo/icons/waveform.svg")));
    // The tray's hover text is its only name for assistive tools.
    statusItem->setToolTip(QStringLiteral("Zuvo"));

    statusMenu = own(new QMenu);
    QMenu* menu = statusMenu.get();
    const auto add = [this, menu](const QString& title, void (AppDelegate::*action)(), QKeySequence keys = {}) {
        QAction* item = menu->addAction(title);
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, action);
    };
    add(QStringLiteral("Copiar último ditado"), &AppDelegate::copyLast);
    add(QStringLiteral("Corrigir último ditado…"), &AppDelegate::correctLast);
    add(QStringLiteral("Histórico…"), &AppDelegate::openHistory);
    add(QStringLiteral("Ajustes…"), &AppDelegate::openSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    add(QStringLiteral("Colar sozinho…"), &AppDelegate::askAccessibility);
    // Settled now: an updater that would only appear later is not offered here.
    if (updater.controller() != nullptr)
        add(QStringLiteral("Verificar atualizações…"), &AppDelegate::checkUpdates);
    menu->addSeparator();
    add(QStringLiteral("Sair do Zuvo"), &AppDelegate::quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    applyTips(menu);
    // The keys shown beside "Ajustes…" and "Sair do Zuvo" work wherever the program has the
    // keyboard: in its windows (windowCommands) and in this menu while it is open. They are
    // never taken from other programs.
    MenuKeys::answer(menu, menu->actions());

    statusItem->setContextMenu(menu);
    // A click opens the menu too: many tray hosts only report a left click, which would
    // otherwise offer nothing.
    connect(statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && statusItem && statusItem->contextMenu())
            statusItem->contextMenu()->popup(QCursor::pos());
    });
    statusItem->show();
}

QList<QAction*> AppDelegate::windowCommands() const {
    QList<QAction*> commands;
    if (editMenu)
        commands << editMenu->actions();
    if (statusMenu) {
        for (QAction* item : statusMenu->actions()) {
            if (!item->shortcut().isEmpty())
                commands << item;
        }
    }
    return commands;
}

void AppDelegate::showStatusMenuWithoutTray() {
    // Asked at every click: Qt follows the tray manager's selection, so a host started or
    // stopped during the run counts at once.
    if (!statusMenu || QSystemTrayIcon::isSystemTrayAvailable())
        return;
    statusMenu->popup(QCursor::pos());
}
