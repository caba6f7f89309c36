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

// Where a paste's text ended up.
enum class Landing {
    pasted,       // the target read it
    unconfirmed,  // the keys went out, but the target had not read it within the bound
    onClipboard,  // no keys went out: the text waits on the clipboard for the user
};

struct Delivery {
    QString text;  // what was put on the clipboard (PastedText::clean, and for a terminal one line)
    Landing landing = Landing::onClipboard;
};

// Puts `text`, cleaned of control characters (into a terminal, also of its line breaks), on
// the clipboard and, when the program may type, pastes it into the focused window: through
// the clipboard, or for a terminal that pastes the primary selection, through that too.
// Completes once the target has read the text or about 2 s after the keys went out.
// Whatever the target's delay, it is only ever offered the text: the user's own contents of
// each selection borrowed (every format, or none at all when the selection had no owner)
// come back once the target has read it and at least 0.6 s after the paste, unless the user
// has changed that selection meanwhile. A primary selection whose owner does not hand it
// over in time is left as it was and nothing is typed. Without trust the text stays on the
// clipboard and nothing comes back.
QCoro::Task<Delivery> paste(QString text);

// Puts `text`, cleaned of control characters, on the clipboard for the user to paste.
void copy(const QString& text);

// The selected text of the focused window, copied through the clipboard (about 0.6 s);
// absent without trust, without a selection, when the selection holds no text, or when the
// clipboard's owner does not hand over what it holds in time (nothing is copied then). The
// clipboard holds what it held before once the copy has been read, unless the user changed
// it meanwhile.
QCoro::Task<std::optional<QString>> copySelection();

}  // namespace Paster
