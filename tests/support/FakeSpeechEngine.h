#pragma once

#include "platform/base/Scheduler.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechEngineBuilder.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A scriptable speech engine for tests. Each transcribe() call is recorded with its options
// and answered from the scripted queue, then by `respond` when set, then with no results.
// With a scheduler and a delay, every answer waits that long on the scheduler first.
class FakeSpeechEngine final : public SpeechEngine {
public:
    using Reply = Result<std::vector<SpeechResult>>;
    struct Call {
        std::size_t sampleCount = 0;
        DecodingOptions options;
    };

    bool hasTokenizer() const override { return tokenizer; }
    std::vector<int> encode(const QString& text) const override;
    qsizetype encodeCut(const QString& text, qsizetype position) const override {
        return cutter ? cutter(text, position) : 0;
    }
    int specialTokenBegin() const override { return specialBegin; }
    int maxTokenContext() const override { return tokenContext; }
    QCoro::Task<Reply> transcribe(std::vector<float> samples, DecodingOptions options) override;

    // Queues one answer made of these result texts, or one failure.
    void pushTexts(const QStringList& texts);
    void pushError(Error error);

    const std::vector<Call>& calls() const { return calls_; }
    std::size_t pending() const { return replies_.size(); }
    // Calls that have started but not yet answered (a delay is running).
    int running() const { return running_; }
    // The same, over every fake engine of the test program.
    static int runningAnywhere() { return runningAnywhere_; }

    bool tokenizer = true;
    int specialBegin = 50257;
    int tokenContext = 224;
    // Default encoding: one id per UTF-16 code unit, the unit's value.
    std::function<std::vector<int>(const QString&)> encoder;
    // Where the encoding may be cut (encodeCut); unset: only at the start.
    std::function<qsizetype(const QString&, qsizetype)> cutter;
    std::function<Reply(const Call&)> respond;
    Scheduler* scheduler = nullptr;
    std::chrono::milliseconds delay{0};

private:
    std::deque<Reply> replies_;
    std::vector<Call> calls_;
    int running_ = 0;
    static inline int runningAnywhere_ = 0;
};

// A scriptable builder: records every variant asked for and answers with a fresh fake
// engine (or the one set for that variant), or with a queued failure. With a scheduler and
// a delay, every build waits that long first.
class FakeSpeechEngineBuilder final : public SpeechEngineBuilder {
public:
    QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> build(QString variantName) override;

    // The next build fails with this error (queued in order).
    void failNext(Error error);
    // Builds of this variant return this engine.
    void setEngine(const QString& variantName, std::shared_ptr<FakeSpeechEngine> engine);

    const QStringList& builds() const { return builds_; }
    // The engine handed out by the last successful build, or null.
    std::shared_ptr<FakeSpeechEngine> lastEngine() const { return last_; }
    // Builds that have started but not yet answered (a delay is running).
    int building() const { return building_; }
    // Called on every fresh engine before it is handed out (to script it).
    std::function<void(FakeSpeechEngine&)> prepare;
    Scheduler* scheduler = nullptr;
    std::chrono::milliseconds delay{0};

private:
    std::deque<Error> failures_;
    std::map<QString, std::shared_ptr<FakeSpeechEngine>> engines_;
    QStringList builds_;
    std::shared_ptr<FakeSpeechEngine> last_;
    int building_ = 0;
};
