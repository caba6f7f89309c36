#include "session/Paster.h"

#include "platform/base/Scheduler.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/Pasteboard.h"

#include <QMimeData>

#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace Paster {
namespace {

constexpr auto restoreAfter = 600ms;  // the earliest the previous contents come back
constexpr auto restoreAtLatest = 2s;  // a target that never reads the text is not waited for
constexpr auto fetchPoll = 20ms;
constexpr auto copyDelay = 300ms;

Services chosen;

Services services() {
    Services s = chosen;
    if (s.pasteboard == nullptr) {
        static QtPasteboard pasteboard;
        s.pasteboard = &pasteboard;
    }
    if (s.keys == nullptr) {
        static X11KeySynth keys;
        s.keys = &keys;
    }
    if (s.accessibility == nullptr) {
        static X11Accessibility accessibility;
        s.accessibility = &accessibility;
    }
    if (s.scheduler == nullptr) {
        static SystemScheduler scheduler;
        s.scheduler = &scheduler;
    }
    return s;
}

// What a paste took from one selection, until its restore gives it back.
struct Borrowed {
    std::unique_ptr<QMimeData> previous;
    int ownCount = -1;  // the selection's change count right after the dictated text went on
};

// A paste made while an earlier one's restore still waits inherits what that one would
// bring back, so the user's own contents are what return in the end, not the earlier
// dictation.
struct Pending {
    int generation = 0;
    Borrowed clipboard;
    Borrowed primary;
};
Pending pending;

// Puts `text` on `board`, keeping what the user had there.
void lend(Pasteboard& board, Borrowed& borrowed, const QString& text, std::function<void()> fetched) {
    std::unique_ptr<QMimeData> previous;
    if (borrowed.previous && board.changeCount() == borrowed.ownCount)
        previous = std::move(borrowed.previous);
    else
        previous = board.contents();
    board.setText(text, std::move(fetched));
    borrowed.previous = std::move(previous);
    borrowed.ownCount = board.changeCount();
}

void giveBack(Pasteboard* board, Borrowed& borrowed) {
    Borrowed taken = std::exchange(borrowed, {});
    // Something copied or selected since the paste belongs to the user; keep it.
    if (board != nullptr && taken.previous && board->changeCount() == taken.ownCount)
        board->setContents(std::move(taken.previous));
}

QCoro::Task<> restoreLater(Services s, int generation, std::shared_ptr<bool> fetched) {
    const auto start = s.scheduler->now();
    co_await s.scheduler->sleep(restoreAfter);
    // Restoring before the target has read the text would make it paste the old contents.
    while (!*fetched && s.scheduler->now() - start < restoreAtLatest)
        co_await s.scheduler->sleep(fetchPoll);
    if (pending.generation != generation)
        co_return;  // a later paste took the restore over
    giveBack(s.pasteboard, pending.clipboard);
    giveBack(s.pasteboard->primarySelection(), pending.primary);
}

}  // namespace

void use(const Services& s) {
    chosen = s;
    // A restore still due belongs to the selections of the services before.
    ++pending.generation;
    pending.clipboard = {};
    pending.primary = {};
}

Pasteboard& pasteboard() {
    return *services().pasteboard;
}

QCoro::Task<> paste(QString text) {
    const Services s = services();
    if (!s.accessibility->isTrusted()) {
        // The text stays on the clipboard for the user to paste. An earlier paste's restore
        // would take it away, so it loses the clipboard it was to bring back (and still gives
        // back the primary selection).
        pending.clipboard = {};
        s.pasteboard->setText(text);
        co_return;
    }
    const int generation = ++pending.generation;

    // The target reads the text from one selection or the other; either read means it has
    // taken the text, and both selections may come back.
    auto fetched = std::make_shared<bool>(false);
    const auto noteFetch = [fetched] { *fetched = true; };
    lend(*s.pasteboard, pending.clipboard, text, noteFetch);
    // Terminals of the xterm family paste the primary selection.
    Pasteboard* primary = s.pasteboard->primarySelection();
    if (primary != nullptr && s.keys->focusIsTerminal())
        lend(*primary, pending.primary, text, noteFetch);

    s.keys->post(KeySynth::Chord::paste);

    if (pending.clipboard.previous || pending.primary.previous)
        restoreLater(s, generation, fetched);
    co_return;
}

QCoro::Task<std::optional<QString>> copySelection() {
    const Services s = services();
    if (!s.accessibility->isTrusted())
        co_return std::nullopt;
    co_await s.scheduler->sleep(copyDelay);
    const int before = s.pasteboard->changeCount();
    s.keys->post(KeySynth::Chord::copy);
    co_await s.scheduler->sleep(copyDelay);
    if (s.pasteboard->changeCount() == before)
        co_return std::nullopt;
    co_return s.pasteboard->text();
}

}  // namespace Paster
