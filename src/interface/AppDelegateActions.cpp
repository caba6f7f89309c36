// The menu actions that write settings, use the clipboard or talk to the desktop.
#include "interface/FloatingPanel.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Pasteboard.h"
#include "session/AppDelegate.h"
#include "session/Paster.h"
#include "text/Settings.h"

#include <QAction>
#include <QApplication>

namespace {

void flip(const QString& key) {
    DefaultsStore& d = Settings::d();
    d.setBool(key, !d.boolean(key));
}

}  // namespace

void AppDelegate::setPreference(const QAction* item) {
    // Only the gear's option rows carry [key, value]; anything else changes nothing.
    if (item == nullptr || item->data().typeId() != QMetaType::QStringList)
        return;
    const QStringList pair = item->data().toStringList();
    if (pair.size() != 2)
        return;
    Settings::d().setString(pair.at(0), pair.at(1));
}

void AppDelegate::toggleSounds() {
    flip(QStringLiteral("sounds"));
}

void AppDelegate::toggleFollow() {
    flip(QStringLiteral("followCursor"));
}

void AppDelegate::resetButton() {
    if (!panel)
        return;
    // The saved drop point stays; it is simply no longer used.
    Settings::d().setBool(QStringLiteral("posCustom"), false);
    panel->reposition();
}

void AppDelegate::checkUpdates() {
    if (UpdateController* controller = updater.controller())
        controller->checkForUpdates();
}

void AppDelegate::copyLast() {
    const QStringList history = Settings::d().stringList(QStringLiteral("history")).value_or(QStringList());
    if (history.isEmpty())
        return;
    Paster::copy(history.first());
}

void AppDelegate::askAccessibility() {
    // Always answers: that pasting works here, or what it is missing.
    services.accessibility.prompt();
}

void AppDelegate::quit() {
    QApplication::quit();
}
