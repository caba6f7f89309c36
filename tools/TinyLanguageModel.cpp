// Writes a tiny GGUF language model for the tests: a two-layer llama with random weights
// whose token embeddings and output matrix are laid out so that greedy decoding, after the
// chat template's assistant header (which ends in a line feed), spells one fixed answer and
// then emits <|im_end|>. The random layers still run real attention over the whole prompt;
// their contribution is small next to the embeddings, so the answer does not depend on it.
//
//   zuvo-tiny-llm OUTPUT [--answer TEXT] [--endless] [--duplicate-token] [--type f32|q8_0|q4_0]
//                        [--tokenizer NAME]
//
// --endless          the answer repeats forever instead of ending (for the token cap)
// --duplicate-token  two vocabulary entries share one text (a corrupt file the loader
//                    aborts on)
// --tokenizer NAME   the tokenizer the file names (default "gpt2", the one its vocabulary is
//                    made for); another name loads as well but cannot read the vocabulary
// --type             the storage of the weight matrices of the layers and of the output,
//                    quantized by ggml itself (default f32); the token embeddings and the
//                    norms stay f32. Every matrix of the layers has rows of a multiple of 32
//                    values and a multiple of 32 rows, which the AMX kernels of ggml's CPU
//                    module require. The output matrix holds only zeros and ones, which
//                    both quantized types keep (nearly) exact, so the answer stays the same.
#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int nEmbd = 64;
constexpr int nHead = 4;
constexpr int nLayer = 2;
constexpr int nFf = 128;
constexpr int nCtx = 2048;

// GPT-2's reversible byte-to-text mapping: printable bytes stand for themselves, the others
// are shifted above U+0100.
std::vector<std::string> byteTokens() {
    std::vector<int> codepoint(256, -1);
    for (int b = 0; b < 256; ++b) {
        if ((b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF)) {
            codepoint[b] = b;
        }
    }
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        if (codepoint[b] < 0) {
            codepoint[b] = next++;
        }
    }
    std::vector<std::string> out;
    for (int cp : codepoint) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        out.push_back(s);
    }
    return out;
}

struct Options {
    std::string output;
    std::string answer = "Olá mundo";
    bool endless = false;
    bool duplicateToken = false;
    ggml_type type = GGML_TYPE_F32;
    std::string tokenizer = "gpt2";
};

bool parseType(const std::string& name, ggml_type& type) {
    for (ggml_type t : {GGML_TYPE_F32, GGML_TYPE_Q8_0, GGML_TYPE_Q4_0}) {
        if (name == ggml_type_name(t)) {
            type = t;
            return true;
        }
    }
    return false;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--answer" && i + 1 < argc) {
            o.answer = argv[++i];
        } else if (a == "--endless") {
            o.endless = true;
        } else if (a == "--duplicate-token") {
            o.duplicateToken = true;
        } else if (a == "--tokenizer" && i + 1 < argc) {
            o.tokenizer = argv[++i];
        } else if (a == "--type" && i + 1 < argc) {
            if (!parseType(argv[++i], o.type)) {
                return false;
            }
        } else if (!a.empty() && a[0] != '-' && o.output.empty()) {
            o.output = a;
        } else {
            return false;
        }
    }
    return !o.output.empty();
}

