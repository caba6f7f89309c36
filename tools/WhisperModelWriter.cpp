#include "WhisperModelWriter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <unistd.h>

namespace WhisperModelWriter {
namespace {

// Token ids of a multilingual large-v3 vocabulary (51866 entries, 100 languages).
constexpr int vocabSize = 51866;
constexpr int ordinaryTokens = 50257;
constexpr int eotId = 50257;
constexpr int sotId = 50258;
constexpr int portugueseId = 50267;
constexpr int noSpeechId = 50363;
constexpr int noTimestampsId = 50364;
constexpr int melBins = 201;

// ggml's tensor type codes and the file's ftype codes.
enum TensorType : std::int32_t { F32 = 0, F16 = 1, Q5_0 = 6, Q8_0 = 8 };

TensorType tensorType(WeightType w) {
    switch (w) {
        case WeightType::f32:
            return F32;
        case WeightType::f16:
            return F16;
        case WeightType::q8_0:
            return Q8_0;
        case WeightType::q5_0:
            return Q5_0;
    }
    return F16;
}

std::int32_t fileType(WeightType w) {
    switch (w) {
        case WeightType::f32:
            return 0;
        case WeightType::f16:
            return 1;
        case WeightType::q8_0:
            return 2000 + 7;  // quantized files carry the format version
        case WeightType::q5_0:
            return 2000 + 8;
    }
    return 1;
}

std::uint16_t toHalf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000U;
    const int exponent = int((bits >> 23) & 0xFFU) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFU;
    if (exponent <= 0)
        return std::uint16_t(sign);  // too small for a half: zero is close enough here
    if (exponent >= 31)
        return std::uint16_t(sign | 0x7C00U);
    mantissa += 0x1000U;  // round to nearest
    if (mantissa & 0x800000U)
        return std::uint16_t(sign | (std::uint32_t(exponent + 1) << 10));
    return std::uint16_t(sign | (std::uint32_t(exponent) << 10) | (mantissa >> 13));
}

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Uniform in [-scale, scale].
    float uniform(float scale) { return scale * (float(next() >> 40) / float(1 << 23) - 1.0F); }

private:
    std::uint64_t state_;
};

class Writer {
public:
    explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb"), &std::fclose) {}
    bool ok() const { return file_ && !failed_; }
    void bytes(const void* data, std::size_t size) {
        if (file_ && std::fwrite(data, 1, size, file_.get()) != size)
            failed_ = true;
    }
    void i32(std::int32_t v) { bytes(&v, sizeof v); }
    void f32(float v) { bytes(&v, sizeof v); }
    // Moves on by `size` bytes without writing them: the file system keeps a hole.
    void hole(std::size_t size) {
        if (file_ && fseeko(file_.get(), off_t(size), SEEK_CUR) != 0)
            failed_ = true;
    }
    bool close() {
        if (!file_)
            return false;
        // A hole at the end exists only once the file's length reaches past it.
        const off_t end = ftello(file_.get());
        const bool sized = std::fflush(file_.get()) == 0 && ftruncate(fileno(file_.get()), end) == 0;
        const bool closed = std::fclose(file_.release()) == 0;
        return sized && closed && !failed_;
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    bool failed_ = false;
};

// A Slaney-style mel filterbank for 16 kHz audio and a 400-point FFT.
std::vector<float> melFilters(int mels) {
    auto toMel = [](double hz) {
        return hz < 1000.0 ? 3.0 * hz / 200.0 : 15.0 + 27.0 * std::log(hz / 1000.0) / std::log(6.4);
    };
    auto toHz = [](double mel) {
        return mel < 15.0 ? 200.0 * mel / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
    };
    std::vector<double> edges(std::size_t(mels) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = toHz(toMel(8000.0) * double(i) / double(mels + 1));
    std::vector<float> out(std::size_t(mels) * melBins, 0.0F);
    for (int m = 0; m < mels; ++m) {
        const double lo = edges[std::size_t(m)], mid = edges[std::size_t(m) + 1], hi = edges[std::size_t(m) + 2];
        for (int b = 0; b < melBins; ++b) {
            const double f = 8000.0 * b / (melBins - 1);
            const double w = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            out[std::size_t(m) * melBins + std::size_t(b)] = float(w * 2.0 / (hi - lo));
        }
    }
    return out;
}

// Splits a sentence the way it will be decoded: words with their leading space, and each
// punctuation mark on its own.
std::vector<std::string> sentencePieces(const std::string& sentence) {
    auto punct = [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && std::ispunct(static_cast<unsigned char>(c));
    };
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < sentence.size()) {
        const std::size_t start = i;
        if (sentence[i] == ' ')
            ++i;
        if (i < sentence.size() && punct(sentence[i]))
            ++i;
        else
            while (i < sentence.size() && sentence[i] != ' ' && !punct(sentence[i]))
                ++i;
        pieces.push_back(sentence.substr(start, i - start));
    }
    return pieces;
}

// 256 single bytes, the sentence's pieces, some common words, then filler pieces until the
// ordinary range is full. A third of the fillers start with a lone UTF-8 lead byte, as
// byte-level vocabularies have fragments of multibyte characters.
std::vector<std::string> vocabulary(const std::vector<std::string>& pieces) {
    std::vector<std::string> vocab;
    std::set<std::string> seen;
    auto add = [&](const std::string& token) {
        if (int(vocab.size()) < ordinaryTokens && seen.insert(token).second)
            vocab.push_back(token);
    };
    for (int b = 0; b < 256; ++b)
        vocab.emplace_back(1, char(b)), seen.insert(vocab.back());
    for (const std::string& p : pieces)
        add(p);
    for (const char* w :
         {" de", " que", " o",  " a",  " e",   " do",   " da", " em",  " um",  " para", " com", " não", " uma",
          " os", " no",  " se", " na", " por", " mais", " as", " the", " and", " of",   " to",  " in"})
        add(w);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; int(vocab.size()) < ordinaryTokens; ++i) {
        std::string token = (i % 3 == 2) ? std::string("\xC3") : std::string(" ");
        for (int n = i + 1; n > 0; n /= 26)
            token += letters[n % 26];
        add(token);
    }
    return vocab;
}

