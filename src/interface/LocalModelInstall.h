#pragma once

#include <QString>

// Puts a GGUF file the user chose where the local language model is looked for.
namespace LocalModelInstall {

struct Outcome {
    bool installed = false;
    // What the settings window tells the user, in plain words.
    QString message;
};

// Tries `chosen` with the trial load the program makes of every new model file and, when
// it loads, makes `target` a symbolic link to it: a model is gigabytes, so it is not
// copied, and it stays where the user keeps it. A link already at `target` is replaced (it
// holds nothing of the user's); a file there is never touched, and the outcome says so.
// `shownTarget` is how the messages name `target`. Blocking (the trial takes seconds for a
// large model): call it off the main thread.
Outcome install(const QString& chosen, const QString& target, const QString& shownTarget);

}  // namespace LocalModelInstall
