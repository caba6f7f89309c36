#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class Accessibility;
class KeySynth;
class Pasteboard;
class Scheduler;

// Text into and out of the application in front, the way a user would move it: through
// the clipboard and a synthetic paste or copy key. Main thread only.
namespace Paster {

struct Services {
    Pasteboard* pasteboard = nullptr;
    KeySynth* keys = nullptr;
    Accessibility* accessibility = nullptr;
    Scheduler* scheduler = nullptr;
};

// Points Paster at the program's (or a test's) services; each null member keeps the
// desktop's own. Until then the desktop's own serve.
void use(const Services& services);

// The clipboard paste and copy go through; the menus put text on the same one.
Pasteboard& pasteboard();

// Puts `text` on the clipboard (and, for a terminal, in the primary selection) and, when
// the program may type, pastes it into the focused window; completes once the keys are
// sent. Afterwards the previous contents of each, every format of them, come back unless
// the user has changed them meanwhile: once the target has read the text and at least
// 0.6 s after the paste, at the latest about 2 s after it. Without trust the text stays on
// the clipboard and nothing comes back.
QCoro::Task<> paste(QString text);

// The selected text of the focused window, copied through the clipboard (about 0.6 s);
// absent without trust, without a selection, or when the selection holds no text. The
// copy stays on the clipboard.
QCoro::Task<std::optional<QString>> copySelection();

}  // namespace Paster
