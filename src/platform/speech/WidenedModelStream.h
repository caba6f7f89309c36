#pragma once

#include "platform/speech/WhisperModelFile.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <vector>

struct whisper_model_loader;

// A Whisper model file with q5_0 weights, read by whisper.cpp as if it held q8_0 ones.
// Every q5_0 block (a half-precision scale and 32 five-bit values from -16 to 15) becomes a
// q8_0 block with the same scale and the same values as bytes, so the weights are exactly
// the same numbers; only their layout changes, to one ggml's AMX tile kernels multiply
// (they take q8_0, not q5_0). The file is converted as whisper.cpp reads it: nothing is
// written to disk and no second copy stays in memory.
class WidenedModelStream {
public:
    // `file` is the file WhisperModelFile::inspect checked, still open, and `info` its
    // layout: the very file checked is read, whatever its path names by now. `file` must
    // outlive this object.
    WidenedModelStream(QFile& file, const WhisperModelFile::Info& info);

    // True for a file whose weights are q5_0 (the only ones widened).
    static bool applies(const WhisperModelFile::Info& info);

    // The reader to hand whisper.cpp; valid while this object lives.
    whisper_model_loader loader();

    // True once a read of the file failed or the file changed under it: what whisper.cpp
    // got is then not the model.
    bool failed() const { return failed_; }

    static constexpr std::size_t q5Block = 22;
    static constexpr std::size_t q8Block = 34;
    // Converts `blocks` q5_0 blocks to q8_0.
    static void widen(const std::uint8_t* q5, std::uint8_t* q8, std::size_t blocks);

    std::size_t read(void* out, std::size_t size);
    bool atEnd() const { return pastEnd_; }

private:
    struct Region {
        enum class Kind { copy, word, widen } kind = Kind::copy;
        qint64 from = 0;  // in the file
        qint64 size = 0;  // in the file
        std::int32_t word = 0;
        qint64 outSize() const;
    };
    void produce(const Region& region, qint64 offset, qint64 size, std::uint8_t* out);
    bool readAt(qint64 position, void* out, qint64 size);

    QFile& file_;
    std::vector<Region> regions_;
    std::size_t region_ = 0;
    qint64 offset_ = 0;                 // in the current region's output
    std::vector<std::uint8_t> source_;  // one chunk of q5_0 blocks, and the same widened
    std::vector<std::uint8_t> blocks_;
    bool pastEnd_ = false;
    bool failed_ = false;
};
