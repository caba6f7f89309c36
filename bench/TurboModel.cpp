/*
 * Finds or generates the large-v3-turbo-sized model file that the benchmarks load. The file is
 * named as the engine builder expects for the fast variant, so the builder finds it without a
 * download.
 */
#include "TurboModel.h"

#include "platform/speech/WhisperEngineBuilder.h"

#include "WhisperModelWriter.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace TurboModel {

QString ensure(const QString& dataDir, bool randomDecoder) {
    // One folder per decoder kind, so a random-decoder file and a parrot file never share a path.
    const QString cache = dataDir + (randomDecoder ? QStringLiteral("/models") : QStringLiteral("/parrot-models"));
    QDir().mkpath(cache);
    const QString variant = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
    const QString model = cache + QLatin1Char('/') + WhisperEngineBuilder::defaultVariants().value(variant).name;
    // An existing file is reused as it is; only a missing one is generated.
    if (QFileInfo::exists(model))
        return model;
    std::printf("generating %s\n", qPrintable(model));
    WhisperModelWriter::Model m;
    m.kind = randomDecoder ? WhisperModelWriter::Kind::turbo : WhisperModelWriter::Kind::turboParrot;
    m.weights = WhisperModelWriter::WeightType::q5_0;
    // write returns an empty string on success and a message otherwise. On failure the caller gets
    // an empty path.
    if (const std::string error = WhisperModelWriter::write(model.toStdString(), m); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    return model;
}

}  // namespace TurboModel
