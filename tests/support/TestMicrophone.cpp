#include "support/TestMicrophone.h"

#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace TestMicrophone {

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

std::vector<std::int16_t> speech(const QString& text, const QString& dir) {
    const QString wav = dir + QStringLiteral("/speech.wav");
    const QString raw = dir + QStringLiteral("/speech.raw");
    if (!run(QStringLiteral("espeak-ng"),
             {QStringLiteral("-v"), QStringLiteral("pt-br"), QStringLiteral("-w"), wav, text}))
        return {};
    if (!run(QStringLiteral("sox"),
             {wav, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
              QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"), raw}))
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size()) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {  // little-endian, whatever the host
        const auto lo = static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(2 * i)]);
        const auto hi = static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(2 * i + 1)]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

Feed::Feed(std::vector<std::int16_t> samples, QString pipe) {
    const QByteArray path = pipe.isEmpty() ? qgetenv("ZUVO_TEST_MIC") : QFile::encodeName(pipe);
    writer_ = std::thread([this, path, samples = std::move(samples)] {
        if (path.isEmpty())
            return;
        // Non-blocking, so that a source that is never drained fails the feed instead of
        // hanging the test.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(std::int16_t);
        while (left > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = ::write(fd, bytes, left);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break;
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
        ok_ = left == 0;
    });
}

Feed::~Feed() {
    finish();
}

bool Feed::finish() {
    if (writer_.joinable())
        writer_.join();
    return ok_;
}

std::vector<float> asFloat(std::span<const std::int16_t> samples) {
    std::vector<float> v(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        v[i] = static_cast<float>(samples[i]) / 32768.0F;
    return v;
}

QList<QStringList> pactlRows(const QString& what) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), what});
    QList<QStringList> rows;
    if (!pactl.waitForFinished(5000))
        return rows;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            rows << line.split(QLatin1Char('\t'));
    }
    return rows;
}

bool inUse() {
    QString microphone;
    for (const QStringList& source : pactlRows(QStringLiteral("sources"))) {
        if (source.size() > 1 && source.at(1) == QLatin1String("fifo_mic"))
            microphone = source.at(0);
    }
    const QList<QStringList> outputs = pactlRows(QStringLiteral("source-outputs"));
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const QStringList& output) { return output.size() > 1 && output.at(1) == microphone; });
}

}  // namespace TestMicrophone
