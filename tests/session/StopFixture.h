#pragma once

#include "DictationFixture.h"
#include "support/FakeBackends.h"
#include "text/Cleaner.h"

#include <chrono>
#include <optional>

// The stop pipeline over the fake recognizer and, for the AI calls, a scripted local
// model (or none at all).
class StopTest : public DictationTest {
protected:
    StopTest() {
        Settings::d().setString(QStringLiteral("cleanup"), QStringLiteral("regras"));
        Cleaner::useBackends(nullptr, &model);
        // The focused program reads the clipboard when it is pasted into.
        keys.onPost = [this](KeySynth::Chord) { pasted << pasteboard.fetch().value_or(QString()); };
    }
    ~StopTest() override { Cleaner::useBackends(nullptr, nullptr); }

    void noAi() { Cleaner::useBackends(nullptr, nullptr); }

    // Records `seconds` of speech in real time, stops, and lets the pipeline run out.
    void dictate(double seconds = 2.0, std::optional<QString> command = std::nullopt) {
        app->startRecording(std::move(command));
        ASSERT_EQ(app->state.phase(), Phase::recording);
        speak(seconds);
        app->stopRecording();
        settle();
    }
    // Runs virtual time until the task has ended, but not the closing notice.
    void settle() { wait(std::chrono::seconds(1)); }
    QStringList history() const { return Settings::d().stringList(QStringLiteral("history")).value_or(QStringList()); }
    QString timing() const { return Settings::d().string(QStringLiteral("lastTiming")).value_or(QString()); }

    FakeLanguageModel model;
    QStringList pasted;
};
