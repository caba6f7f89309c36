// The gear's menu: the settings that change most often, the last timing and the commands.
#include "interface/Look.h"
#include "interface/MenuKeys.h"
#include "interface/QuickMenuOptions.h"
#include "session/AppDelegate.h"
#include "text/Settings.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QMenu>

QMenu* AppDelegate::buildQuickMenu() {
    DefaultsStore& d = Settings::d();
    auto* menu = new QMenu;

    if (const auto timing = d.string(QStringLiteral("lastTiming"))) {
        // Without an action the line is greyed out and cannot be chosen: information only.
        menu->addAction(Look::literal(*timing))->setEnabled(false);
        menu->addSeparator();
    }

    for (const QuickMenuOptions::Option& option : QuickMenuOptions::options(d)) {
        const QString current = d.string(option.key).value_or(option.fallback);
        QMenu* submenu = menu->addMenu(option.heading);
        // One choice per submenu: an exclusive group, drawn with radio marks.
        auto* choices = new QActionGroup(submenu);
        for (const QuickMenuOptions::Row& row : option.rows) {
            QAction* item = submenu->addAction(Look::literal(row.title));
            item->setData(QStringList{option.key, row.value});
            item->setCheckable(true);
            item->setChecked(row.value == current);
            choices->addAction(item);
            connect(item, &QAction::triggered, this, [this, item] { setPreference(item); });
        }
    }

    const auto add = [this, menu](const QString& title, void (AppDelegate::*action)()) {
        QAction* item = menu->addAction(title);
        connect(item, &QAction::triggered, this, action);
        return item;
    };
    QAction* sounds = add(QStringLiteral("Som ao começar e ao colar"), &AppDelegate::toggleSounds);
    sounds->setCheckable(true);
    sounds->setChecked(d.boolean(QStringLiteral("sounds")));
    menu->addSeparator();

    add(QStringLiteral("Copiar último ditado"), &AppDelegate::copyLast);
    add(QStringLiteral("Corrigir último ditado…"), &AppDelegate::correctLast);
    add(QStringLiteral("Histórico…"), &AppDelegate::openHistory);
    add(QStringLiteral("Dicionário e mais ajustes…"), &AppDelegate::openSettings);
    QAction* follow = add(QStringLiteral("Acompanhar o cursor entre as telas"), &AppDelegate::toggleFollow);
    follow->setCheckable(true);
    follow->setChecked(d.boolean(QStringLiteral("followCursor")));
    if (updater.controller() != nullptr)
        add(QStringLiteral("Verificar atualizações…"), &AppDelegate::checkUpdates);
    add(QStringLiteral("Ver a apresentação de novo"), &AppDelegate::showWelcome);
    add(QStringLiteral("Voltar o botão ao lugar original"), &AppDelegate::resetButton);
    menu->addSeparator();
    add(QStringLiteral("Sair do Zuvo"), &AppDelegate::quit);

    applyTips(menu);
    // The status item's keys work while this menu is open too.
    if (statusMenu)
        MenuKeys::answer(menu, statusMenu->actions());
    return menu;
}

void AppDelegate::showQuickMenu() {
    QMenu* menu = buildQuickMenu();
    // Built anew at every click; it goes once it closes. Deleting it later lets the chosen
    // item's action run first.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(QCursor::pos());
}
