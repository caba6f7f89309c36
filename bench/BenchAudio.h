#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Helpers the benchmarks share to make and read their generated audio.
namespace BenchAudio {

// Runs `program` to its end; false (with its errors printed) unless it exits with 0. Its
// standard error goes to `errors` when given.
bool run(const QString& program, const QStringList& args, QByteArray* errors = nullptr);

// The 16-bit little-endian mono samples after the data chunk of a WAV file, as floats in
// [-1, 1); empty if the file cannot be read.
std::vector<float> readWav(const QString& path);

}  // namespace BenchAudio
