#include "platform/speech/WhisperPass.h"

#include <whisper.h>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace {

// The language code whisper is given: one from whisper's own table, or "auto" (detection)
// for anything else. Only a short run of lower-case ASCII letters is looked up, so a long
// or odd setting never reaches whisper.
std::string languageCode(const QString& setting) {
    const auto letter = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); };
    if (setting.size() < 2 || setting.size() > 3 || !std::all_of(setting.begin(), setting.end(), letter))
        return "auto";
    const std::string code = setting.toStdString();
    for (int id = 0; id <= whisper_lang_max_id(); ++id)
        if (const char* known = whisper_lang_str(id); known != nullptr && code == known)
            return code;
    return "auto";
}

}  // namespace

WhisperPass WhisperPass::plan(const DecodingOptions& o, const std::vector<float>& samples, Tuning tuning) {
    WhisperPass p;
    // whisper.cpp's own "detect_language" only detects and stops; "auto" detects, then decodes.
    p.language = o.detectLanguage || !o.language ? std::string("auto") : languageCode(*o.language);
    p.translate = o.task == DecodingOptions::Task::translate;
    p.temperature = o.temperature;
    // whisper.cpp steps the temperature up to 1.0: 0.2 from 0 gives the five fallbacks.
    p.temperatureIncrement = o.temperatureFallbackCount > 0 ? o.temperatureIncrementOnFallback : 0.0F;
    // Sampling with top-k candidates: whisper.cpp keeps the best of that many samples.
    p.bestOf = std::max(1, o.topK);
    p.maxTokens = o.sampleLength;
    p.noTimestamps = o.withoutTimestamps;
    p.entropyThreshold = o.compressionRatioThreshold;
    p.logProbThreshold = o.logProbThreshold;
    p.noSpeechThreshold = o.noSpeechThreshold;
    if (o.promptTokens)
        p.promptTokens = *o.promptTokens;
    p.suppressBlank = o.suppressBlank;
    const bool final = o.chunking == DecodingOptions::Chunking::voiceActivity;
    p.sizeAudioContext = !final || tuning.sizeFinalPasses;
    p.pieces = final ? VoiceActivity::split(samples) : std::vector<VoiceActivity::Piece>{{0, samples.size()}};
    return p;
}

int WhisperPass::audioContextFor(std::size_t samples) {
    constexpr int full = 1500;
    // 50 encoder frames per second; a second of margin keeps the last words.
    const std::size_t frames = samples * 50 / 16000 + 50;
    const int rounded = int((frames + 63) / 64 * 64);
    return std::clamp(rounded, 128, full);
}

int WhisperPass::threadsFor(int cores, int othersRunning) {
    return std::clamp(cores - std::max(othersRunning, 0), 1, std::max(cores, 1));
}

namespace {

// The fourth field of /proc/loadavg: "running/total" threads of the whole machine, this
// one (reading it) included.
int runningOnMachine() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 3 ? fields[3].split('/').first().toInt() : 0;
}

// Threads of this process that are running or ready to run: the state letter after the
// command name in each thread's stat line.
int runningHere() {
    int running = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line[close + 2] == 'R')
            ++running;
    }
    return running;
}

}  // namespace

int WhisperPass::threadsNow() {
    const int here = runningHere();
    return threadsFor(QThread::idealThreadCount(), runningOnMachine() - std::max(here, 1));
}