struct GgmlFree {
    void operator()(ggml_context* c) const { ggml_free(c); }
};
struct GgufFree {
    void operator()(gguf_context* c) const { gguf_free(c); }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s OUTPUT [--answer TEXT] [--endless] [--duplicate-token] [--type f32|q8_0|q4_0] "
                     "[--tokenizer NAME]\n",
                     argv[0]);
        return 2;
    }

    // Each answer byte is one byte token and names its successor; bytes must not repeat,
    // and the line feed is taken by the start of the chain.
    std::vector<int> chain = {'\n'};
    std::set<int> seen = {'\n'};
    for (unsigned char c : o.answer) {
        if (!seen.insert(c).second) {
            std::fprintf(stderr, "the answer must not repeat a byte (or hold a line feed)\n");
            return 2;
        }
        chain.push_back(c);
    }
    if (chain.size() + 1 >= nEmbd) {
        std::fprintf(stderr, "the answer is too long\n");
        return 2;
    }

    std::vector<std::string> tokens = byteTokens();
    std::vector<int32_t> types(tokens.size(), 1);  // normal
    const int endOfText = static_cast<int>(tokens.size());
    for (const char* special : {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}) {
        tokens.emplace_back(special);
        types.push_back(3);  // control
    }
    const int imEnd = endOfText + 2;
    // Two merges, so that the tokenizer has pairs to apply.
    const std::vector<std::string> merges = {"Ġ a", "d e"};
    tokens.emplace_back("Ġa");
    tokens.emplace_back(o.duplicateToken ? "a" : "de");
    types.push_back(1);
    types.push_back(1);
    const int vocab = static_cast<int>(tokens.size());

    std::mt19937 random(20240917);
    std::normal_distribution<float> normal(0.0f, 0.02f);

    const size_t tensorBytes =
        4 * static_cast<size_t>(2 * nEmbd * vocab + nLayer * (4 * nEmbd * nEmbd + 3 * nEmbd * nFf + 2 * nEmbd) + nEmbd);
    // Room for a quantized copy of every tensor too (never larger than the f32 one).
    ggml_init_params params{2 * tensorBytes + 128 * ggml_tensor_overhead(), nullptr, false};
    std::unique_ptr<ggml_context, GgmlFree> ctx(ggml_init(params));
    std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());

    // The tensors in file order, each with the type it is stored in; they are filled as f32
    // first (the output matrix after its creation) and quantized when written.
    std::vector<std::pair<ggml_tensor*, ggml_type>> tensors;
    auto add = [&](const std::string& name, int64_t ne0, int64_t ne1, float fill, bool randomFill) {
        ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, ne0, ne1)
                                 : ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        for (int64_t i = 0; i < ggml_nelements(t); ++i) {
            data[i] = randomFill ? normal(random) : fill;
        }
        tensors.emplace_back(t, GGML_TYPE_F32);
        return data;
    };
    auto addMatrix = [&](const std::string& name, int64_t ne0, int64_t ne1, float fill, bool randomFill) {
        float* data = add(name, ne0, ne1, fill, randomFill);
        tensors.back().second = o.type;
        return data;
    };

    // Dimension 0 marks every token outside the chain; dimension k + 1 marks chain token k.
    float* embd = add("token_embd.weight", nEmbd, vocab, 0.0f, false);
    for (int t = 0; t < vocab; ++t) {
        embd[t * nEmbd] = 1.0f;
    }
    for (size_t k = 0; k < chain.size(); ++k) {
        embd[chain[k] * nEmbd] = 0.0f;
        embd[chain[k] * nEmbd + static_cast<int>(k) + 1] = 1.0f;
    }
    add("output_norm.weight", nEmbd, 0, 1.0f, false);
    // Row j of the output scores token j: chain token k + 1 follows chain token k; the end
    // of the chain and every other token lead to <|im_end|> (or, endless, back to the start).
    float* out = addMatrix("output.weight", nEmbd, vocab, 0.0f, false);
    const int last = static_cast<int>(chain.size());
    for (size_t k = 1; k < chain.size(); ++k) {
        out[chain[k] * nEmbd + static_cast<int>(k)] = 1.0f;
    }
    out[imEnd * nEmbd] = 1.0f;
    out[(o.endless && chain.size() > 1 ? chain[1] : imEnd) * nEmbd + last] = 1.0f;

    for (int l = 0; l < nLayer; ++l) {
        const std::string b = "blk." + std::to_string(l) + ".";
        add(b + "attn_norm.weight", nEmbd, 0, 1.0f, false);
        for (const char* w : {"attn_q.weight", "attn_k.weight", "attn_v.weight", "attn_output.weight"}) {
            addMatrix(b + w, nEmbd, nEmbd, 0.0f, true);
        }
        add(b + "ffn_norm.weight", nEmbd, 0, 1.0f, false);
        addMatrix(b + "ffn_gate.weight", nEmbd, nFf, 0.0f, true);
        addMatrix(b + "ffn_up.weight", nEmbd, nFf, 0.0f, true);
        addMatrix(b + "ffn_down.weight", nFf, nEmbd, 0.0f, true);
    }

    for (auto [t, type] : tensors) {
        if (type != GGML_TYPE_F32) {
            ggml_tensor* q = ggml_new_tensor_2d(ctx.get(), type, t->ne[0], t->ne[1]);
            ggml_set_name(q, t->name);
            ggml_quantize_chunk(type, static_cast<const float*>(t->data), q->data, 0, t->ne[1], t->ne[0], nullptr);
            t = q;
        }
        gguf_add_tensor(gguf.get(), t);
    }

    gguf_context* g = gguf.get();
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "zuvo-tiny");
    gguf_set_val_u32(g, "llama.context_length", nCtx);
    gguf_set_val_u32(g, "llama.embedding_length", nEmbd);
    gguf_set_val_u32(g, "llama.block_count", nLayer);
    gguf_set_val_u32(g, "llama.feed_forward_length", nFf);
    gguf_set_val_u32(g, "llama.attention.head_count", nHead);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", nHead);
    gguf_set_val_u32(g, "llama.rope.dimension_count", nEmbd / nHead);
    gguf_set_val_f32(g, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(g, "llama.vocab_size", static_cast<uint32_t>(vocab));
    gguf_set_val_str(g, "tokenizer.ggml.model", o.tokenizer.c_str());
    gguf_set_val_str(g, "tokenizer.ggml.pre", "default");
    std::vector<const char*> tokenTexts;
    for (const auto& t : tokens) {
        tokenTexts.push_back(t.c_str());
    }
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", tokenTexts.data(), tokenTexts.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    std::vector<const char*> mergeTexts;
    for (const auto& m : merges) {
        mergeTexts.push_back(m.c_str());
    }
    gguf_set_arr_str(g, "tokenizer.ggml.merges", mergeTexts.data(), mergeTexts.size());
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", static_cast<uint32_t>(endOfText));
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", static_cast<uint32_t>(imEnd));
    gguf_set_val_u32(g, "tokenizer.ggml.padding_token_id", static_cast<uint32_t>(endOfText));
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", false);
    gguf_set_val_str(g, "tokenizer.chat_template",
                     "{% for m in messages %}<|im_start|>{{ m['role'] }}\n{{ m['content'] }}<|im_end|>\n{% endfor %}"
                     "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}");

    if (!gguf_write_to_file(g, o.output.c_str(), false)) {
        std::fprintf(stderr, "cannot write %s\n", o.output.c_str());
        return 1;
    }
    return 0;
}
