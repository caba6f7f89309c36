#include "platform/speech/WhisperModelFile.h"

#include "platform/base/RegularFile.h"

#include <ggml.h>

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <unistd.h>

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

struct Header {
    std::int32_t vocab, audioCtx, audioState, audioHeads, audioLayers, textCtx, textState, textHeads, textLayers, mels,
        ftype;
};

// The weight type of the file types whisper.cpp's own converter (f16) and quantizer write.
// ggml maps a few more codes, which whisper.cpp never writes; any other code makes it abort.
std::optional<ggml_type> weightType(int fileType) {
    switch (fileType) {
        case 1:
            return GGML_TYPE_F16;
        case 2:
            return GGML_TYPE_Q4_0;
        case 3:
            return GGML_TYPE_Q4_1;
        case 7:
            return GGML_TYPE_Q8_0;
        case 8:
            return GGML_TYPE_Q5_0;
        case 9:
            return GGML_TYPE_Q5_1;
        case 10:
            return GGML_TYPE_Q2_K;
        case 11:
            return GGML_TYPE_Q3_K;
        case 12:
            return GGML_TYPE_Q4_K;
        case 13:
            return GGML_TYPE_Q5_K;
        case 14:
            return GGML_TYPE_Q6_K;
        default:
            return std::nullopt;
    }
}

// whisper.cpp builds the encoder and the decoder of a pass each as one graph of at most
// 4096 tensors; with flash attention (as this engine runs) that holds about 90 encoder
// layers and 60 decoder layers, and past them ggml aborts. The bounds keep a margin below;
// the deepest Whisper models have 32 + 32.
constexpr int maxAudioLayers = 64;
constexpr int maxTextLayers = 48;
// whisper.cpp counts a tensor's values in 32 bits: the 4n x n weight matrices stay below 2^31.
constexpr int maxState = 23170;
// A pass starts the decoder with up to half the context of earlier text (the prompt) and
// start of transcript, language, task and no-timestamps; its batch holds the context, and
// its decoding loop runs for half the context minus those four. Below 10, either the start
// overflows the batch or no token is ever decoded.
constexpr int minTextCtx = 10;
// Every Whisper decoder has 448 positions; whisper.cpp reserves its work memory for a
// whole context.
constexpr int maxTextCtx = 448;

// The dimensions whisper.cpp can run.
std::optional<QString> impossible(const Header& h, ggml_type weights) {
    // Below 51864 the special tokens fall outside the vocabulary; a multilingual one
    // (51865 and up) names n - 51766 languages, and whisper.cpp knows 100.
    if (h.vocab < 51864 || h.vocab > 51766 + 100)
        return QStringLiteral("vocabulário de %1 tokens").arg(h.vocab);
    if (h.mels != 80 && h.mels != 128)
        return QStringLiteral("%1 bandas mel").arg(h.mels);
    if (h.audioCtx <= 0 || h.audioCtx > 1500)
        return QStringLiteral("contexto de áudio %1").arg(h.audioCtx);
    if (h.textState != h.audioState)
        return QStringLiteral("larguras diferentes no codificador e no decodificador");
    if (h.audioState <= 0 || h.audioState > maxState)
        return QStringLiteral("largura %1").arg(h.audioState);
    if (h.audioHeads <= 0 || h.audioState % h.audioHeads != 0 || h.textHeads <= 0 || h.textState % h.textHeads != 0)
        return QStringLiteral("cabeças de atenção que não dividem a largura");
    // ggml aborts on quantized rows of part of a block: the weight matrices' rows are the
    // width or four times it.
    if (h.audioState % ggml_blck_size(weights) != 0)
        return QStringLiteral("largura %1 em blocos de %2").arg(h.audioState).arg(ggml_blck_size(weights));
    if (h.audioLayers <= 0 || h.audioLayers > maxAudioLayers || h.textLayers <= 0 || h.textLayers > maxTextLayers)
        return QStringLiteral("%1 + %2 camadas").arg(h.audioLayers).arg(h.textLayers);
    if (h.textCtx < minTextCtx || h.textCtx > maxTextCtx)
        return QStringLiteral("contexto de texto %1").arg(h.textCtx);
    return std::nullopt;
}

// A tensor whisper.cpp creates from the header: its type and shape (ggml order, padded
// with ones), and whether the file held it yet.
struct Expected {
    ggml_type type = GGML_TYPE_F32;
    std::array<qint64, 3> shape{1, 1, 1};
    bool seen = false;
    qint64 bytes() const { return bytesAs(type); }
    qint64 bytesAs(ggml_type as) const { return qint64(ggml_row_size(as, shape[0])) * shape[1] * shape[2]; }
};

