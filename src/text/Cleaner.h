#pragma once

#include "platform/base/Result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class HttpClient;
class LocalLanguageModel;

// Turning a raw transcript into the text that is pasted. The rule functions need no
// language model; they never fail, keep no state and may run on any thread. The others ask
// a language model and are tasks started on the main thread.
namespace Cleaner {

// Rule cleanup: drops hesitation sounds and words repeated right after themselves, tidies
// the spaces before punctuation, trims and capitalises the first character.
QString rules(const QString& text);

// Rewrites whole words by the user's replacement pairs, case-insensitively, in list order.
// Reads the setting at every call; the compiled pairs are kept until its text changes.
QString applyReplacements(const QString& text);

// Removes the answer labels and one pair of straight double quotes that a language model
// may wrap around its answer. Meant for Cleaner's own model-based cleanup and requests.
QString stripWrapping(const QString& answer);

// The services behind the two back ends: the composition root's, or test doubles. Until
// they are set, askClaude fails with code 4 and askApple with code 2. `bound`, when given,
// replaces every back end's own time bound (tests).
void useBackends(HttpClient* http,
                 LocalLanguageModel* localModel,
                 std::optional<std::chrono::milliseconds> bound = std::nullopt);

// Whether a failure of the local model is worth its note now: every time while a model file
// is there (it exists and fails) or nothing is known of one, but only the first time in a
// run (since useBackends) while there is no model file at all, the state after installing.
bool noteLocalFailure();

// One request to the Claude Messages API with the stored key. Fails with code 4 when no key
// is stored or no address can be formed (nothing is sent), code 5 for a status other than
// 200 or a reply without text; transport errors, time-outs and the errors of a keyring that
// cannot be asked (nothing is sent) come back unchanged. `timeout` is the longest the whole
// exchange with the service may take, in seconds; an answer larger than the HTTP client's
// bound is a failed exchange too. Whatever the client does, an error comes back within the
// time-out and a short grace: an exception it throws, or a request that never ends, fails
// with code 6 or 7.
QCoro::Task<Result<QString>> askClaude(QString system, QString user, int maxTokens, double timeout);
// Whether an error of askClaude says that no key is stored.
bool isMissingKey(const Error& error);
// One answer of the local language model in a fresh conversation; code 2 when the model is
// not available, or the model's error. The answer is not trimmed. An exception out of the
// model fails with code 6, an answer that takes longer than the model's bound with code 7.
QCoro::Task<Result<QString>> askApple(QString system, QString user);

// What clean() gives: the text to paste and, when the cleanup fell back, a note for the user.
struct Cleanup {
    QString text;
    std::optional<QString> note;
};

// The dictation cleanup named by the "cleanup" setting, with the rule cleanup as fallback.
// Never fails.
QCoro::Task<Cleanup> clean(QString text, std::optional<QString> appName);
// The system text for cleanup: base prompt, glossary, then the writing mode or the tone.
QString instructions(const std::optional<QString>& appName);
// The tone line for the application that receives the text; empty without a name.
QString toneRule(const std::optional<QString>& appName);
QCoro::Task<Result<QString>> appleClean(QString text, std::optional<QString> appName);
QCoro::Task<Result<QString>> claudeClean(QString text, std::optional<QString> appName);

// Applies a spoken instruction to a text; the first usable answer of the two back ends, or
// none. Never fails.
QCoro::Task<std::optional<QString>> command(QString instruction, QString text);
// Translates into Spanish ("es") or English (any other target); none when no back end gives
// a usable answer. Never fails.
QCoro::Task<std::optional<QString>> translate(QString text, QString to);

}  // namespace Cleaner
