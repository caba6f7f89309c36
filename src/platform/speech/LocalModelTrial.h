#pragma once

#include "platform/base/Result.h"

#include <QByteArray>

// A first load of a language-model file in a child process. Some damaged files make the
// llama library or ggml abort() the process instead of failing the load (failed assertions
// on the model's shape or its tensors' types, repeated vocabulary entries, a damaged key
// length), or load and then abort or throw at the first text (a file that names no
// tokenizer, or one its vocabulary does not fit); no return value can report those, so a
// new file is tried out where an abort costs nothing.
namespace LocalModelTrial {

// Loads the file at `path` (in the file system's encoding) in a child process and uses it
// the way the program does: the weights, a conversation shaped as the program's own read
// through the chat template and the tokenizer, and the first tokens of an answer generated
// and turned into text. Fails when the child does not get through, with the library's last
// message (or the signal that ended the child) as the description. Blocking; the llama
// backend must be initialised.
Result<void> run(const QByteArray& path);

// How a trial's child is told apart: this program started again with this flag and a path.
inline constexpr const char* childFlag = "--zuvo-local-model-trial";

// Called first thing in main() of every program that makes trials: in a trial's child it
// loads the file and ends the process with the outcome, never returning; elsewhere it
// returns at once.
void runIfAsked(int argc, char** argv);

}  // namespace LocalModelTrial
