/*
 * Builds the prompt tokens for a llama model by letting the model's chat template format a system
 * and a user message made of marker strings, then splitting the result at the markers. The
 * template text is tokenized with special tokens parsed, while the instructions and the prompt are
 * tokenized as plain text, so control-token spellings inside them stay ordinary text. appendPiece
 * turns generated tokens back into text.
 */
#include "platform/speech/LlamaConversation.h"

#include <llama.h>

#include <algorithm>

namespace {

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool first, bool special) {
    const int32_t length = static_cast<int32_t>(text.size());
    // A call with no buffer returns the negated count needed, so text of 7 tokens gives −7 and
    // needed becomes 7; empty text gives nothing.
    const int32_t needed = -llama_tokenize(vocab, text.data(), length, nullptr, 0, first, special);
    if (needed <= 0) {
        return {};
    }
    std::vector<llama_token> tokens(static_cast<size_t>(needed));
    const int32_t n = llama_tokenize(vocab, text.data(), length, tokens.data(), needed, first, special);
    tokens.resize(static_cast<size_t>(std::max(n, 0)));
    return tokens;
}

// Stand-ins for the two messages while the chat template is applied; no text contains them.
constexpr char systemMark[] = "\x01zuvo-system\x01";
constexpr char userMark[] = "\x01zuvo-user\x01";

}  // namespace

namespace LlamaConversation {

bool hasTokenizer(const llama_model* model) {
    return llama_vocab_type(llama_model_get_vocab(model)) != LLAMA_VOCAB_TYPE_NONE;
}

std::optional<std::vector<std::int32_t>> tokens(const llama_model* model,
                                                const std::string& instructions,
                                                const std::string& prompt) {
    // The template is applied with nullptr as its name, which asks for the model's default
    // template; the last argument true appends the assistant's opening.
    const llama_chat_message chat[] = {{"system", systemMark}, {"user", userMark}};
    const char* tmpl = llama_model_chat_template(model, nullptr);
    // Tries 1024 bytes first; when the formatted length is larger, it resizes and applies the
    // template again.
    std::string text(1024, '\0');
    int32_t n = llama_chat_apply_template(tmpl, chat, 2, true, text.data(), static_cast<int32_t>(text.size()));
    if (n > static_cast<int32_t>(text.size())) {
        text.resize(static_cast<size_t>(n));
        n = llama_chat_apply_template(tmpl, chat, 2, true, text.data(), n);
    }
    // A negative length means the template could not be applied.
    if (n < 0) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(n));
    const size_t system = text.find(systemMark);
    const size_t user = text.find(userMark);
    // Both markers must appear, with the system marker before the user marker.
    if (system == std::string::npos || user == std::string::npos || user < system) {
        return std::nullopt;
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // sizeof counts the closing NUL, hence the minus one.
    const size_t systemEnd = system + sizeof systemMark - 1;
    const size_t userEnd = user + sizeof userMark - 1;
    std::vector<llama_token> tokens;
    const auto add = [&](const std::string& piece, bool special) {
        // Only the first piece that yields tokens is tokenized with add_special; an empty leading
        // piece passes it on to the next one.
        const std::vector<llama_token> more = tokenize(vocab, piece, tokens.empty(), special);
        tokens.insert(tokens.end(), more.begin(), more.end());
    };
    // Five pieces in order: template head, instructions, text between the two messages, prompt,
    // and tail.
    add(text.substr(0, system), true);
    add(instructions, false);
    add(text.substr(systemEnd, user - systemEnd), true);
    add(prompt, false);
    add(text.substr(userEnd), true);
    return tokens;
}

void appendPiece(const llama_vocab* vocab, std::int32_t token, std::string& out) {
    char buffer[128];
    // 128 bytes is tried first; a negative result is the size needed, and the token is converted
    // again into a buffer of that size.
    int32_t n = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
    if (n >= 0) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    std::string large(static_cast<size_t>(-n), '\0');
    n = llama_token_to_piece(vocab, token, large.data(), -n, 0, false);
    out.append(large.data(), static_cast<size_t>(std::max(n, 0)));
}

}  // namespace LlamaConversation
