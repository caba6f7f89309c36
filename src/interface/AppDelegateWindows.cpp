// The window openers: history, correction and the welcome card.
#include "interface/AppWindow.h"
#include "interface/CorrectionView.h"
#include "interface/HistoryView.h"
#include "interface/Welcome.h"
#include "platform/desktop/Pasteboard.h"
#include "session/AppDelegate.h"
#include "session/Paster.h"
#include "text/Corrections.h"
#include "text/Settings.h"

#include <QMenu>

namespace {

QStringList storedHistory() {
    return Settings::d().stringList(QStringLiteral("history")).value_or(QStringList());
}

}  // namespace

void AppDelegate::openHistory() {
    auto* view = new HistoryView(storedHistory());
    // Each opening is a new window with the history as it is now; an earlier one stays.
    QWidget* window =
        AppWindow::make(view, QStringLiteral("Histórico de ditados"), windowCommands(), AppWindow::Fit::viewScrolls);
    window->setAttribute(Qt::WA_DeleteOnClose);
    historyWindow = window;
    AppWindow::bringToFront(window);
}

void AppDelegate::correctLast() {
    const QStringList history = storedHistory();
    if (history.isEmpty()) {
        notice(QStringLiteral("Nenhum ditado ainda"), 2);
        return;
    }
    const QString original = history.first();
    QPointer<AppDelegate> self(this);
    // Filled once the window exists: the button closes the window it belongs to.
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto done = [self, original, holder](const QString& text, const CorrectionView::Pairs& pairs) {
        Corrections::learn(pairs);
        // A dictation finished while the window was open sits in front of the corrected
        // one now: replace the newest entry that is still the text the window was opened
        // with, never whatever happens to be first.
        QStringList entries = storedHistory();
        if (const qsizetype at = entries.indexOf(original); at >= 0)
            entries[at] = text;
        Settings::setHistory(entries);
        Paster::copy(text);
        if (self && *holder)
            (*holder)->close();
    };
    auto* view = new CorrectionView(original, std::move(done), original, true);
    // Below its editor's least height the whole correction scrolls.
    QWidget* window = AppWindow::make(view, QStringLiteral("Corrigir último ditado"), windowCommands(),
                                      AppWindow::Fit::windowScrolls);
    window->setAttribute(Qt::WA_DeleteOnClose);
    *holder = window;
    correctionWindow = window;
    AppWindow::bringToFront(window);
}

void AppDelegate::showWelcome() {
    if (!welcome)
        welcome = own(new Welcome(Settings::d(), services.scheduler, services.windowHints));
    welcome->showWelcome();
    welcomeWindow = welcome->window();
    if (welcomeWindow)
        welcomeWindow->addActions(windowCommands());
}
