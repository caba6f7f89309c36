#include "platform/speech/WhisperModelFile.h"

#include <QFile>
#include <QSet>

#include <array>
#include <cstdint>
#include <cstring>

namespace WhisperModelFile {
namespace {

Error bad(const QString& what) {
    return Error::whisper(4, QStringLiteral("modelo inválido: ") + what);
}

class Reader {
public:
    explicit Reader(QFile& file) : file_(file) {}
    bool i32(std::int32_t& out) {
        char bytes[4];
        if (file_.read(bytes, 4) != 4)
            return false;
        std::memcpy(&out, bytes, 4);
        return true;
    }
    bool skip(qint64 n) {
        if (n < 0 || n > file_.size() - file_.pos())
            return false;
        return file_.seek(file_.pos() + n);
    }
    bool atEnd() const { return file_.pos() == file_.size(); }
    qint64 pos() const { return file_.pos(); }
    bool read(QByteArray& out, qint64 n) {
        if (n < 0 || n > file_.size() - file_.pos())
            return false;
        out = file_.read(n);
        return out.size() == n;
    }

private:
    QFile& file_;
};

// Bytes per block and values per block of the tensor types whisper.cpp reads.
bool typeSize(std::int32_t type, qint64& bytes, qint64& block) {
    switch (type) {
        case 0:
            bytes = 4, block = 1;
            return true;  // F32
        case 1:
            bytes = 2, block = 1;
            return true;  // F16
        case 2:
            bytes = 18, block = 32;
            return true;  // Q4_0
        case 3:
            bytes = 20, block = 32;
            return true;  // Q4_1
        case 6:
            bytes = 22, block = 32;
            return true;  // Q5_0
        case 7:
            bytes = 24, block = 32;
            return true;  // Q5_1
        case 8:
            bytes = 34, block = 32;
            return true;  // Q8_0
        default:
            return false;
    }
}

}  // namespace

Result<Info> inspect(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return bad(QStringLiteral("não consegui abrir ") + path);
    Reader in(file);
    std::int32_t magic = 0;
    std::array<std::int32_t, 11> h{};
    if (!in.i32(magic) || magic != 0x67676d6c)
        return bad(QStringLiteral("não é um modelo Whisper"));
    for (std::int32_t& v : h)
        if (!in.i32(v))
            return bad(QStringLiteral("cabeçalho truncado"));
    const auto [vocab, audioCtx, audioState, audioHeads, audioLayers, textCtx, textState, textHeads, textLayers, mels,
                ftype] = h;
    const bool sane = vocab >= 51864 && vocab <= 52000 && audioCtx > 0 && audioCtx <= 1500 && audioState > 0 &&
                      audioState <= 8192 && audioHeads > 0 && audioState % audioHeads == 0 && audioLayers > 0 &&
                      audioLayers <= 64 && textCtx > 0 && textCtx <= 448 && textState == audioState && textHeads > 0 &&
                      textState % textHeads == 0 && textLayers > 0 && textLayers <= 64 && (mels == 80 || mels == 128);
    if (!sane)
        return bad(QStringLiteral("dimensões impossíveis"));
    const int fileType = ftype % 1000;
    if (fileType == 0)
        return bad(QStringLiteral("pesos todos em f32 não são aceitos"));

    std::int32_t filterMels = 0, fft = 0;
    if (!in.i32(filterMels) || !in.i32(fft) || filterMels != mels || fft != 201 || !in.skip(qint64(mels) * 201 * 4))
        return bad(QStringLiteral("filtros mel inválidos"));
    std::int32_t tokens = 0;
    if (!in.i32(tokens) || tokens <= 0 || tokens > vocab)
        return bad(QStringLiteral("vocabulário inválido"));
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        if (!in.i32(length) || length < 0 || length > 1024 || !in.skip(length))
            return bad(QStringLiteral("vocabulário truncado"));
    }

    QSet<QByteArray> names;
    std::vector<Tensor> layout;
    while (!in.atEnd()) {
        std::int32_t dims = 0, nameLength = 0, type = 0;
        const qint64 typeOffset = in.pos() + 8;
        if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type) || dims < 1 || dims > 3 || nameLength <= 0 ||
            nameLength > 256)
            return bad(QStringLiteral("tensor inválido"));
        // Three dimensions of up to 2^24 overflow 64 bits: every product is checked.
        qint64 elements = 1;
        bool overflow = false;
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t n = 0;
            if (!in.i32(n) || n <= 0 || n > (1 << 24))
                return bad(QStringLiteral("tensor inválido"));
            overflow = __builtin_mul_overflow(elements, qint64(n), &elements) || overflow;
        }
        QByteArray name;
        qint64 bytes = 0, block = 1, size = 0;
        if (!in.read(name, nameLength) || !typeSize(type, bytes, block) || elements % block != 0)
            return bad(QStringLiteral("tensor inválido"));
        if (overflow || __builtin_mul_overflow(elements / block, bytes, &size))
            return bad(QStringLiteral("tensor grande demais: ") + QString::fromUtf8(name));
        if (names.contains(name))
            return bad(QStringLiteral("tensor repetido: ") + QString::fromUtf8(name));
        names.insert(name);
        layout.push_back({typeOffset, in.pos(), size, type});
        if (!in.skip(size))
            return bad(QStringLiteral("arquivo truncado em ") + QString::fromUtf8(name));
    }
    // Everything in the file's own layout: 11 tensors outside the blocks, 15 per encoder
    // block and 24 per decoder block.
    const int expected = 11 + 15 * audioLayers + 24 * textLayers;
    if (names.size() != expected)
        return bad(QStringLiteral("faltam tensores (%1 de %2)").arg(names.size()).arg(expected));
    return Info{vocab, audioState,  audioLayers,      textLayers, fileType, int(names.size()),
                ftype, file.size(), std::move(layout)};
}

}  // namespace WhisperModelFile
