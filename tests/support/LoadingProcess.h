#pragma once

#include "platform/speech/ModelLoadMarker.h"

#include <QString>

#include <sys/types.h>

// A child process in the middle of a model load: it writes the marker for `path` and then
// ends the way the test asks. `killed` is a load that ended the program (SIGKILL, as the
// out-of-memory killer does), `onPurpose` an orderly end during the load (at logout),
// `startedWhileEnding` a load that began on another thread once that orderly end had
// released the markers, `exited` an end through exit() that skips the destructors of the
// loads under way (as Qt's when the display goes away), and `running` a load still under
// way in another copy until kill() or the destructor.
class LoadingProcess {
public:
    enum class End { killed, onPurpose, startedWhileEnding, exited, running };

    LoadingProcess(const ModelLoadMarker& marker, const QString& path, End end);
    ~LoadingProcess();
    LoadingProcess(const LoadingProcess&) = delete;
    LoadingProcess& operator=(const LoadingProcess&) = delete;

    // Ends a running one the way a crash would.
    void kill();

private:
    pid_t pid_ = -1;
    int release_ = -1;  // closing it lets a running child go on to its end
};
