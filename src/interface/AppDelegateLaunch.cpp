// The launch: everything the controller wires together once the event loop runs. After it
// returns, shortcuts, clicks, menu actions, timers and settings changes drive the program.
#include "interface/BarView.h"
#include "interface/FloatingPanel.h"
#include "platform/audio/MicrophoneAccess.h"
#include "platform/desktop/Accessibility.h"
#include "session/AppDelegate.h"
#include "text/Settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace {

// Runs `reaction` on the controller from the event loop, after the code that raised the
// notification has finished its step, and only while the controller exists. A settings
// write thus never re-enters its writer.
template <typename F>
void later(const QPointer<AppDelegate>& self, F reaction) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, reaction] {
            if (self)
                reaction(*self);
        },
        Qt::QueuedConnection);
}

void repositionPanel(AppDelegate& app) {
    if (app.panel)
        app.panel->reposition();
}

// Screen geometry, work areas and the set of screens all move the panel's home.
void observeScreen(AppDelegate& app, QScreen* screen) {
    QPointer<AppDelegate> self(&app);
    auto changed = [self] { later(self, repositionPanel); };
    QObject::connect(screen, &QScreen::geometryChanged, &app, changed);
    QObject::connect(screen, &QScreen::availableGeometryChanged, &app, changed);
}

void observeScreens(AppDelegate& app) {
    QPointer<AppDelegate> self(&app);
    auto changed = [self] { later(self, repositionPanel); };
    auto* gui = qGuiApp;
    QObject::connect(gui, &QGuiApplication::screenAdded, &app, [self, changed](QScreen* screen) {
        if (self)
            observeScreen(*self, screen);
        changed();
    });
    QObject::connect(gui, &QGuiApplication::screenRemoved, &app, changed);
    QObject::connect(gui, &QGuiApplication::primaryScreenChanged, &app, changed);
    for (QScreen* screen : QGuiApplication::screens())
        observeScreen(app, screen);
}

// What the button says when the desktop refused shortcuts, named as the settings show them.
QString refusedNotice(const std::vector<std::uint32_t>& ids) {
    QStringList labels;
    for (const std::uint32_t id : ids) {
        const QString key = id == Hotkey::commandId ? QStringLiteral("cmdLabel") : QStringLiteral("mainLabel");
        labels << Settings::d().string(key).value_or(QString());
    }
    if (labels.size() == 1)
        return QStringLiteral("Outro programa já usa o atalho %1").arg(labels.front());
    return QStringLiteral("Outro programa já usa os atalhos %1").arg(labels.join(QStringLiteral(" e ")));
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    const QPointer<AppDelegate> self(this);
    DefaultsStore& store = Settings::d();

    // 1. Defaults, and a shortcut capture that ended with the program is over.
    Settings::registerDefaults();
    store.setBool(QStringLiteral("recordingShortcut"), false);

    // 2. The "Editar" commands, then the tray icon with its menu.
    buildMainMenu();
    buildStatusItem();

    // 3. The floating button, shown without taking the focus from the user's application.
    auto gear = [self] {
        if (self)
            self->showQuickMenu();
    };
    auto tap = [self] {
        if (self)
            self->toggleRecording();
    };
    panel = own(new FloatingPanel(state, tap, gear,
                                  PanelServices{services.screens, services.windowHints, &services.scheduler}));
    // Without a tray host (GNOME shows none by default) the button's right click is the way
    // to the status item's commands.
    panel->barView()->onSecondaryClick = [self] {
        if (self)
            self->showStatusMenuWithoutTray();
    };
    panel->orderFrontRegardless();

    // 4. The first-run card until "Começar" has been pressed once. Settings that exist are no
    // first run, even when they cannot be read; ones that could not be parsed were kept aside
    // (the user is told so) and count as welcomed from now on.
    if (!store.keptAside().isEmpty())
        store.setBool(QStringLiteral("welcomed"), true);
    else if (!store.boolean(QStringLiteral("welcomed")) && !store.unreadable())
        showWelcome();
    // A copy that may not be the only one never records: it says so once the button is free.
    if (services.aloneUnsure)
        noticeWhenIdle(aloneUnsureNotice());

    // 5. Microphone level to the shared state (the recorder delivers it on this thread).
    recorder.onLevel = [self](float level) {
        if (self)
            self->state.setLevel(level);
    };

    // 6. What the hold key and the shortcuts do.
    auto call = [self](void (AppDelegate::*method)()) {
        return [self, method] {
            if (self)
                (self.data()->*method)();
        };
    };
    hotkey.onPress = call(&AppDelegate::startHoldRecording);
    hotkey.onRelease = call(&AppDelegate::stopHoldRecording);
    hotkey.onChord = call(&AppDelegate::dropRecording);
    hotkey.onComboPress = call(&AppDelegate::shortcutPressed);
    hotkey.onComboHoldEnd = call(&AppDelegate::stopRecording);
    hotkey.onComboRelease = call(&AppDelegate::shortcutReleased);
    hotkey.onEscape = call(&AppDelegate::cancelRecording);
    hotkey.onCommandPress = call(&AppDelegate::startCommand);
    // A shortcut that another program holds would only be silent: the button says so once
    // it is free, at the start and after each change that is refused.
    hotkey.onRefused = [self](const std::vector<std::uint32_t>& ids) {
        if (self)
            self->noticeWhenIdle(refusedNotice(ids));
    };

    // 7. Shortcuts and the hold key.
    hotkey.startCombo();
    hotkey.registerCombos();
    hotkey.start();
    hotkey.watchPermission();

    // 8. Ask for the microphone; the answer is looked at when a dictation starts.
    if (services.microphone != nullptr)
        services.microphone->requestAccess();

    // 9. Synthetic keys need an X11 display with XTEST; say what is missing once per run.
    if (!services.accessibility.isTrusted())
        services.accessibility.prompt();

    // 10. Every settings write, by anyone and for any key: the speech model may need a
    // (re)load, and the shortcuts a new registration. Both return at once when their
    // settings are unchanged.
    connect(&store, &DefaultsStore::changed, this, [self] {
        later(self, [](AppDelegate& app) {
            app.loadModelIfNeeded();
            app.hotkey.registerCombos();
        });
    });

    // 11. Screens connected, removed or resized.
    observeScreens(*this);

    // 12. The button follows the pointer to its screen while "followCursor" is on. The timer
    // runs for the whole process; its tick is already an event of the loop, so it acts at
    // once (a deferred call would wake the idle program a second time at every tick).
    followTimer = std::make_unique<QTimer>();
    followTimer->setInterval(300);
    connect(followTimer.get(), &QTimer::timeout, this, [this] {
        if (panel && Settings::d().boolean(QStringLiteral("followCursor")))
            panel->followCursor();
    });
    followTimer->start();

    // 13. The first model load.
    loadModelIfNeeded();
}
