#pragma once

#include "session/AppDelegate.h"
#include "session/Paster.h"
#include "support/ControllerFakes.h"
#include "support/FakeBundleInfo.h"
#include "support/FakePasteboard.h"
#include "text/Settings.h"

#include <QAction>
#include <QMenu>

#include <memory>

// An updater that only counts the checks asked of it.
struct CountingUpdateController final : UpdateController {
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

// An application controller over fakes, in virtual time, with a memory settings store
// holding the launch defaults and a clipboard in memory.
class ControllerFixture : public ControllerFakes {
protected:
    ControllerFixture() {
        Settings::registerDefaults();
        Paster::use({.pasteboard = &pasteboard});
    }
    ~ControllerFixture() override { Paster::use({}); }

    // `withUpdater`: the build names an update feed and its key.
    std::unique_ptr<AppDelegate> make(bool withUpdater = false) {
        AppServices s = services();
        s.bundle = &bundle;
        if (withUpdater) {
            bundle.entries() = {{QLatin1String(BundleInfo::updateFeedKey), QStringLiteral("https://example.org/f.xml")},
                                {QLatin1String(BundleInfo::updatePublicKeyKey), QStringLiteral("a2V5")}};
            s.makeUpdateController = [this](const QString&, const QString&) {
                auto controller = std::make_unique<CountingUpdateController>();
                updates = controller.get();
                return controller;
            };
        }
        return std::make_unique<AppDelegate>(std::move(s));
    }

    // The titles of a menu's items, "-" for a separator.
    static QStringList titles(const QMenu* menu) {
        QStringList out;
        for (const QAction* item : menu->actions())
            out << (item->isSeparator() ? QStringLiteral("-") : item->text());
        return out;
    }
    // The item (of a menu) or command (of a window) titled `title`, or null.
    static QAction* item(const QWidget* widget, const QString& title) {
        for (QAction* a : widget->actions()) {
            if (a->text() == title)
                return a;
        }
        return nullptr;
    }
    // The submenu under the heading `heading`, or null.
    static QMenu* submenu(const QMenu* menu, const QString& heading) {
        const QAction* a = item(menu, heading);
        return a != nullptr ? a->menu() : nullptr;
    }
    QStringList history() const { return store.stringList(QStringLiteral("history")).value_or(QStringList()); }

    FakeBundleInfo bundle;
    FakePasteboard pasteboard;
    CountingUpdateController* updates = nullptr;
};
