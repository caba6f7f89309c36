#pragma once

#include "platform/base/Result.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <vector>

// A structural check of a ggml Whisper model file before whisper.cpp reads it: whisper.cpp
// trusts the sizes it reads, aborts on types it has no weights for, and some files it
// accepts crash it later.
namespace WhisperModelFile {

// Where one tensor sits in the file.
struct Tensor {
    qint64 typeOffset = 0;  // its ggml type code (int32)
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
    int type = 0;  // 0 f32, 1 f16, 6 q5_0, 8 q8_0 ...
    QByteArray name;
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
    qint64 weightBytes = 0;      // what whisper.cpp allocates for the weights, read as asked
    std::vector<Tensor> layout;  // in file order
    int mels = 0;                // the mel filters, 201 values each, after the header
};

// The memory of this machine, in bytes.
qint64 machineMemory();

// Opens `path` into `file`, only when it is a regular file (a FIFO would block the open),
// and reads its header, mel filters, vocabulary and every tensor header, skipping the data.
// Fails unless the file is exactly the model whisper.cpp builds from its header: every
// tensor once, with the name, shape and type whisper.cpp expects, in a file type its tools
// write (f32 aside: whisper.cpp loads it but cannot decode it), with dimensions it can run
// and weights that fit in `memory`. `widened`: the weights of a q5_0 file are to be read as
// q8_0 (see WidenedModelStream), and they are counted in that size. `file` stays open for
// the load. Blocking.
Result<Info> inspect(QFile& file, const QString& path, qint64 memory, bool widened = false);

// The same against this machine's memory, closing the file afterwards.
Result<Info> inspect(const QString& path);

// Where the file `inspect` checked holds a value that is not a finite number (in the mel
// filters, an f32 or f16 tensor, or the scale of a quantized block), said for the log; none
// when every value is finite. Such a model loads and then gives no text, and ggml stops
// the process at the first one where its assertions are compiled in. Reads the whole file;
// blocking.
std::optional<QString> firstNonFinite(QFile& file, const Info& info);

}  // namespace WhisperModelFile
