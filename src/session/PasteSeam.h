#pragma once

#include "platform/desktop/ModifierMonitor.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class ClickMonitor;
class Workspace;

// Where one pasted dictation meets the one pasted before it. When the previous paste went
// to the same window and the user has pressed no key and clicked nowhere in that window
// since, the caret still stands right after that text, and the new one goes in with one
// space before it, so that two sentences do not run together. Keys are the ones the key
// monitor reports (modifiers alone and the program's own shortcuts do not count); clicks
// count when they land in that window. Without the three services nothing is joined.
// Main thread only.
class PasteSeam final {
public:
    // `recording`: a dictation records now (Esc then belongs to the program, not the window).
    PasteSeam(ModifierMonitor* keys, ClickMonitor* clicks, Workspace* workspace, std::function<bool()> recording = {});
    ~PasteSeam();
    PasteSeam(const PasteSeam&) = delete;
    PasteSeam& operator=(const PasteSeam&) = delete;

    // `text` as it should be pasted into the window in front now: with one space before it
    // when it continues the previous paste there. Remembers that window for pasted().
    QString joined(const QString& text);
    // `text` (as dictated, without the space) went into the window joined() looked at.
    void pasted(const QString& text);
    // Nothing was pasted where the caret can be followed (the text was left on the
    // clipboard): the next paste starts afresh.
    void forget();

    // The space between two texts pasted one after the other: none when either is empty,
    // when the first ends with white space or a line break, or when the second begins with
    // white space or punctuation that closes a sentence, a clause or a bracket.
    static QString separator(const QString& previous, const QString& next);

private:
    void keyEvent(const FlagsEvent& event);
    void click(std::uint32_t window);

    ModifierMonitor* keys_;
    ClickMonitor* clicks_;
    Workspace* workspace_;
    std::function<bool()> recording_;
    std::optional<ModifierMonitor::Token> token_;
    bool watching_ = false;
    // The window of the last paste, its text, and whether the user has acted there since.
    std::optional<std::uint32_t> window_;
    QString text_;
    bool touched_ = true;
    std::optional<std::uint32_t> pending_;
};
