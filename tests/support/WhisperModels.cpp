#include "support/WhisperModels.h"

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

}  // namespace WhisperModels
