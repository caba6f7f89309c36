#include "session/PasteSeam.h"

#include "platform/desktop/ClickMonitor.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/Workspace.h"
#include "text/Settings.h"

#include <utility>

namespace {

// Stored codes of the keys that only modify others: Command, Shift, Caps Lock, Option,
// Control (left and right of each), Fn and the globe key.
bool isModifier(int keyCode) {
    return (keyCode >= 54 && keyCode <= 63) || keyCode == KeyCodes::globe;
}

// The stored modifier bits of the held flags.
std::uint32_t storedModifiers(std::uint64_t flags) {
    std::uint32_t mods = 0;
    if (flags & ModifierFlags::command)
        mods |= KeyCodes::command;
    if (flags & ModifierFlags::shift)
        mods |= KeyCodes::shift;
    if (flags & ModifierFlags::option)
        mods |= KeyCodes::option;
    if (flags & ModifierFlags::control)
        mods |= KeyCodes::control;
    return mods;
}

// The key is one of the two shortcuts, which the program takes before any window sees it.
bool isShortcut(const FlagsEvent& event) {
    const DefaultsStore& store = Settings::d();
    const qint64 mods = storedModifiers(event.flags);
    for (const auto& [key, modifiers] : {std::pair{"mainKey", "mainMods"}, std::pair{"cmdKey", "cmdMods"}}) {
        if (store.integer(QString::fromLatin1(key)) == event.keyCode &&
            store.integer(QString::fromLatin1(modifiers)) == mods)
            return true;
    }
    return false;
}

bool closesSomething(QChar c) {
    static const QString closers = QStringLiteral(".,;:!?…");
    return closers.contains(c) || c.category() == QChar::Punctuation_Close ||
           c.category() == QChar::Punctuation_FinalQuote;
}

}  // namespace

PasteSeam::PasteSeam(ModifierMonitor* keys, ClickMonitor* clicks, Workspace* workspace, std::function<bool()> recording)
    : keys_(keys), clicks_(clicks), workspace_(workspace), recording_(std::move(recording)) {
    if (keys_ == nullptr || clicks_ == nullptr || workspace_ == nullptr)
        return;
    token_ = keys_->addMonitor(ModifierMonitor::Scope::global, [this](const FlagsEvent& event) { keyEvent(event); });
    const bool clicksSeen = clicks_->setHandler([this](std::uint32_t window) { click(window); });
    // Either one unseen and a paste can never be known to continue the last.
    watching_ = token_.has_value() && clicksSeen;
}

PasteSeam::~PasteSeam() {
    if (token_)
        keys_->removeMonitor(*token_);
    if (clicks_ != nullptr && workspace_ != nullptr && keys_ != nullptr)
        clicks_->setHandler({});
}

QString PasteSeam::joined(const QString& text) {
    pending_ = watching_ ? workspace_->activeTopLevel() : std::nullopt;
    const bool continues = pending_ && !touched_ && window_ == pending_;
    // From here on, while the paste is still under way, what the user does counts against
    // the next paste.
    touched_ = false;
    return continues ? separator(text_, text) + text : text;
}

void PasteSeam::pasted(const QString& text) {
    if (!pending_) {
        forget();
        return;
    }
    window_ = pending_;
    text_ = text;
}

void PasteSeam::forget() {
    window_.reset();
    text_.clear();
    touched_ = true;
}

QString PasteSeam::separator(const QString& previous, const QString& next) {
    if (previous.isEmpty() || next.isEmpty())
        return {};
    if (previous.back().isSpace() || next.front().isSpace() || closesSomething(next.front()))
        return {};
    return QStringLiteral(" ");
}

void PasteSeam::keyEvent(const FlagsEvent& event) {
    if (!event.down || isModifier(event.keyCode) || isShortcut(event))
        return;
    if (event.keyCode == KeyCodes::escape && recording_ && recording_())
        return;
    touched_ = true;
}

void PasteSeam::click(std::uint32_t window) {
    if ((window_ && window == *window_) || (pending_ && window == *pending_))
        touched_ = true;
}
