/*
 * Scripted speech engine and builder: each counts calls in flight around an optional scheduler
 * sleep and answers from its queue first; the builder hands out a mapped or freshly prepared
 * engine.
 */
#include "support/FakeSpeechEngine.h"

#include <utility>

// Without a tokenizer nothing is encoded; a custom encoder wins; otherwise "ab" gives {97, 98}.
std::vector<int> FakeSpeechEngine::encode(const QString& text) const {
    if (!tokenizer)
        return {};
    if (encoder)
        return encoder(text);
    std::vector<int> ids;
    for (QChar c : text)
        ids.push_back(c.unicode());
    return ids;
}

QCoro::Task<FakeSpeechEngine::Reply> FakeSpeechEngine::transcribe(std::vector<float> samples, DecodingOptions options) {
    calls_.push_back({samples.size(), std::move(options)});
    // Copied because calls_ may grow and reallocate while this task is suspended in its delay.
    const Call call = calls_.back();
    // Both counters rise before the sleep and fall after it, so from outside they read non-zero
    // only while a call waits in its delay.
    ++running_;
    ++runningAnywhere_;
    if (scheduler && delay.count() > 0)
        co_await scheduler->sleep(delay);
    --running_;
    --runningAnywhere_;
    if (!replies_.empty()) {
        Reply reply = std::move(replies_.front());
        replies_.pop_front();
        co_return reply;
    }
    if (respond)
        co_return respond(call);
    co_return std::vector<SpeechResult>{};
}

void FakeSpeechEngine::pushTexts(const QStringList& texts) {
    std::vector<SpeechResult> results;
    for (const QString& t : texts)
        results.push_back({t});
    replies_.emplace_back(std::move(results));
}

void FakeSpeechEngine::pushError(Error error) {
    replies_.emplace_back(std::move(error));
}

QCoro::Task<Result<std::shared_ptr<SpeechEngine>>> FakeSpeechEngineBuilder::build(QString variantName) {
    builds_ << variantName;
    ++building_;
    if (scheduler && delay.count() > 0)
        co_await scheduler->sleep(delay);
    --building_;
    // Failures are checked after the delay, so a failing build still waits and counts in
    // building().
    if (!failures_.empty()) {
        Error error = std::move(failures_.front());
        failures_.pop_front();
        co_return error;
    }
    std::shared_ptr<FakeSpeechEngine> engine;
    if (auto it = engines_.find(variantName); it != engines_.end()) {
        engine = it->second;
    } else {
        engine = std::make_shared<FakeSpeechEngine>();
        if (prepare)
            prepare(*engine);
    }
    last_ = engine;
    co_return std::shared_ptr<SpeechEngine>(engine);
}

void FakeSpeechEngineBuilder::failNext(Error error) {
    failures_.push_back(std::move(error));
}

void FakeSpeechEngineBuilder::setEngine(const QString& variantName, std::shared_ptr<FakeSpeechEngine> engine) {
    engines_[variantName] = std::move(engine);
}
