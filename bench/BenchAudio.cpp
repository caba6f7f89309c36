/*
 * Launches helper programs to completion and decodes the sample data of generated WAV files into
 * floats.
 */
#include "BenchAudio.h"

#include <QFile>
#include <QProcess>

#include <cstdio>

namespace BenchAudio {

bool run(const QString& program, const QStringList& args, QByteArray* errors) {
    QProcess p;
    p.start(program, args);
    // waitForFinished(-1) waits with no timeout; a crash or a nonzero exit code both count as
    // failure, and the child's standard error is printed.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    if (errors)
        *errors = p.readAllStandardError();
    return true;
}

std::vector<float> readWav(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const qsizetype data = bytes.indexOf("data");
    std::vector<float> out;
    // Samples start 8 bytes past the "data" tag, after the chunk's size field; `i + 1 < size`
    // stops before a lone trailing byte.
    for (qsizetype i = data + 8; i + 1 < bytes.size(); i += 2) {
        // Example: the bytes 0x00 0x80 give 0x8000 = -32768, which maps to -1.0.
        const auto sample = qint16(quint16(quint8(bytes[i])) | quint16(quint8(bytes[i + 1]) << 8));
        out.push_back(float(sample) / 32768.0F);
    }
    return out;
}

}  // namespace BenchAudio
