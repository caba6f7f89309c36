#pragma once

#include "WhisperModelWriter.h"

#include <QByteArray>
#include <QString>

// Model files the tests generate for themselves, in a folder of their own.
namespace WhisperModels {

// The parrot model's sentence.
inline const char* const sentence = "Olá, este é um teste de ditado.";

// Writes a model of that kind into `dir` and returns its path (empty on failure).
QString make(const QString& dir,
             WhisperModelWriter::Kind kind,
             WhisperModelWriter::WeightType weights = WhisperModelWriter::WeightType::f16,
             const char* name = nullptr);

// Where a damaged copy of a model holds a value that is not a number.
enum class NotANumber {
    melFilter,       // the first value of the mel filters
    tokenEmbedding,  // the first value of the token embedding (an f16 file)
    blockScale,      // the scale of the first block of the first encoder weight (a q8_0 file)
};

// The model file at `path` with one value turned into NaN; empty when `path` cannot be read
// or holds no such value.
QByteArray withNotANumber(const QString& path, NotANumber where);

}  // namespace WhisperModels
