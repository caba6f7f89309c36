#include "text/Cleaner.h"

#include "text/Settings.h"
#include "text/Trim.h"
#include "text/UnicodeText.h"

#include <QMutex>

#include <unicode/locid.h>
#include <unicode/regex.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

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
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // The wrong side in full case folding. A case-insensitive match covers text that folds to
    // exactly this, so a text whose folding does not contain it has no match.
    std::u16string_view folded() const { return {folded_.getBuffer(), static_cast<std::size_t>(folded_.length())}; }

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

// The pairs of one "replacements" text, in their order, indexed by their folded wrong side.
class ReplacementTable {
public:
    explicit ReplacementTable(QString source) : source_(std::move(source)) {
        for (const auto& [wrong, right] : Settings::replacementPairs(source_)) {
            const Replacement& pair = pairs_.emplace_back(wrong, right);
            byFolded_[pair.folded()].push_back(pairs_.size() - 1);
        }
        for (const auto& [folded, positions] : byFolded_)
            lengths_.push_back(folded.size());
        std::sort(lengths_.begin(), lengths_.end());
        lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    }

    const QString& source() const { return source_; }
    bool empty() const { return pairs_.empty(); }
    const Replacement& at(std::size_t position) const { return pairs_[position]; }

    // The positions from `from` on of the pairs whose folded wrong side occurs in `folded`,
    // ascending: only those can match a text that folds to it.
    std::vector<std::size_t> candidates(const icu::UnicodeString& folded, std::size_t from) const {
        const std::u16string_view text(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
        std::vector<std::size_t> out;
        auto take = [&](const Replacement& pair, std::size_t position) {
            if (position >= from && text.find(pair.folded()) != std::u16string_view::npos)
                out.push_back(position);
        };
        // Look each piece of the text up, unless that costs more than trying every pair.
        if (text.size() * lengths_.size() > pairs_.size()) {
            for (std::size_t position = from; position < pairs_.size(); ++position)
                take(pairs_[position], position);
            return out;
        }
        for (const std::size_t length : lengths_) {
            for (std::size_t begin = 0; begin + length <= text.size(); ++begin) {
                const auto found = byFolded_.find(text.substr(begin, length));
                if (found == byFolded_.end())
                    continue;
                for (const std::size_t position : found->second)
                    if (position >= from)
                        out.push_back(position);
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    QString source_;
    std::deque<Replacement> pairs_;
    std::unordered_map<std::u16string_view, std::vector<std::size_t>> byFolded_;
    std::vector<std::size_t> lengths_;
};

// The table for the current setting: built when the text differs from the last one seen,
// shared by every caller (any thread) until the setting changes again.
std::shared_ptr<const ReplacementTable> replacementTable(const QString& setting) {
    static QMutex mutex;
    static std::shared_ptr<const ReplacementTable> current;
    const QMutexLocker lock(&mutex);
    if (!current || current->source() != setting)
        current = std::make_shared<const ReplacementTable>(setting);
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
    if (table->empty())
        return text;
    icu::UnicodeString running = toIcu(text);
    // Pairs apply in list order; after a change of the text the later pairs are looked up again.
    std::vector<std::size_t> due = table->candidates(folded(running), 0);
    std::size_t next = 0;
    while (next < due.size()) {
        const std::size_t position = due[next++];
        icu::UnicodeString replaced = table->at(position).apply(running);
        if (replaced == running)
            continue;
        running = std::move(replaced);
        due = table->candidates(folded(running), position + 1);
        next = 0;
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
