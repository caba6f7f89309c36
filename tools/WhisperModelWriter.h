#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Writes Whisper model files in the ggml layout that whisper.cpp loads, with weights of our
// own: no real model is needed to run the real loading and decoding code.
namespace WhisperModelWriter {

enum class Kind {
    random,  // tiny (state 64, 2 + 2 layers), random weights: decodes garbage
    parrot,  // tiny, wired to always decode `sentence`, whatever the audio
    turbo,   // the dimensions of large-v3-turbo (state 1280, 32 + 4 layers), random weights
    // the dimensions of large-v3-turbo, random encoder, decoder wired as the parrot's: the
    // encoder costs what the real one does and the decoder says `sentence` in few tokens
    turboParrot,
};

enum class WeightType { f32, f16, q8_0, q5_0 };

// What the header tells: the sizes of the encoder and the decoder.
struct Dimensions {
    int audioContext = 1500, state = 64, heads = 1, audioLayers = 2;
    int textContext = 448, textLayers = 2, mels = 128;
};

// The dimensions of a kind.
Dimensions dimensionsOf(Kind kind);

struct Model {
    Kind kind = Kind::random;
    WeightType weights = WeightType::f16;
    // What the parrot says; its words and punctuation marks must all differ.
    std::string sentence = "Olá, este é um teste de ditado.";
    // Parrots only: right after the start of transcript the model rates "no speech" as more
    // likely than any language (its probability is about 0.8), while the decode that follows
    // the prompt still says the sentence with full confidence.
    bool noSpeech = false;
    std::uint64_t seed = 1;
    // Other dimensions than the kind's own, to make files whisper.cpp cannot run.
    std::optional<Dimensions> dimensions;
    // Leaves the data of every tensor a hole: a file of any size, written at once and
    // taking no disk space. Its weights are all zero.
    bool sparse = false;
};

// The default weight type of a kind: q5_0 for the turbo-sized ones, f16 otherwise.
WeightType defaultWeights(Kind kind);

// Writes the model to `path`. Returns an empty string, or what went wrong.
std::string write(const std::string& path, const Model& model);

}  // namespace WhisperModelWriter
