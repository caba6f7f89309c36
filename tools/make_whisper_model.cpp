// Writes a Whisper model file of the project's own for tests and benchmarks:
//   zuvo-make-whisper-model random|parrot|turbo|turbo-parrot OUTPUT [--sentence TEXT] [--type f32|f16|q8_0|q5_0]
//   [--seed N] [--no-speech]
#include "WhisperModelWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Prints the synopsis to stderr and returns 2, so a bad command line exits with a different code
// than a failed write, which returns 1.
int usage() {
    std::fprintf(stderr,
                 "usage: zuvo-make-whisper-model random|parrot|turbo|turbo-parrot OUTPUT [--sentence TEXT] "
                 "[--type f32|f16|q8_0|q5_0] [--seed N] [--no-speech]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace WhisperModelWriter;
    // The kind and the output path are both required; options may only follow them.
    if (argc < 3)
        return usage();
    Model model;
    const std::string kind = argv[1];
    if (kind == "random")
        model.kind = Kind::random;
    else if (kind == "parrot")
        model.kind = Kind::parrot;
    else if (kind == "turbo")
        model.kind = Kind::turbo;
    else if (kind == "turbo-parrot")
        model.kind = Kind::turboParrot;
    else
        return usage();
    // Set before the options are read, so a --type given anywhere on the line overrides the kind's
    // default.
    model.weights = defaultWeights(model.kind);
    // Options start at argv[3]; --no-speech is the only flag without a value, so every other
    // option consumes the next argument.
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-speech") {
            model.noSpeech = true;
            continue;
        }
        // An option given last with no value is a usage error rather than an out-of-bounds read.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--sentence") {
            model.sentence = value;
        } else if (option == "--seed") {
            model.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (option == "--type") {
            if (value == "f32")
                model.weights = WeightType::f32;
            else if (value == "f16")
                model.weights = WeightType::f16;
            else if (value == "q8_0")
                model.weights = WeightType::q8_0;
            else if (value == "q5_0")
                model.weights = WeightType::q5_0;
            else
                return usage();
        } else {
            return usage();
        }
    }
    // write returns an empty string on success, otherwise the message printed below.
    const std::string error = write(argv[2], model);
    if (!error.empty()) {
        std::fprintf(stderr, "zuvo-make-whisper-model: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