struct Tensor {
    std::string name;
    std::vector<int> dims;  // ggml order
    TensorType type;
    std::size_t count() const {
        std::size_t n = 1;
        for (int d : dims)
            n *= std::size_t(d);
        return n;
    }
};

// One block of 32 exact values, rounded as ggml's reference quantizer does. The wired
// weights have one magnitude per block (and zeros), which both formats hold exactly.
void quantizeBlock(TensorType type, const float* x, unsigned char* block) {
    float amax = 0.0F, max = 0.0F;
    for (int i = 0; i < 32; ++i)
        if (std::fabs(x[i]) > amax) {
            amax = std::fabs(x[i]);
            max = x[i];
        }
    if (type == Q8_0) {
        const float d = amax / 127.0F, id = d != 0.0F ? 1.0F / d : 0.0F;
        const std::uint16_t h = toHalf(d);
        std::memcpy(block, &h, 2);
        for (int i = 0; i < 32; ++i)
            block[2 + i] = static_cast<unsigned char>(static_cast<std::int8_t>(std::lround(x[i] * id)));
        return;
    }
    // q5_0: the scale, 32 high bits, then 16 bytes of low nibbles (value j and j + 16).
    const float d = max / -16.0F, id = d != 0.0F ? 1.0F / d : 0.0F;
    const std::uint16_t h = toHalf(d);
    std::memcpy(block, &h, 2);
    std::uint32_t high = 0;
    for (int j = 0; j < 16; ++j) {
        const int q0 = std::min(31, int(x[j] * id + 16.5F));
        const int q1 = std::min(31, int(x[j + 16] * id + 16.5F));
        block[6 + j] = static_cast<unsigned char>((q0 & 0x0F) | ((q1 & 0x0F) << 4));
        high |= std::uint32_t((q0 & 0x10) >> 4) << j;
        high |= std::uint32_t((q1 & 0x10) >> 4) << (j + 16);
    }
    std::memcpy(block + 2, &high, 4);
}

