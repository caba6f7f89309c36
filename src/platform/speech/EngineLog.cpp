#include "platform/speech/EngineLog.h"

#include <llama.h>
#include <whisper.h>

#include <cstdio>
#include <mutex>

namespace {

// Warnings and errors reach the log, each message on a line starting with the program's
// name; the engines' progress and information do not.
void engineLog(ggml_log_level level, const char* text, void*) {
    // A message may come in pieces; continuation pieces follow the level of the first one.
    thread_local bool passing = false;
    if (text == nullptr) {
        return;
    }
    if (level != GGML_LOG_LEVEL_CONT) {
        passing = level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR;
        if (passing) {
            std::fputs("Zuvo: ", stderr);
        }
    }
    if (passing) {
        std::fputs(text, stderr);
    }
}

}  // namespace

namespace EngineLog {

void install() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    llama_log_set(engineLog, nullptr);
    whisper_log_set(engineLog, nullptr);
}

}  // namespace EngineLog
