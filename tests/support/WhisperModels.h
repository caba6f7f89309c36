#pragma once

#include "WhisperModelWriter.h"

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

}  // namespace WhisperModels
