#include "session/Paster.h"

#include "platform/base/Scheduler.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/KeySynth.h"
#include "platform/desktop/Pasteboard.h"
#include "session/PastedText.h"

#include <QMimeData>

#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace Paster {
namespace {

constexpr auto restoreAfter = 600ms;  // the earliest the previous contents come back
constexpr auto readBound = 1500ms;    // what the owner of a selection gets to hand over its contents
constexpr auto takeBound = 2s;        // what a paste waits for the target to read the text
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

// What a paste took from one selection, until it gives it back.
struct Borrowed {
    bool lent = false;
    std::unique_ptr<QMimeData> previous;  // null: the selection had no owner
    int ownCount = -1;                    // the selection's change count right after the text went on
};

// A paste made while an earlier one still holds a selection inherits what that one would
// bring back, so the user's own contents are what return in the end, not the earlier
// dictation.
struct Pending {
    int generation = 0;
    Borrowed clipboard;
    Borrowed primary;
};
Pending pending;

bool stillLent(const Pasteboard& board, const Borrowed& borrowed) {
    return borrowed.lent && board.changeCount() == borrowed.ownCount;
}

using Previous = std::unique_ptr<QMimeData>;

// The user's own contents of `board`: those an earlier paste still holds, else what its
// owner hands over; absent when the owner did not in time.
QCoro::Task<std::optional<Previous>> usersContents(Pasteboard* board, Borrowed* borrowed) {
    if (stillLent(*board, *borrowed))
        co_return std::exchange(*borrowed, {}).previous;
    *borrowed = {};
    QCoro::Task<Pasteboard::Contents> reading = board->contents(readBound);
    Pasteboard::Contents read = co_await reading;
    if (read.state == Pasteboard::Contents::State::unreadable)
        co_return std::nullopt;
    co_return std::move(read.data);
}

void giveBack(Pasteboard* board, Borrowed& borrowed) {
    Borrowed taken = std::exchange(borrowed, {});
    // Something copied or selected since the paste belongs to the user; keep it.
    if (board != nullptr && stillLent(*board, taken))
        board->setContents(std::move(taken.previous));
}

// Once the target has read the text, and not before the earliest moment.
QCoro::Task<> giveBackLater(Services s, int generation, Scheduler::TimePoint earliest) {
    if (const auto wait = earliest - s.scheduler->now(); wait > 0ns)
        co_await s.scheduler->sleep(wait);
    if (pending.generation != generation)
        co_return;  // a later paste took the selections over
    giveBack(s.pasteboard, pending.clipboard);
    giveBack(s.pasteboard->primarySelection(), pending.primary);
}

}  // namespace

void use(const Services& s) {
    chosen = s;
    // What is still held belongs to the selections of the services before.
    ++pending.generation;
    pending.clipboard = {};
    pending.primary = {};
}

QCoro::Task<Delivery> paste(QString text) {
    const Services s = services();
    const KeySynth::Target target = s.keys->focusedTarget();
    const QString pasted = target == KeySynth::Target::editor ? PastedText::clean(text) : PastedText::forTerminal(text);
    if (!s.accessibility->isTrusted()) {
        // The text stays on the clipboard for the user to paste. An earlier paste's give-back
        // would take it away, so it loses the clipboard it was to bring back (and still gives
        // back the primary selection).
        pending.clipboard = {};
        s.pasteboard->setText(pasted);
        co_return Delivery{pasted, Landing::onClipboard};
    }
    const int generation = ++pending.generation;

    QCoro::Task<std::optional<Previous>> readingClipboard = usersContents(s.pasteboard, &pending.clipboard);
    std::optional<Previous> clipboardBefore = co_await readingClipboard;
    // Terminals of the xterm family paste the primary selection; no other paste reads it.
    Pasteboard* primary = target == KeySynth::Target::primaryTerminal ? s.pasteboard->primarySelection() : nullptr;
    std::optional<Previous> primaryBefore;
    if (primary != nullptr) {
        QCoro::Task<std::optional<Previous>> readingPrimary = usersContents(primary, &pending.primary);
        primaryBefore = co_await readingPrimary;
    }
    if (primary != nullptr && !primaryBefore) {
        // Its owner did not answer: the user's selection is left as it was, and the terminal
        // would paste it, so no key goes out.
        s.pasteboard->setText(pasted);
        co_return Delivery{pasted, Landing::onClipboard};
    }

    // The target reads the text from one selection or the other; either read means it has
    // taken the text, and both selections may come back.
    const Scheduler::TimePoint start = s.scheduler->now();
    auto fetched = std::make_shared<bool>(false);
    const auto noteFetch = [s, generation, fetched, start] {
        if (*fetched || pending.generation != generation)
            return;
        *fetched = true;
        giveBackLater(s, generation, start + restoreAfter);
    };
    s.pasteboard->setText(pasted, noteFetch);
    // An owner too slow to hand over the clipboard loses it: the dictation still goes in.
    if (clipboardBefore)
        pending.clipboard = {true, std::move(*clipboardBefore), s.pasteboard->changeCount()};
    if (primary != nullptr) {
        primary->setText(pasted, noteFetch);
        pending.primary = {true, std::move(*primaryBefore), primary->changeCount()};
    }

    s.keys->post(KeySynth::Chord::paste);

    // A busy target reads the text late; until it has, the selections go on offering it.
    while (!*fetched && s.scheduler->now() - start < takeBound)
        co_await s.scheduler->sleep(fetchPoll);
    co_return Delivery{pasted, *fetched ? Landing::pasted : Landing::unconfirmed};
}

void copy(const QString& text) {
    const Services s = services();
    // Whatever an earlier paste would give back would take this away.
    pending.clipboard = {};
    s.pasteboard->setText(PastedText::clean(text));
}

QCoro::Task<std::optional<QString>> copySelection() {
    const Services s = services();
    if (!s.accessibility->isTrusted())
        co_return std::nullopt;
    co_await s.scheduler->sleep(copyDelay);

    // The copy borrows the clipboard as a paste does: what the user has there comes back once
    // the copy has been read. What an earlier paste still holds for the user is that, and its
    // give-back of the clipboard becomes this one's (its primary selection comes back as planned).
    const bool inherited = stillLent(*s.pasteboard, pending.clipboard);
    QCoro::Task<std::optional<Previous>> reading = usersContents(s.pasteboard, &pending.clipboard);
    std::optional<Previous> before = co_await reading;
    if (!before) {
        // Its owner did not answer: a copy would lose what it holds.
        co_return std::nullopt;
    }
    const int count = s.pasteboard->changeCount();
    s.keys->post(KeySynth::Chord::copy);
    co_await s.scheduler->sleep(copyDelay);

    const int copiedCount = s.pasteboard->changeCount();
    std::optional<QString> copied;
    if (copiedCount != count) {
        QCoro::Task<std::optional<QString>> readingCopy = s.pasteboard->text(readBound);
        copied = co_await readingCopy;
    }
    // Put back unless the user has copied something since; a clipboard nothing was copied to
    // still holds the user's own, unless it held an earlier paste's text.
    if ((copiedCount != count || inherited) && s.pasteboard->changeCount() == copiedCount)
        s.pasteboard->setContents(std::move(*before));
    co_return copied;
}

}  // namespace Paster
