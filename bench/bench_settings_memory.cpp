// Resident memory of the settings store while the settings window edits a large value: a
// "dictionary" of 100,000 characters changed one character at a time, 1,000 times, with one
// store write (and one save of the file) per keystroke. The store is measured beside a bare
// QJsonObject that takes the same writes, in a process of its own each.
//   bench_settings_memory [edits]
#include "platform/store/DefaultsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr qsizetype dictionaryLength = 100'000;
constexpr qint64 allowedGrowthKiB = 2048;

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith("VmRSS:"))
            return row.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// One line per term, like a user's glossary.
QString dictionary() {
    QString text;
    text.reserve(dictionaryLength);
    for (int n = 0; text.size() < dictionaryLength; ++n)
        text += QStringLiteral("termo-%1\n").arg(n, 6, 10, QLatin1Char('0'));
    text.truncate(dictionaryLength);
    return text;
}

// The text after keystroke `n`: one character changes at the end.
QString edited(QString text, int n) {
    text[text.size() - 1] = QChar(u'a' + n % 26);
    return text;
}

struct Figures {
    qint64 startKiB = 0;
    qint64 endKiB = 0;
};

// Runs `edit` once to settle, measures, runs it `edits` times and measures again, in a
// child process so that neither approach sees the other's heap.
std::optional<Figures> measure(const std::function<void(int)>& edit, int edits) {
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        edit(0);
        Figures figures;
        figures.startKiB = residentKiB();
        for (int n = 1; n <= edits; ++n)
            edit(n);
        figures.endKiB = residentKiB();
        const bool sent = ::write(channel[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Figures figures;
    const bool received = child > 0 && ::read(channel[0], &figures, sizeof figures) == sizeof figures;
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (!received)
        return std::nullopt;
    return figures;
}

void print(const char* name, const Figures& f) {
    std::printf("%-34s start %7.1f MiB  end %7.1f MiB  growth %7.2f MiB\n", name,
                static_cast<double>(f.startKiB) / 1024.0, static_cast<double>(f.endKiB) / 1024.0,
                static_cast<double>(f.endKiB - f.startKiB) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int edits = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir dir;
    const QString text = dictionary();
    const QString key = QStringLiteral("dictionary");

    // The store as the program uses it, saving its file at every write.
    const auto store = measure(
        [&, store = std::shared_ptr<DefaultsStore>()](int n) mutable {
            if (!store)
                store = std::make_shared<DefaultsStore>(dir.filePath(QStringLiteral("store.json")));
            store->setString(key, edited(text, n));
        },
        edits);
    // The same writes into one QJsonObject kept for the run, saved the same way.
    const auto object = measure(
        [&, values = QJsonObject()](int n) mutable {
            values.insert(key, edited(text, n));
            QSaveFile file(dir.filePath(QStringLiteral("object.json")));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(values).toJson(QJsonDocument::Indented));
                (void)file.commit();
            }
        },
        edits);
    if (!store || !object) {
        std::fprintf(stderr, "bench_settings_memory: a measurement failed\n");
        return 1;
    }

    std::printf("%d one-character edits of a %lld-character \"dictionary\"\n", edits,
                static_cast<long long>(dictionaryLength));
    print("settings store", *store);
    print("QJsonObject kept for the run", *object);
    const qint64 storeGrowth = store->endKiB - store->startKiB;
    const qint64 objectGrowth = object->endKiB - object->startKiB;
    std::printf("growth ratio, QJsonObject / store: %.1f\n",
                static_cast<double>(objectGrowth) / static_cast<double>(std::max<qint64>(storeGrowth, 1)));
    const bool within = storeGrowth <= allowedGrowthKiB;
    std::printf("store within %lld KiB of the start: %s\n", static_cast<long long>(allowedGrowthKiB),
                within ? "yes" : "NO");
    return within ? 0 : 1;
}
