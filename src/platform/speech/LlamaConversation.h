#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct llama_model;
struct llama_vocab;

// How the program talks to an instruct model through the llama library: the one way a
// conversation becomes tokens and tokens become text, shared by the answers and by the
// trial load of a new file, so that a trial reads a file exactly as an answer will.
namespace LlamaConversation {

// The tokens of a fresh conversation: `instructions` as the system message, `prompt` as the
// user message, then the assistant's turn. Only the chat template's own markers become
// control tokens: the messages are read as plain text, so a message that spells out a
// marker (a selection of source code, say) cannot end the instructions or start a turn of
// its own. None when the model's template is not supported.
std::optional<std::vector<std::int32_t>> tokens(const llama_model* model,
                                                const std::string& instructions,
                                                const std::string& prompt);

// Appends the text of one token to `out`.
void appendPiece(const llama_vocab* vocab, std::int32_t token, std::string& out);

// Whether the model's vocabulary can be read as text at all (a file may name no tokenizer,
// and the library then stops the process at the first text it is given).
bool hasTokenizer(const llama_model* model);

}  // namespace LlamaConversation
