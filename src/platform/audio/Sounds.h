#pragma once

#include <QString>

#include <memory>

// The program's two short feedback sounds: "Tink" when a dictation starts, "Pop" when its
// text has been delivered.
class Sounds {
public:
    Sounds() = default;
    Sounds(const Sounds&) = delete;
    Sounds& operator=(const Sounds&) = delete;
    virtual ~Sounds() = default;

    // Starts playing the sound called `name` and returns at once, never waiting on the
    // sound server. A name it does not know, or no audio output, plays nothing. Main thread.
    virtual void play(const QString& name) = 0;
};
