#include "support/WhisperModels.h"

#include "platform/speech/WhisperModelFile.h"

#include <QFile>
#include <QtEndian>

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace WhisperModels {

QString make(const QString& dir,
             WhisperModelWriter::Kind kind,
             WhisperModelWriter::WeightType weights,
             const char* name) {
    WhisperModelWriter::Model model;
    model.kind = kind;
    model.weights = weights;
    model.sentence = sentence;
    const QString path =
        dir + QLatin1Char('/') +
        (name ? QString::fromUtf8(name) : QStringLiteral("model-%1-%2.bin").arg(int(kind)).arg(int(weights)));
    const std::string error = WhisperModelWriter::write(path.toStdString(), model);
    EXPECT_EQ(error, "");
    return error.empty() ? path : QString();
}

QByteArray withNotANumber(const QString& path, NotANumber where) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    const Result<WhisperModelFile::Info> info = WhisperModelFile::inspect(path);
    if (!info)
        return {};
    // A tensor's name ends where its data begins; its length is the second field of its
    // header, four bytes before its type.
    const auto named = [&](const WhisperModelFile::Tensor& t) {
        const qint32 length = qFromLittleEndian<qint32>(bytes.constData() + t.typeOffset - 4);
        return bytes.mid(t.dataOffset - length, length);
    };
    constexpr quint16 halfNaN = 0x7e00;
    switch (where) {
        case NotANumber::melFilter: {
            // After the magic, the eleven header fields, and the filters' two sizes.
            const float nan = std::numeric_limits<float>::quiet_NaN();
            std::memcpy(bytes.data() + 4 * 14, &nan, 4);
            return bytes;
        }
        case NotANumber::tokenEmbedding:
            for (const WhisperModelFile::Tensor& t : info.value().layout) {
                if (named(t) == "decoder.token_embedding.weight" && t.type == 1) {
                    qToLittleEndian<quint16>(halfNaN, bytes.data() + t.dataOffset);
                    return bytes;
                }
            }
            return {};
        case NotANumber::blockScale:
            for (const WhisperModelFile::Tensor& t : info.value().layout) {
                if (named(t).startsWith("encoder.blocks.0.") && t.type == 8) {
                    // A q8_0 block opens with its f16 scale.
                    qToLittleEndian<quint16>(halfNaN, bytes.data() + t.dataOffset);
                    return bytes;
                }
            }
            return {};
    }
    return {};
}

}  // namespace WhisperModels
