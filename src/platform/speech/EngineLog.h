#pragma once

// The speech and language engines share one ggml, which has one log callback; each library
// installs it again now and then (whisper at every new context). Both get this same
// function, which keeps the engines' chatter out of the program's log and passes on
// warnings and errors.
namespace EngineLog {

// Safe to call more than once, from any thread.
void install();

}  // namespace EngineLog