QHash<QByteArray, Expected> expectedTensors(const Header& h, ggml_type w) {
    QHash<QByteArray, Expected> out;
    const qint64 n = h.audioState;
    // Weights in the file's type, convolution kernels in f16, everything else in f32.
    auto add = [&](const QByteArray& name, ggml_type type, qint64 a, qint64 b = 1, qint64 c = 1) {
        out.insert(name, Expected{type, {a, b, c}});
    };
    auto attention = [&](const QByteArray& p) {
        for (const char* part : {"query", "key", "value", "out"}) {
            add(p + part + ".weight", w, n, n);
            if (std::strcmp(part, "key") != 0)
                add(p + part + ".bias", GGML_TYPE_F32, n);
        }
    };
    auto norm = [&](const QByteArray& p) {
        add(p + ".weight", GGML_TYPE_F32, n);
        add(p + ".bias", GGML_TYPE_F32, n);
    };
    auto block = [&](const QByteArray& p, bool decoder) {
        attention(p + "attn.");
        norm(p + "attn_ln");
        if (decoder) {
            attention(p + "cross_attn.");
            norm(p + "cross_attn_ln");
        }
        add(p + "mlp.0.weight", w, n, 4 * n);
        add(p + "mlp.0.bias", GGML_TYPE_F32, 4 * n);
        add(p + "mlp.2.weight", w, 4 * n, n);
        add(p + "mlp.2.bias", GGML_TYPE_F32, n);
        norm(p + "mlp_ln");
    };
    add("encoder.positional_embedding", GGML_TYPE_F32, n, h.audioCtx);
    add("encoder.conv1.weight", GGML_TYPE_F16, 3, h.mels, n);
    add("encoder.conv1.bias", GGML_TYPE_F32, 1, n);
    add("encoder.conv2.weight", GGML_TYPE_F16, 3, n, n);
    add("encoder.conv2.bias", GGML_TYPE_F32, 1, n);
    norm("encoder.ln_post");
    for (int i = 0; i < h.audioLayers; ++i)
        block("encoder.blocks." + QByteArray::number(i) + '.', false);
    add("decoder.positional_embedding", GGML_TYPE_F32, n, h.textCtx);
    add("decoder.token_embedding.weight", w, n, h.vocab);
    norm("decoder.ln");
    for (int i = 0; i < h.textLayers; ++i)
        block("decoder.blocks." + QByteArray::number(i) + '.', true);
    return out;
}

}  // namespace

qint64 machineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    // Unknown, it limits nothing.
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : std::numeric_limits<qint64>::max();
}

Result<Info> inspect(const QString& path) {
    QFile file;
    return inspect(file, path, machineMemory());
}

Result<Info> inspect(QFile& file, const QString& path, qint64 memory, bool widened) {
    if (!RegularFile::open(file, path)) {
        const QFileInfo entry(path);
        if (entry.exists() && !entry.isFile())
            return bad(QStringLiteral("não é um arquivo comum: ") + path);
        return bad(QStringLiteral("não consegui abrir ") + path);
    }
    Reader in(file);
    std::int32_t magic = 0;
    std::array<std::int32_t, 11> fields{};
    if (!in.i32(magic) || magic != 0x67676d6c)
        return bad(QStringLiteral("não é um modelo Whisper"));
    for (std::int32_t& v : fields)
        if (!in.i32(v))
            return bad(QStringLiteral("cabeçalho truncado"));
    const Header h{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                   fields[6], fields[7], fields[8], fields[9], fields[10]};
    // whisper.cpp reads the file type modulo 1000: the thousands are the quantization version.
    const int fileType = h.ftype % 1000;
    if (fileType == 0)
        return bad(QStringLiteral("pesos todos em f32 não são aceitos"));
    const std::optional<ggml_type> weights = weightType(fileType);
    if (!weights)
        return bad(QStringLiteral("tipo de arquivo %1 desconhecido").arg(h.ftype));
    if (const std::optional<QString> why = impossible(h, *weights))
        return bad(QStringLiteral("dimensões impossíveis: ") + *why);

    std::int32_t filterMels = 0, fft = 0;
    if (!in.i32(filterMels) || !in.i32(fft) || filterMels != h.mels || fft != 201 || !in.skip(qint64(h.mels) * 201 * 4))
        return bad(QStringLiteral("filtros mel inválidos"));
    std::int32_t tokens = 0;
    if (!in.i32(tokens) || tokens <= 0 || tokens > h.vocab)
        return bad(QStringLiteral("vocabulário inválido"));
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        if (!in.i32(length) || length < 0 || length > 1024 || !in.skip(length))
            return bad(QStringLiteral("vocabulário truncado"));
    }

    // Read widened, every q5_0 weight is allocated as q8_0: the same blocks of 32 values in
    // 34 bytes instead of 22.
    const bool asQ8 = widened && *weights == GGML_TYPE_Q5_0;
    QHash<QByteArray, Expected> expected = expectedTensors(h, *weights);
    std::vector<Tensor> layout;
    qint64 weightBytes = 0;
    while (!in.atEnd()) {
        std::int32_t dims = 0, nameLength = 0, type = 0;
        const qint64 typeOffset = in.pos() + 8;
        if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type) || dims < 1 || dims > 3 || nameLength <= 0 ||
            nameLength > 256)
            return bad(QStringLiteral("tensor inválido"));
        std::array<qint64, 3> shape{1, 1, 1};
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t ne = 0;
            if (!in.i32(ne))
                return bad(QStringLiteral("tensor inválido"));
            shape[std::size_t(d)] = ne;
        }
        QByteArray name;
        if (!in.read(name, nameLength))
            return bad(QStringLiteral("tensor inválido"));
        const auto it = expected.find(name);
        if (it == expected.end())
            return bad(QStringLiteral("tensor desconhecido: ") + QString::fromUtf8(name));
        if (it->seen)
            return bad(QStringLiteral("tensor repetido: ") + QString::fromUtf8(name));
        // whisper.cpp reads the data as the type it made the tensor with, whatever the file says.
        if (type != it->type || shape != it->shape)
            return bad(QStringLiteral("tipo ou forma errados em ") + QString::fromUtf8(name));
        it->seen = true;
        const qint64 size = it->bytes();
        layout.push_back({typeOffset, in.pos(), size, type, name});
        weightBytes += asQ8 && it->type == GGML_TYPE_Q5_0 ? it->bytesAs(GGML_TYPE_Q8_0) : size;
        if (!in.skip(size))
            return bad(QStringLiteral("arquivo truncado em ") + QString::fromUtf8(name));
    }
    if (qsizetype(layout.size()) != expected.size())
        return bad(QStringLiteral("faltam tensores (%1 de %2)").arg(layout.size()).arg(expected.size()));
    // The weights are all in the file (each tensor's data was skipped within it). Loading
    // allocates them at once: more than the machine holds makes the allocation fail, and
    // whisper.cpp aborts on that.
    if (weightBytes > memory)
        return bad(QStringLiteral("os pesos (%1 MB) não cabem na memória (%2 MB)")
                       .arg(weightBytes / 1000000)
                       .arg(memory / 1000000));
    return Info{h.vocab, h.audioState, h.audioLayers, h.textLayers,      fileType, int(layout.size()),
                h.ftype, file.size(),  weightBytes,   std::move(layout), h.mels};
}