// Writes one tensor's header and data. `values` (row-major, ggml order) gives exact values
// (quantized blocks as above); without it the data is random in [-scale, scale] (zero when 0).
void writeTensor(Writer& out,
                 Random& random,
                 const Tensor& t,
                 float scale,
                 const std::vector<float>* values = nullptr,
                 bool sparse = false) {
    out.i32(std::int32_t(t.dims.size()));
    out.i32(std::int32_t(t.name.size()));
    out.i32(t.type);
    for (int d : t.dims)
        out.i32(d);
    out.bytes(t.name.data(), t.name.size());
    const std::size_t n = t.count();
    if (sparse) {
        const std::size_t size = t.type == F32 ? n * 4 : t.type == F16 ? n * 2 : n / 32 * (t.type == Q8_0 ? 34 : 22);
        out.hole(size);
        return;
    }
    constexpr std::size_t chunk = 1 << 16;
    std::vector<unsigned char> buffer;
    if (t.type == F32 || t.type == F16) {
        const std::size_t width = t.type == F32 ? 4 : 2;
        buffer.resize(chunk * width);
        for (std::size_t start = 0; start < n; start += chunk) {
            const std::size_t len = std::min(chunk, n - start);
            for (std::size_t i = 0; i < len; ++i) {
                const float v = values ? (*values)[start + i] : (scale > 0 ? random.uniform(scale) : 0.0F);
                if (t.type == F32) {
                    std::memcpy(&buffer[i * 4], &v, 4);
                } else {
                    const std::uint16_t h = toHalf(v);
                    std::memcpy(&buffer[i * 2], &h, 2);
                }
            }
            out.bytes(buffer.data(), len * width);
        }
        return;
    }
    // Quantized blocks of 32 values: a half-precision scale, then the packed quants.
    const std::size_t blockBytes = t.type == Q8_0 ? 34 : 22;
    if (values) {
        buffer.resize(blockBytes);
        for (std::size_t start = 0; start + 32 <= n; start += 32) {
            quantizeBlock(t.type, values->data() + start, buffer.data());
            out.bytes(buffer.data(), blockBytes);
        }
        return;
    }
    // Random quants with a scale that keeps the values within about [-scale, scale].
    const float step = t.type == Q8_0 ? scale / 127.0F : scale / 16.0F;
    const std::uint16_t d = toHalf(scale > 0 ? step : 0.0F);
    const std::size_t blocks = n / 32;
    buffer.resize(blockBytes * 1024);
    for (std::size_t start = 0; start < blocks; start += 1024) {
        const std::size_t len = std::min<std::size_t>(1024, blocks - start);
        for (std::size_t b = 0; b < len; ++b) {
            unsigned char* block = &buffer[b * blockBytes];
            std::memcpy(block, &d, 2);
            for (std::size_t i = 2; i < blockBytes; i += 8) {
                const std::uint64_t r = random.next();
                std::memcpy(block + i, &r, std::min<std::size_t>(8, blockBytes - i));
            }
        }
        out.bytes(buffer.data(), len * blockBytes);
    }
}

}  // namespace

Dimensions dimensionsOf(Kind kind) {
    if (kind == Kind::turbo || kind == Kind::turboParrot)
        return {1500, 1280, 20, 32, 448, 4, 128};
    return {};
}

WeightType defaultWeights(Kind kind) {
    return kind == Kind::turbo || kind == Kind::turboParrot ? WeightType::q5_0 : WeightType::f16;
}

