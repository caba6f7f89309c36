#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>

// One X selection (CLIPBOARD, PRIMARY) read from its owner, or let go of, on a connection of
// its own. A read blocks the calling thread, at most until its deadline: call it from a
// worker thread, never from the main one, whose event loop may be the owner answering.
namespace XcbSelection {

// One target of the selection and the bytes its owner gave for it.
struct Format {
    QByteArray target;
    QByteArray data;
};

struct Snapshot {
    enum class State {
        empty,       // no program owns the selection
        held,        // `formats` are what the owner handed over
        unreadable,  // no display, or the owner did not answer in time
    };
    State state = State::unreadable;
    // UTF8_STRING (or, without it, STRING) first, then the others as the owner listed them.
    QList<Format> formats;
};

enum class Which { everything, text };

// What the owner of `selection` holds: every target it offers, or only its text. An owner
// that stops answering part way leaves the targets read so far, as long as one was.
Snapshot read(const char* selection, Which which, std::chrono::milliseconds bound);

// Leaves `selection` without an owner, whoever holds it. Returns once the server has done it.
void release(const char* selection);

}  // namespace XcbSelection
