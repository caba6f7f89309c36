#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

// The local-model files the build's tiny-model generator writes, and damaged copies of them.
namespace TinyLanguageModels {

// A generated model, by file name ("tiny-llm.gguf" answers "Olá mundo" to anything).
inline QString fixture(const char* name) {
    return QString::fromLocal8Bit(qgetenv("ZUVO_TINY_LLM_DIR")) + QLatin1Char('/') + QLatin1String(name);
}

// The generator writes this tensor last: a smaller size for it leaves every offset in the
// file valid, so a file with it changed gets past the GGUF reader's checks.
inline constexpr char lastTensor[] = "blk.1.ffn_down.weight";

enum class Field {
    keyValue,         // the value of a u32 metadata key
    tensorDimension,  // the first dimension of a tensor
    tensorType,       // a tensor's ggml type code
};

// `model` with one field changed, as a damaged download might have it; empty when `target`
// (a key or a tensor name) is not in the file. A GGUF name is stored as its 64-bit length
// and its bytes, and each key and tensor name occurs once; after a key comes its value type
// (u32), after a tensor name its number of dimensions (u32), the dimensions (i64 each) and
// its type (i32).
inline QByteArray withField(QByteArray model, Field field, const char* target, qint32 value) {
    const QByteArray name(target);
    QByteArray stored(8, '\0');
    qToLittleEndian<quint64>(quint64(name.size()), stored.data());
    stored += name;
    const qsizetype found = model.indexOf(stored);
    if (found < 0)
        return {};
    const qsizetype after = found + stored.size();
    switch (field) {
        case Field::keyValue:
            qToLittleEndian<qint32>(value, model.data() + after + 4);
            break;
        case Field::tensorDimension:
            qToLittleEndian<qint64>(value, model.data() + after + 4);
            break;
        case Field::tensorType: {
            const quint32 dims = qFromLittleEndian<quint32>(model.constData() + after);
            qToLittleEndian<qint32>(value, model.data() + after + 4 + 8 * qsizetype(dims));
            break;
        }
    }
    return model;
}

}  // namespace TinyLanguageModels
