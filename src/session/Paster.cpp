#include "session/Paster.h"

#include "platform/base/Scheduler.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/Pasteboard.h"

#include <QMimeData>

#include <memory>

using namespace std::chrono_literals;

namespace Paster {
namespace {

constexpr auto restoreAfter = 600ms;  // the earliest the previous clipboard comes back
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

// The clipboard a paste replaced, until its restore runs. A paste made while an earlier
// one still waits inherits what that one would bring back, so the user's own clipboard is
// what returns in the end, not the earlier dictation.
struct Pending {
    int generation = 0;
    std::unique_ptr<QMimeData> previous;
    int ownCount = -1;  // the change count right after the dictated text went on
};
Pending pending;

QCoro::Task<> restoreLater(Services s, int generation, std::shared_ptr<bool> fetched) {
    const auto start = s.scheduler->now();
    co_await s.scheduler->sleep(restoreAfter);
    // Restoring before the target has read the text would make it paste the old clipboard.
    while (!*fetched && s.scheduler->now() - start < restoreAtLatest)
        co_await s.scheduler->sleep(fetchPoll);
    if (pending.generation != generation)
        co_return;  // a later paste took the restore over
    std::unique_ptr<QMimeData> previous = std::move(pending.previous);
    const int ownCount = pending.ownCount;
    pending.ownCount = -1;
    // Something copied since the paste belongs to the user; keep it.
    if (previous && s.pasteboard->changeCount() == ownCount)
        s.pasteboard->setContents(std::move(previous));
}

}  // namespace

void use(const Services& s) {
    chosen = s;
    // A restore still due belongs to the clipboard of the services before.
    ++pending.generation;
    pending.previous.reset();
    pending.ownCount = -1;
}

Pasteboard& pasteboard() {
    return *services().pasteboard;
}

QCoro::Task<> paste(QString text) {
    const Services s = services();
    const int generation = ++pending.generation;
    if (!s.accessibility->isTrusted()) {
        // The text stays on the clipboard for the user to paste; an earlier restore would
        // take it away, so it is dropped too.
        pending.previous.reset();
        pending.ownCount = -1;
        s.pasteboard->setText(text);
        co_return;
    }

    std::unique_ptr<QMimeData> previous;
    if (pending.previous && s.pasteboard->changeCount() == pending.ownCount)
        previous = std::move(pending.previous);
    else
        previous = s.pasteboard->contents();

    auto fetched = std::make_shared<bool>(false);
    const auto noteFetch = [fetched] { *fetched = true; };
    s.pasteboard->setText(text, noteFetch);
    // Terminals of the xterm family paste the primary selection.
    if (s.keys->focusIsTerminal())
        s.pasteboard->setPrimaryText(text, noteFetch);
    pending.previous = std::move(previous);
    pending.ownCount = s.pasteboard->changeCount();

    s.keys->post(KeySynth::Chord::paste);

    if (pending.previous)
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
