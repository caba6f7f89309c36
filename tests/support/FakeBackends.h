#pragma once

#include "platform/net/HttpClient.h"
#include "platform/speech/LocalLanguageModel.h"

#include <QStringList>

#include <deque>
#include <vector>

// A local model with scripted answers, taken in order (the last one repeats). `calls`
// records (instructions, prompt) of every respond().
class FakeLanguageModel final : public LocalLanguageModel {
public:
    QCoro::Task<bool> available() override;
    QCoro::Task<Result<QString>> respond(QString instructions, QString prompt) override;
    bool hasFile() const override { return fileThere; }

    bool isAvailable = true;
    bool fileThere = true;
    std::deque<Result<QString>> answers{QString()};
    std::vector<std::pair<QString, QString>> calls;
};

// An HTTP client with scripted replies, taken in order (the last one repeats); keeps every
// request it was given.
class FakeHttpClient final : public HttpClient {
public:
    QUrl address(const QString& path) const override;
    QCoro::Task<Result<HttpResponse>> send(HttpRequest request) override;

    // A 200 reply whose first content element holds `text`.
    static Result<HttpResponse> answer(const QString& text);

    std::deque<Result<HttpResponse>> replies{HttpResponse{500, {}}};
    std::vector<HttpRequest> requests;
};
