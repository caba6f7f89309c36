#include "platform/speech/WhisperEngineBuilder.h"

#include "platform/base/SystemLog.h"

#include <QCoroFuture>
#include <QtConcurrent>

QMap<QString, ModelDownload::File> WhisperEngineBuilder::defaultVariants() {
    return {
        {QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB"),
         {QStringLiteral("ggml-large-v3-turbo-q5_0.bin"),
          QByteArrayLiteral("e050f7970618a659205450ad97eb95a18d69c9ee")}},
        {QStringLiteral("openai_whisper-large-v3_947MB"),
         {QStringLiteral("ggml-large-v3-q5_0.bin"), QByteArrayLiteral("e6e2ed78495d403bef4b7cff42ef4aaadcfea8de")}},
    };
}

WhisperEngineBuilder::WhisperEngineBuilder(QNetworkAccessManager& network, Config config)
    : config_(std::move(config)),
      download_(network, config_.base, config_.cacheDir, config_.extraCertificates),
      markers_(config_.loadMarkers) {}

QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> WhisperEngineBuilder::build(QString variantName) {
    const auto variant = config_.variants.constFind(variantName);
    if (variant == config_.variants.constEnd())
        co_return Error::whisper(1, QStringLiteral("variante de modelo desconhecida: ") + variantName);
    auto fetching = download_.fetch(*variant);
    Result<QString> path = co_await fetching;
    if (!path)
        co_return path.error();
    auto looking = endedRunsInARow(path.value());
    const int ended = co_await looking;
    bool blamed = false;
    if (ended > 0) {
        // An end of the program during the load may have had another cause (the
        // out-of-memory killer, a crash elsewhere, a power cut): the file is blamed only when
        // it is not the one published, or when its loads ended the program twice in a row.
        auto checking = download_.matchesChecksum(*variant);
        const bool intact = co_await checking;
        if (intact && ended == 1) {
            SystemLog::write(QStringLiteral("Zuvo: o último carregamento de %1 encerrou o programa; o arquivo confere "
                                            "com a soma SHA-1 e é carregado de novo")
                                 .arg(path.value()));
        } else {
            blamed = true;
            const Result<QString> aside = download_.moveAside(*variant);
            if (!aside)
                co_return aside.error();
            SystemLog::write(
                (intact ? QStringLiteral("Zuvo: os últimos %1 carregamentos de %2 encerraram o programa; movido para "
                                         "%3, baixando de novo")
                              .arg(ended)
                              .arg(path.value(), aside.value())
                        : QStringLiteral("Zuvo: o último carregamento de %1 encerrou o programa e o arquivo não "
                                         "confere com a soma SHA-1; movido para %2, baixando de novo")
                              .arg(path.value(), aside.value())));
        }
    }
    if (!blamed) {
        auto opening = open(path.value());
        Result<std::shared_ptr<WhisperEngine>> engine = co_await opening;
        if (engine)
            co_return std::shared_ptr<SpeechEngine>(std::move(engine).value());
        // A cached file is trusted until it fails to load; only then is it checked against
        // its checksum, and a damaged one is fetched again.
        auto checking = download_.checkCached(*variant, engine.error().description);
        const Result<bool> intact = co_await checking;
        if (!intact)
            co_return intact.error();
        if (intact.value())
            co_return engine.error();
    }
    auto refetching = download_.fetch(*variant);
    path = co_await refetching;
    if (!path)
        co_return path.error();
    auto reopening = open(path.value());
    Result<std::shared_ptr<WhisperEngine>> engine = co_await reopening;
    if (!engine)
        co_return engine.error();
    co_return std::shared_ptr<SpeechEngine>(std::move(engine).value());
}

QCoro::Task<int> WhisperEngineBuilder::endedRunsInARow(QString path) {
    // The worker gets a copy: the builder may be gone by the time it runs.
    QFuture<int> looked =
        QtConcurrent::run([markers = markers_, path = std::move(path)] { return markers.endedRunsInARow(path); });
    const int ended = co_await looked;
    co_return ended;
}

QCoro::Task<Result<std::shared_ptr<WhisperEngine>>> WhisperEngineBuilder::open(QString path) {
    const WhisperEngine::Options options = config_.engine;
    QFuture<Result<std::shared_ptr<WhisperEngine>>> opened = QtConcurrent::run([path = std::move(path), options,
                                                                                markers = markers_] {
        // Marked from before the file is read until the warm-up is over: a load that ends
        // the program is known at the next start.
        const ModelLoadMarker::Held loading = markers.hold(path);
        try {
            Result<std::shared_ptr<WhisperEngine>> engine = WhisperEngine::open(path, options);
            if (engine)
                markers.loaded(path);
            return engine;
        } catch (const std::exception& e) {
            return Result<std::shared_ptr<WhisperEngine>>(Error::whisper(
                4,
                QStringLiteral("whisper.cpp falhou ao carregar %1: %2").arg(path, QString::fromLocal8Bit(e.what()))));
        }
    });
    Result<std::shared_ptr<WhisperEngine>> engine = co_await opened;
    co_return engine;
}
