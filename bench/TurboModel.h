#pragma once

#include <QString>

// The speech model the benchmarks run on: the dimensions of large-v3-turbo in q5_0, written
// by our model writer on first use. By default its encoder is random and its decoder says one
// short sentence with certainty; `randomDecoder` takes random decoder weights too.
namespace TurboModel {

// The model file in a cache folder under `dataDir` (one folder per decoder kind), named as
// the fast variant's download so the engine builder loads it without a download. Written if
// absent; empty after an error, which is printed.
QString ensure(const QString& dataDir, bool randomDecoder);

}  // namespace TurboModel
