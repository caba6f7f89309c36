// What the running program costs while nobody dictates: its CPU time over 60 s in the idle
// phase, from the end of the warm-up pass that follows the model's load, and its resident
// memory with a speech model of large-v3-turbo's dimensions loaded: right after the load and
// at the end, once the engine has given back its work memory.
// Runs the real zuvo binary with XDG folders of its own; needs a display (make bench runs it
// inside the test environment).
//   bench_idle [seconds]
#include "TurboModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <utility>

namespace {

struct Usage {
    double cpuSeconds = 0;             // user + system, in clock ticks: sampled, 10 ms apart
    QMap<QString, double> runSeconds;  // by thread: time on a processor, the scheduler's count (ns)
    qint64 residentKiB = 0;
};

// The scheduler's nanoseconds on a processor of each thread alive now.
QMap<QString, double> runSecondsOf(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QMap<QString, double> out;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            out.insert(task, schedstat.readAll().split(' ').first().toDouble() / 1e9);
    }
    return out;
}

// Time on a processor between two readings, over the threads alive at the second one (a
// thread started in between counts from zero).
double runBetween(const Usage& before, const Usage& after) {
    double total = 0;
    for (auto it = after.runSeconds.cbegin(); it != after.runSeconds.cend(); ++it)
        total += it.value() - before.runSeconds.value(it.key(), 0.0);
    return total;
}

std::optional<Usage> usageOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    Usage usage;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    usage.cpuSeconds = (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick;
    usage.runSeconds = runSecondsOf(pid);
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith("VmRSS:"))
            usage.residentKiB = row.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return usage;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    QTemporaryDir home;
    for (const char* dir : {"config/zuvo", "data", "run"})
        QDir().mkpath(home.filePath(QLatin1String(dir)));

    // Random weights throughout: the program only loads the model here.
    const QString modelPath = TurboModel::ensure(home.filePath(QStringLiteral("cache/zuvo")), /*randomDecoder=*/true);
    if (modelPath.isEmpty())
        return 1;
    QFile settings(home.filePath(QStringLiteral("config/zuvo/settings.json")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write(R"({"welcomed": true})") < 0)
        return 1;
    settings.close();

    QProcess zuvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // A runtime folder of its own, so a copy of the program already running elsewhere in the
    // session does not take this launch over.
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    zuvo.setProcessEnvironment(env);
    zuvo.setProcessChannelMode(QProcess::ForwardedChannels);
    zuvo.start(QStringLiteral(ZUVO_BINARY), {});
    if (!zuvo.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_idle: zuvo did not start\n");
        return 1;
    }
    const qint64 pid = zuvo.processId();

    // Loaded = resident memory past half the file and steady for 3 s.
    const qint64 fileKiB = QFileInfo(modelPath).size() / 1024;
    QElapsedTimer waited;
    waited.start();
    qint64 last = 0;
    int steady = 0;
    std::optional<Usage> loaded;
    while (steady < 6) {
        QThread::msleep(500);
        loaded = usageOf(pid);
        if (!loaded || waited.elapsed() > 300000) {
            std::fprintf(stderr, "bench_idle: the model did not load\n");
            return 1;
        }
        steady = (loaded->residentKiB > fileKiB / 2 && loaded->residentKiB - last < 1024) ? steady + 1 : 0;
        last = loaded->residentKiB;
    }
    const double loadedAt = static_cast<double>(waited.elapsed()) / 1000.0;

    // Idle = the warm-up pass after the load is over: the CPU time has grown by less than
    // 10 % of one core over the last 5 s. The memory settles before that pass ends, the more
    // so on a busy machine, so a window opened at the load would count part of it. The bar
    // sits well above the idle program (a few per cent at most, on a busy machine too) and
    // well below a pass, which keeps at least half a core busy even there.
    constexpr qint64 stillMs = 5000;
    constexpr double stillShare = 0.10;
    std::deque<std::pair<qint64, double>> recent{{waited.elapsed(), loaded->cpuSeconds}};
    bool still = false;
    while (!still && waited.elapsed() - qint64(loadedAt * 1000) < 120000) {
        QThread::msleep(500);
        const auto usage = usageOf(pid);
        if (!usage) {
            std::fprintf(stderr, "bench_idle: zuvo ended after the load\n");
            return 1;
        }
        recent.emplace_back(waited.elapsed(), usage->cpuSeconds);
        while (recent.size() > 2 && recent.back().first - recent[1].first >= stillMs)
            recent.pop_front();
        const qint64 span = recent.back().first - recent.front().first;
        still = span >= stillMs &&
                recent.back().second - recent.front().second < stillShare * static_cast<double>(span) / 1000.0;
    }
    const auto before = usageOf(pid);
    if (!before)
        return 1;
    std::printf("model loaded after %.1f s, idle %.1f s later (%.2f s of CPU in between, the end of the warm-up)%s\n",
                loadedAt, static_cast<double>(waited.elapsed()) / 1000.0 - loadedAt,
                before->cpuSeconds - loaded->cpuSeconds,
                still ? "" : "; the CPU never went still for 5 s, measured anyway");

    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const auto after = usageOf(pid);
    if (!after)
        return 1;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    const double cpu = after->cpuSeconds - before->cpuSeconds;
    const double run = runBetween(*before, *after);
    std::printf("idle CPU over %.0f s: %.2f s of CPU time = %.2f %% of one core\n", elapsed, cpu,
                100.0 * cpu / elapsed);
    std::printf("  by the scheduler's count (threads alive at the end): %.3f s = %.3f %% of one core\n", run,
                100.0 * run / elapsed);
    // The engine gives its work memory back a while after its last pass (the warm-up).
    std::printf(
        "resident memory, model loaded: %.0f MiB after %.0f s idle, %.0f MiB right after the load (model file "
        "%.0f MiB)\n",
        static_cast<double>(after->residentKiB) / 1024.0, elapsed, static_cast<double>(loaded->residentKiB) / 1024.0,
        static_cast<double>(fileKiB) / 1024.0);
    zuvo.terminate();
    if (!zuvo.waitForFinished(10000))
        zuvo.kill();
    return 0;
}