std::string write(const std::string& path, const Model& model) {
    const Dimensions dims = model.dimensions.value_or(dimensionsOf(model.kind));
    const int n = dims.state;
    const TensorType w = tensorType(model.weights);
    const TensorType conv = model.weights == WeightType::f32 ? F32 : F16;
    // A sparse file has no blocks to fill, only sizes: its tensors need a whole number of
    // blocks (n x 51866 values hold one for n a multiple of 16), not rows of whole blocks,
    // so it can have rows that whisper.cpp cannot split into blocks.
    const bool wholeBlocks = model.sparse ? n % 16 == 0 : n % 32 == 0;
    if (w != F32 && w != F16 && !wholeBlocks)
        return "quantized rows must be a multiple of 32 long";

    const bool parrot = model.kind == Kind::parrot || model.kind == Kind::turboParrot;
    const std::vector<std::string> pieces = sentencePieces(model.sentence);
    // The parrot's chain: "no timestamps" (the last token of the decoder's prompt), then the
    // sentence's pieces, then end of text. Each link has one row of the state.
    std::vector<int> chain;
    if (parrot) {
        if (pieces.empty())
            return "the sentence is empty";
        if (std::set<std::string>(pieces.begin(), pieces.end()).size() != pieces.size())
            return "the sentence's words and punctuation marks must all differ";
        // One row per link of the chain, and the last row kept for the start of transcript.
        if (int(pieces.size()) + 3 > n)
            return "the sentence is too long for the model";
    }
    const std::vector<std::string> vocab = vocabulary(pieces);
    if (parrot) {
        chain.push_back(noTimestampsId);
        for (const std::string& p : pieces)
            for (int id = 0; id < int(vocab.size()); ++id)
                if (vocab[std::size_t(id)] == p) {
                    chain.push_back(id);
                    break;
                }
        chain.push_back(eotId);
    }

    Writer out(path);
    if (!out.ok())
        return "cannot create " + path;
    out.i32(0x67676d6c);
    for (int v : {vocabSize, dims.audioContext, n, dims.heads, dims.audioLayers, dims.textContext, n, dims.heads,
                  dims.textLayers, dims.mels})
        out.i32(v);
    out.i32(fileType(model.weights));
    out.i32(dims.mels);
    out.i32(melBins);
    for (float f : melFilters(dims.mels))
        out.f32(f);
    out.i32(std::int32_t(vocab.size()));
    for (const std::string& token : vocab) {
        out.i32(std::int32_t(token.size()));
        out.bytes(token.data(), token.size());
    }

    Random random(model.seed);
    auto put = [&](const Tensor& t, float scale, const std::vector<float>* values = nullptr) {
        writeTensor(out, random, t, scale, values, model.sparse);
    };
    const float ws = 1.0F / std::sqrt(float(n));
    const std::vector<float> ones(std::size_t(4 * n), 1.0F);
    auto vec = [&](const std::string& name, int size, float scale = 0.0F) { put({name, {size}, F32}, scale); };
    auto norm = [&](const std::string& name) {
        put({name + ".weight", {n}, F32}, 0.0F, &ones);
        vec(name + ".bias", n);
    };
    auto attention = [&](const std::string& p, bool zero) {
        for (const char* part : {"query", "key", "value", "out"}) {
            put({p + "." + part + ".weight", {n, n}, w}, zero ? 0.0F : ws);
            if (std::strcmp(part, "key") != 0)
                vec(p + "." + part + ".bias", n);
        }
    };

    // Encoder: random, so real audio flows through real work.
    put({"encoder.conv1.weight", {3, dims.mels, n}, conv}, 0.1F);
    put({"encoder.conv1.bias", {1, n}, F32}, 0.0F);
    put({"encoder.conv2.weight", {3, n, n}, conv}, ws);
    put({"encoder.conv2.bias", {1, n}, F32}, 0.0F);
    put({"encoder.positional_embedding", {n, dims.audioContext}, F32}, 0.1F);
    for (int i = 0; i < dims.audioLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        attention(p + ".attn", false);
        norm(p + ".attn_ln");
        put({p + ".mlp.0.weight", {n, 4 * n}, w}, ws);
        vec(p + ".mlp.0.bias", 4 * n);
        put({p + ".mlp.2.weight", {4 * n, n}, w}, ws / 2);
        vec(p + ".mlp.2.bias", n);
        norm(p + ".mlp_ln");
    }
    norm("encoder.ln_post");

    // The parrot's decoder keeps nothing but one MLP: attention writes zeros, so each
    // position sees only its own token. Token k of the chain embeds as 4 on row k; the
    // first block's MLP moves row k to row k + 1 with a larger weight, and the output
    // projection (the same embedding) then scores the chain's next token far above all.
    put({"decoder.positional_embedding", {n, dims.textContext}, F32}, parrot ? 0.0F : 0.02F);
    if (parrot) {
        std::vector<float> embedding(std::size_t(n) * vocabSize, 0.0F);
        for (std::size_t k = 0; k < chain.size(); ++k)
            embedding[std::size_t(chain[k]) * std::size_t(n) + k] = 4.0F;
        // Start of transcript lights the last row, where "no speech" and "Portuguese" both
        // read it, no speech a little more strongly.
        if (model.noSpeech) {
            const std::size_t last = std::size_t(n) - 1;
            embedding[std::size_t(sotId) * std::size_t(n) + last] = 4.0F;
            embedding[std::size_t(portugueseId) * std::size_t(n) + last] = 4.0F;
            embedding[std::size_t(noSpeechId) * std::size_t(n) + last] = 4.25F;
        }
        put({"decoder.token_embedding.weight", {n, vocabSize}, w}, 0.0F, &embedding);
    } else {
        put({"decoder.token_embedding.weight", {n, vocabSize}, w}, ws * 4);
    }
    for (int i = 0; i < dims.textLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        attention(p + ".attn", parrot);
        norm(p + ".attn_ln");
        attention(p + ".cross_attn", parrot);
        norm(p + ".cross_attn_ln");
        if (parrot && i == 0) {
            std::vector<float> up(std::size_t(4 * n) * std::size_t(n), 0.0F);
            std::vector<float> down(std::size_t(n) * std::size_t(4 * n), 0.0F);
            for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
                up[k * std::size_t(n) + k] = 1.0F;              // hidden k reads row k
                down[(k + 1) * std::size_t(4 * n) + k] = 4.0F;  // row k + 1 gets hidden k
            }
            put({p + ".mlp.0.weight", {n, 4 * n}, w}, 0.0F, &up);
            vec(p + ".mlp.0.bias", 4 * n);
            put({p + ".mlp.2.weight", {4 * n, n}, w}, 0.0F, &down);
        } else {
            put({p + ".mlp.0.weight", {n, 4 * n}, w}, parrot ? 0.0F : ws);
            vec(p + ".mlp.0.bias", 4 * n);
            put({p + ".mlp.2.weight", {4 * n, n}, w}, parrot ? 0.0F : ws / 2);
        }
        vec(p + ".mlp.2.bias", n);
        norm(p + ".mlp_ln");
    }
    norm("decoder.ln");
    if (!out.close())
        return "cannot write " + path;
    return {};
}

}  // namespace WhisperModelWriter
