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
    auto looking = endedAnEarlierRun(path.value());
    if (co_await looking) {
        // Loading it again would end the program again, whatever its checksum says.
        const Result<QString> aside = download_.moveAside(*variant);
        if (!aside)
            co_return aside.error();
        SystemLog::write(QStringLiteral("Zuvo: o último carregamento de %1 encerrou o programa; movido para %2, "
                                        "baixando de novo")
                             .arg(path.value(), aside.value()));
    } else {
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

QCoro::Task<bool> WhisperEngineBuilder::endedAnEarlierRun(QString path) {
    // The worker gets a copy: the builder may be gone by the time it runs.
    QFuture<bool> looked =
        QtConcurrent::run([markers = markers_, path = std::move(path)] { return markers.endedAnEarlierRun(path); });
    const bool ended = co_await looked;
    co_return ended;
}

QCoro::Task<Result<std::shared_ptr<WhisperEngine>>> WhisperEngineBuilder::open(QString path) {
    const WhisperEngine::Options options = config_.engine;
    QFuture<Result<std::shared_ptr<WhisperEngine>>> opened =
        QtConcurrent::run([path = std::move(path), options, markers = markers_] {
            // Marked from before the file is read until the warm-up is over: a load that ends
            // the program is known at the next start.
            const ModelLoadMarker::Held loading = markers.hold(path);
            return WhisperEngine::open(path, options);
        });
    Result<std::shared_ptr<WhisperEngine>> engine = co_await opened;
    co_return engine;
}