namespace {

bool finite16(const char* at) {
    std::uint16_t half = 0;
    std::memcpy(&half, at, 2);
    // All exponent bits set: an infinity or NaN.
    return (half & 0x7c00) != 0x7c00;
}

bool finite32(const char* at) {
    float value = 0;
    std::memcpy(&value, at, 4);
    return std::isfinite(value);
}

// Where a value is not finite in `data` of ggml `type`, or -1. Quantized blocks carry their
// scales (and the minimum, for the _1 types) as f16 at the start of each block; the values
// within are small integers. Types not listed here are not looked into.
qint64 firstBadValue(const QByteArray& data, int type) {
    const char* p = data.constData();
    const qint64 n = data.size();
    const auto scan = [&](qint64 stride, qint64 halves) -> qint64 {
        for (qint64 at = 0; at + 2 * halves <= n; at += stride)
            for (qint64 h = 0; h < halves; ++h)
                if (!finite16(p + at + 2 * h))
                    return at;
        return -1;
    };
    switch (type) {
        case GGML_TYPE_F32:
            for (qint64 at = 0; at + 4 <= n; at += 4)
                if (!finite32(p + at))
                    return at;
            return -1;
        case GGML_TYPE_F16:
            return scan(2, 1);
        case GGML_TYPE_Q4_0:
        case GGML_TYPE_Q5_0:
        case GGML_TYPE_Q8_0:
            return scan(qint64(ggml_type_size(ggml_type(type))), 1);
        case GGML_TYPE_Q4_1:
        case GGML_TYPE_Q5_1:
            return scan(qint64(ggml_type_size(ggml_type(type))), 2);
        default:
            return -1;
    }
}

}  // namespace

std::optional<QString> firstNonFinite(QFile& file, const Info& info) {
    const auto readAt = [&](qint64 offset, qint64 size, QByteArray& out) {
        out.resize(size);
        return file.seek(offset) && file.read(out.data(), size) == size;
    };
    const QString notFinite = QStringLiteral("valores que não são números finitos em ");
    QByteArray data;
    // After the magic, the eleven header fields and the filters' own two sizes.
    if (!readAt(4 * 14, qint64(info.mels) * 201 * 4, data))
        return QStringLiteral("não consegui ler os filtros mel");
    if (firstBadValue(data, GGML_TYPE_F32) >= 0)
        return notFinite + QStringLiteral("filtros mel");
    for (const Tensor& t : info.layout) {
        // A tensor at a time, in pieces of whole blocks, so memory stays small.
        const qint64 block = qint64(ggml_type_size(ggml_type(t.type)));
        const qint64 piece = std::max<qint64>(block, (qint64(1) << 22) / block * block);
        for (qint64 done = 0; done < t.dataSize; done += piece) {
            if (!readAt(t.dataOffset + done, std::min(piece, t.dataSize - done), data))
                return QStringLiteral("não consegui ler o tensor %1").arg(QString::fromUtf8(t.name));
            if (firstBadValue(data, t.type) >= 0)
                return notFinite + QString::fromUtf8(t.name);
        }
    }
    return std::nullopt;
}

}  // namespace WhisperModelFile
