// The composition root: the one place that builds the real desktop services and hands them
// to the application controller.
#include "interface/QtTexts.h"
#include "platform/audio/MicrophoneAccess.h"
#include "platform/audio/PulseAudioInput.h"
#include "platform/audio/PulseAudioSounds.h"
#include "platform/audio/SoxrResampler.h"
#include "platform/base/BundleInfo.h"
#include "platform/base/Scheduler.h"
#include "platform/base/SystemLog.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/ClickMonitor.h"
#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/ModifierMonitor.h"
#include "platform/desktop/QuitSignals.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/Workspace.h"
#include "platform/net/HttpClient.h"
#include "platform/net/UpdateController.h"
#include "platform/net/UpdatePrompt.h"
#include "platform/speech/LocalLanguageModel.h"
#include "platform/speech/LocalModelTrial.h"
#include "platform/speech/ModelLoadMarker.h"
#include "platform/speech/WhisperEngineBuilder.h"
#include "platform/store/DefaultsStore.h"
#include "platform/store/LibsecretStore.h"
#include "session/AppDelegate.h"
#include "text/Cleaner.h"
#include "text/Keychain.h"
#include "text/Settings.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    // A trial load of a local model file runs in a fresh copy of this program.
    LocalModelTrial::runIfAsked(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zuvo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zuvo"));
    // An accessory program: no main window, only tool windows that stay out of the taskbar,
    // and closing the last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program speaks Portuguese only; Qt's own texts follow it.
    QtTexts::usePortuguese(app);

    // One copy per user and display: a second launch (from the applications menu, or at login
    // beside a copy already running) opens the running copy's settings window and ends. A copy
    // that cannot tell whether another runs goes on without ever recording.
    SingleInstance instance;
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::another) {
        if (instance.askRunning(std::chrono::seconds(5)))
            return 0;
        SystemLog::write(QStringLiteral("Zuvo: o Zuvo já está aberto, mas não respondeu"));
        return 1;
    }
    // Logging out ends the program as "Sair do Zuvo" does: the settings are flushed first.
    QuitSignals quitSignals;

    DefaultsStore store(DefaultsStore::defaultFilePath());
    Settings::useStore(&store);
    Settings::registerDefaults();
    LibsecretStore secrets;
    Keychain::useStore(&secrets);
    // The two language-model back ends of the cleanup, command and translation requests.
    NetworkHttpClient claudeApi;
    LlamaLanguageModel localModel;
    Cleaner::useBackends(&claudeApi, &localModel);

    SystemScheduler scheduler;
    QNetworkAccessManager network;
    WhisperEngineBuilder speechEngines(network, {});
    X11GlobalHotKeys hotKeys;
    X11ModifierMonitor modifierMonitor;
    X11ClickMonitor clicks;
    X11KeySynth keySynth;
    X11Accessibility accessibility;
    OpenMicrophoneAccess microphone;
    X11Workspace workspace;
    PulseAudioSounds sounds;
    UpdateDialog updateDialog;
    const BundleInfo& bundle = BundleInfo::compiled();

    auto makeUpdateController = [&](const QString& feed,
                                    const QString& publicKey) -> std::unique_ptr<UpdateController> {
        FeedUpdateController::Options options;
        options.feed = QUrl(feed);
        options.publicKey = publicKey.toLatin1();
        options.installedVersion = bundle.value(QLatin1String(BundleInfo::shortVersionKey)).toString();
        options.downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        auto controller = std::make_unique<FeedUpdateController>(options, store, scheduler, updateDialog);
        controller->start();
        return controller;
    };

    {
        AppDelegate delegate(AppServices{
            .scheduler = scheduler,
            .speechEngines = speechEngines,
            .hotKeys = hotKeys,
            .modifierMonitor = modifierMonitor,
            .accessibility = accessibility,
            .audioInput = std::make_unique<PulseAudioInput>(),
            .resampler = std::make_unique<SoxrResampler>(),
            .bundle = &bundle,
            .makeUpdateController = makeUpdateController,
            .localModelAvailable = [&localModel] { return localModel.available(); },
            .microphone = &microphone,
            .workspace = &workspace,
            .sounds = &sounds,
            .keySynth = &keySynth,
            .aloneUnsure = claim == SingleInstance::Claim::unsure,
            .typing = &modifierMonitor,
            .clicks = &clicks,
        });
        // The launch runs once the event loop is up, as the first thing it does.
        // The settings file is watched from before the launch's own first write.
        QTimer::singleShot(0, &delegate, [&delegate, &store] {
            delegate.watchSettingsFile(store);
            delegate.applicationDidFinishLaunching();
        });
        QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &AppDelegate::openSettings);
        QApplication::exec();
    }
    // A background pass (a model load or a transcription) cannot be interrupted and its
    // result is wanted no more; QApplication's destructor would wait for it to finish, for
    // seconds. Once every setting is on disk, the process ends here.
    store.flush();
    // Ending during a model load is no fault of the model's file.
    ModelLoadMarker::releaseAll();
    std::fflush(nullptr);
    std::_Exit(0);
}
