#pragma once

#include "platform/speech/ModelDownload.h"
#include "platform/speech/ModelLoadMarker.h"
#include "platform/speech/SpeechEngineBuilder.h"
#include "platform/speech/WhisperEngine.h"

#include <QMap>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// Builds whisper.cpp engines for the program's model variants: the variant's ggml file is
// downloaded into the cache on first use, then checked, loaded and warmed up on a worker. A
// file whose last load ended the program is loaded again when it matches its checksum, as
// the end may have had another cause; one that does not match, or whose loads ended the
// program twice in a row, is moved aside and fetched anew, like a damaged one.
class WhisperEngineBuilder final : public SpeechEngineBuilder {
public:
    struct Config {
        QUrl base = QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"));
        QString cacheDir = ModelDownload::defaultCacheDir();
        // Variant name -> file and checksum.
        QMap<QString, ModelDownload::File> variants = defaultVariants();
        QList<QSslCertificate> extraCertificates;
        // Where a load in progress is marked (see ModelLoadMarker).
        QString loadMarkers = ModelLoadMarker::defaultFolder();
        WhisperEngine::Options engine;
    };

    static QMap<QString, ModelDownload::File> defaultVariants();

    WhisperEngineBuilder(QNetworkAccessManager& network, Config config);

    QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> build(QString variantName) override;

private:
    // How many loads of the file in a row ended the program, 0 when the last one did not
    // (looked up on a worker).
    QCoro::Task<int> endedRunsInARow(QString path);
    // Checks, loads and warms up the file on a worker, marked while it runs.
    QCoro::Task<Result<std::shared_ptr<WhisperEngine>>> open(QString path);

    Config config_;
    ModelDownload download_;
    ModelLoadMarker markers_;
};
