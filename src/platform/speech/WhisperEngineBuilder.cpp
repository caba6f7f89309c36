#include "platform/speech/WhisperEngineBuilder.h"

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
    : config_(std::move(config)), download_(network, config_.base, config_.cacheDir, config_.extraCertificates) {}

QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> WhisperEngineBuilder::build(QString variantName) {
    const auto variant = config_.variants.constFind(variantName);
    if (variant == config_.variants.constEnd())
        co_return Error::whisper(1, QStringLiteral("variante de modelo desconhecida: ") + variantName);
    Result<QString> path = co_await download_.fetch(*variant);
    if (!path)
        co_return path.error();
    Result<std::shared_ptr<WhisperEngine>> engine = co_await open(path.value());
    // A cached file is trusted until it fails to load; only then is it checked against its
    // checksum, and a damaged one is fetched again.
    if (!engine) {
        const Result<bool> intact = co_await download_.checkCached(*variant, engine.error().description);
        if (!intact)
            co_return intact.error();
        if (!intact.value()) {
            path = co_await download_.fetch(*variant);
            if (!path)
                co_return path.error();
            engine = co_await open(path.value());
        }
    }
    if (!engine)
        co_return engine.error();
    co_return std::shared_ptr<SpeechEngine>(std::move(engine).value());
}

QCoro::Task<Result<std::shared_ptr<WhisperEngine>>> WhisperEngineBuilder::open(QString path) {
    const WhisperEngine::Options options = config_.engine;
    QFuture<Result<std::shared_ptr<WhisperEngine>>> opened =
        QtConcurrent::run([path = std::move(path), options] { return WhisperEngine::open(path, options); });
    Result<std::shared_ptr<WhisperEngine>> engine = co_await opened;
    co_return engine;
}
