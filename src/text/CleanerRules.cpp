#include "text/Cleaner.h"

#include "text/Settings.h"
#include "text/Trim.h"
#include "text/UnicodeText.h"

#include <QMutex>

#include <unicode/locid.h>
#include <unicode/regex.h>

#include <array>
#include <deque>
#include <memory>
#include <mutex>

namespace Cleaner {
namespace {

using UnicodeText::fromIcu;
using UnicodeText::toIcu;

std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return compiled;
}

// Replaces every match, left to right in one pass. A pattern that did not compile leaves
// the text as it is.
icu::UnicodeString replaceAll(const icu::RegexPattern* pattern,
                              const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement) {
    if (pattern == nullptr)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString out = matcher->replaceAll(replacement, status);
    return U_FAILURE(status) ? text : out;
}

struct Rule {
    const char16_t* pattern;
    uint32_t flags;
    const char16_t* replacement;
};

// Applied in this order, each on the output of the one before.
constexpr std::array<Rule, 5> ruleTable{{
    // A word made only of two or more e/é, with one comma or full stop after it.
    {u"\\b[\u00e9e]{2,}\\b[,.]?", UREGEX_CASE_INSENSITIVE, u""},
    // Hesitation sounds as whole words, with one comma or full stop after them.
    {u"\\b(h\u00e3|hum|ahn|hmm)\\b[,.]?", UREGEX_CASE_INSENSITIVE, u""},
    // A word repeated right after itself, one space apart, is kept once as first written.
    {u"\\b(\\w+)( \\1\\b)+", UREGEX_CASE_INSENSITIVE, u"$1"},
    // Runs of spaces (U+0020 only) become one.
    {u" {2,}", 0, u" "},
    // No space before punctuation.
    {u" ([,.!?;:])", 0, u"$1"},
}};

// Compiled once; ICU patterns are safe to share between threads, matchers are not.
const std::array<std::unique_ptr<icu::RegexPattern>, ruleTable.size()>& compiledRules() {
    static const auto compiled = [] {
        std::array<std::unique_ptr<icu::RegexPattern>, ruleTable.size()> out;
        for (std::size_t i = 0; i < ruleTable.size(); ++i)
            out[i] = compile(icu::UnicodeString(ruleTable[i].pattern), ruleTable[i].flags);
        return out;
    }();
    return compiled;
}

// The first user-perceived character in its full upper-case mapping; nothing else changes.
QString capitalizeFirst(const QString& text) {
    if (text.isEmpty())
        return text;
    const std::vector<qsizetype> bounds = UnicodeText::characterBoundaries(text);
    const qsizetype firstEnd = bounds.size() > 1 ? bounds[1] : text.size();
    icu::UnicodeString first = toIcu(QStringView(text).left(firstEnd));
    first.toUpper(icu::Locale::getRoot());
    return fromIcu(first) + text.mid(firstEnd);
}

// Characters that mean something in an ICU pattern are preceded by a backslash. Only ASCII
// punctuation needs it: a backslash before a letter or digit would start an escape.
icu::UnicodeString literalPattern(const QString& text) {
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool asciiSymbol =
            u < 0x80 && !((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'));
        if (asciiSymbol)
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return toIcu(out);
}

// In a replacement template only "$" and "\" are special.
icu::UnicodeString literalTemplate(const QString& text) {
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return toIcu(out);
}

// One replacement pair, ready to run. Its pattern is compiled the first time a text could
// match it and kept with the pair.
class Replacement {
public:
    Replacement(const QString& wrong, const QString& right) : template_(literalTemplate(right)) {
        // Whole word: no word character (letter, mark, digit, connector) right before or after.
        source_ = icu::UnicodeString(u"(?<!\\w)");
        source_ += literalPattern(wrong);
        source_ += u"(?!\\w)";
        folded_ = toIcu(wrong);
        folded_.foldCase(U_FOLD_CASE_DEFAULT);
    }

    // A case-insensitive match covers text whose full case folding equals the wrong side's,
    // so a text whose folding does not contain it has no match.
    bool mayMatch(const icu::UnicodeString& foldedText) const { return foldedText.indexOf(folded_) >= 0; }

    icu::UnicodeString apply(const icu::UnicodeString& text) const {
        std::call_once(compiledOnce_, [this] { compiled_ = compile(source_, UREGEX_CASE_INSENSITIVE); });
        return replaceAll(compiled_.get(), text, template_);
    }

private:
    icu::UnicodeString source_;
    icu::UnicodeString template_;
    icu::UnicodeString folded_;
    mutable std::once_flag compiledOnce_;
    mutable std::unique_ptr<icu::RegexPattern> compiled_;
};

// The pairs of one "replacements" text, in their order.
struct ReplacementTable {
    QString source;
    std::deque<Replacement> pairs;
};

// The table for the current setting: built when the text differs from the last one seen,
// shared by every caller (any thread) until the setting changes again.
std::shared_ptr<const ReplacementTable> replacementTable(const QString& setting) {
    static QMutex mutex;
    static std::shared_ptr<const ReplacementTable> current;
    const QMutexLocker lock(&mutex);
    if (!current || current->source != setting) {
        auto table = std::make_shared<ReplacementTable>();
        table->source = setting;
        for (const auto& [wrong, right] : Settings::replacementPairs(setting))
            table->pairs.emplace_back(wrong, right);
        current = std::move(table);
    }
    return current;
}

icu::UnicodeString folded(const icu::UnicodeString& text) {
    icu::UnicodeString out(text);
    out.foldCase(U_FOLD_CASE_DEFAULT);
    return out;
}

bool startsWithCharacter(const QString& text, const std::vector<qsizetype>& bounds, QChar c) {
    return bounds.size() > 1 && bounds[1] == 1 && text.at(0) == c;
}

bool endsWithCharacter(const QString& text, const std::vector<qsizetype>& bounds, QChar c) {
    const std::size_t n = bounds.size();
    return n > 1 && bounds[n - 1] - bounds[n - 2] == 1 && text.at(text.size() - 1) == c;
}

}  // namespace

QString rules(const QString& text) {
    icu::UnicodeString running = toIcu(text);
    const auto& compiled = compiledRules();
    for (std::size_t i = 0; i < ruleTable.size(); ++i)
        running = replaceAll(compiled[i].get(), running, icu::UnicodeString(ruleTable[i].replacement));
    return capitalizeFirst(Trim::whitespaceAndNewlines(fromIcu(running)));
}

QString applyReplacements(const QString& text) {
    const std::shared_ptr<const ReplacementTable> table =
        replacementTable(Settings::d().string(QStringLiteral("replacements")).value_or(QString()));
    if (table->pairs.empty())
        return text;
    icu::UnicodeString running = toIcu(text);
    icu::UnicodeString runningFolded = folded(running);
    for (const Replacement& pair : table->pairs) {
        if (!pair.mayMatch(runningFolded))
            continue;
        icu::UnicodeString next = pair.apply(running);
        if (next != running) {
            running = std::move(next);
            runningFolded = folded(running);
        }
    }
    return fromIcu(running);
}

QString stripWrapping(const QString& answer) {
    static const std::array<QString, 3> labels{
        QStringLiteral("Transcrição:"),
        QStringLiteral("Texto limpo:"),
        QStringLiteral("Texto:"),
    };
    QString running = Trim::whitespaceAndNewlines(answer);
    for (const QString& label : labels) {
        if (!running.startsWith(label))
            continue;
        // Drop as many user-perceived characters as the label has, so a mark that combines
        // with the label's last character goes with it.
        const std::vector<qsizetype> bounds = UnicodeText::characterBoundaries(running);
        const auto count = static_cast<std::size_t>(UnicodeText::characterCount(label));
        const qsizetype cut = count < bounds.size() ? bounds[count] : running.size();
        running = Trim::whitespaceAndNewlines(running.mid(cut));
    }
    const std::vector<qsizetype> bounds = UnicodeText::characterBoundaries(running);
    const QChar quote(u'"');
    if (bounds.size() >= 3 && startsWithCharacter(running, bounds, quote) && endsWithCharacter(running, bounds, quote))
        running = running.mid(1, running.size() - 2);
    return running;
}

}  // namespace Cleaner
