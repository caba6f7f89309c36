#pragma once

#include "platform/base/Result.h"

#include <QString>

#include <vector>

// A structural check of a ggml Whisper model file before whisper.cpp reads it: whisper.cpp
// trusts the sizes it reads, and some files it accepts abort the process later.
namespace WhisperModelFile {

// Where one tensor sits in the file.
struct Tensor {
    qint64 typeOffset = 0;  // its ggml type code (int32)
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
    int type = 0;  // 0 f32, 1 f16, 6 q5_0, 8 q8_0 ...
};

// The header's file type (int32) sits after the magic and ten other fields.
constexpr qint64 fileTypeOffset = 44;

struct Info {
    int vocabulary = 0;
    int audioState = 0;
    int audioLayers = 0;
    int textLayers = 0;
    int fileType = 0;  // 0 f32, 1 f16, 7 q8_0, 8 q5_0 ...
    int tensors = 0;
    int storedFileType = 0;  // as written: the quantization version in the thousands
    qint64 fileSize = 0;
    std::vector<Tensor> layout;  // in file order
};

// Reads the header, mel filters, vocabulary and every tensor header, skipping the data.
// Fails for a file that is not a Whisper model, is truncated, lacks or repeats tensors, or
// keeps every weight in f32 (which whisper.cpp loads but then cannot decode). Blocking.
Result<Info> inspect(const QString& path);

}  // namespace WhisperModelFile
