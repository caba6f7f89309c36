#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <thread>
#include <vector>

// The tests' microphone: a PulseAudio pipe source at 48 kHz mono s16le whose pipe is
// $ZUVO_TEST_MIC (set by scripts/test-env.sh). It only drains while something records, so
// start recording first, then feed it.
namespace TestMicrophone {

constexpr double rate = 48000.0;

// Brazilian Portuguese speech of `text` from espeak-ng, at 48 kHz mono 16-bit, made in
// `dir`. Empty when the tools fail.
std::vector<std::int16_t> speech(const QString& text, const QString& dir);

// Writes samples into the pipe on a thread of its own, as fast as the source drains it,
// giving up after 20 s; the destructor waits for the writer.
class Feed {
public:
    // `pipe`: the source's pipe; empty = $ZUVO_TEST_MIC.
    explicit Feed(std::vector<std::int16_t> samples, QString pipe = {});
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    // Waits until everything is written; false when the pipe could not be written.
    bool finish();

private:
    std::thread writer_;
    bool ok_ = false;
};

// The rows of "pactl list short <what>", split at tabs; none when pactl fails.
QList<QStringList> pactlRows(const QString& what);
// Whether something records the microphone now (recordings of other sources, such as the
// speakers' monitor, do not count).
bool inUse();

// The samples as the recorder sees them: 32-bit floats in -1 … 1.
std::vector<float> asFloat(std::span<const std::int16_t> samples);

}  // namespace TestMicrophone
