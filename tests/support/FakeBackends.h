#pragma once

#include "platform/net/HttpClient.h"
#include "platform/speech/LocalLanguageModel.h"

#include <QStringList>

#include <coroutine>
#include <deque>
#include <vector>

// How a fake back end misbehaves instead of answering: an exception out of its task, or a
// task that never completes (until the fake goes, which lets it end with an error).
enum class Misbehaviour { none, throws, hangs };

// The tasks a fake left hanging; resumed when it goes.
class HungTasks {
public:
    HungTasks() = default;
    HungTasks(const HungTasks&) = delete;
    HungTasks& operator=(const HungTasks&) = delete;
    ~HungTasks();

    struct Wait {
        HungTasks* tasks;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { tasks->handles_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    std::size_t count() const { return handles_.size(); }

private:
    std::vector<std::coroutine_handle<>> handles_;
};

// A local model with scripted answers, taken in order (the last one repeats). `calls`
// records (instructions, prompt) of every respond().
class FakeLanguageModel final : public LocalLanguageModel {
public:
    QCoro::Task<bool> available() override;
    QCoro::Task<Result<QString>> respond(QString instructions, QString prompt) override;
    bool hasFile() const override { return fileThere; }

    bool isAvailable = true;
    bool fileThere = true;
    Misbehaviour misbehaviour = Misbehaviour::none;  // of respond()
    std::deque<Result<QString>> answers{QString()};
    std::vector<std::pair<QString, QString>> calls;
    HungTasks hung;
};

// An HTTP client with scripted replies, taken in order (the last one repeats); keeps every
// request it was given.
class FakeHttpClient final : public HttpClient {
public:
    QUrl address(const QString& path) const override;
    QCoro::Task<Result<HttpResponse>> send(HttpRequest request) override;

    // A 200 reply whose first content element holds `text`.
    static Result<HttpResponse> answer(const QString& text);

    Misbehaviour misbehaviour = Misbehaviour::none;  // of send()
    std::deque<Result<HttpResponse>> replies{HttpResponse{500, {}}};
    std::vector<HttpRequest> requests;
    HungTasks hung;
};
