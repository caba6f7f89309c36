/*
 * Learns word replacements from the user's correction of a dictated text and stores them in the
 * "replacements" setting. diff splits both texts into punctuation-trimmed words and pairs them
 * position by position, so it gives pairs only when the correction kept the word count. learn then
 * merges those pairs into the setting's lines of the form "wrong => right". Both steps compare
 * wrong words case-insensitively, through UnicodeText::lowercased.
 */
#include "text/Corrections.h"

#include "text/Trim.h"
#include "text/UnicodeText.h"

#include <QStringList>

#include <unicode/uchar.h>

#include <string>

namespace Corrections {
namespace {

bool isPunctuation(char32_t c) {
    // Covers the Unicode punctuation general categories (P*) only, so symbols such as currency or
    // math signs stay part of a word.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

// The pieces between white space, each trimmed of punctuation at both ends. A piece of
// punctuation only stays as an empty word so that positions in two lists still line up.
QStringList words(const QString& text) {
    QStringList out;
    std::u32string piece;
    // Strips punctuation from both ends but keeps it inside, so "pré-venda," gives "pré-venda"; a
    // piece made only of punctuation becomes an empty word.
    auto flush = [&] {
        if (piece.empty())
            return;
        std::size_t begin = 0;
        std::size_t end = piece.size();
        while (begin < end && isPunctuation(piece[begin]))
            ++begin;
        while (end > begin && isPunctuation(piece[end - 1]))
            --end;
        out.append(QString::fromUcs4(piece.data() + begin, static_cast<qsizetype>(end - begin)));
        piece.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // A valid surrogate pair is joined into one code point so the punctuation and white-space
        // tests see the real character; a lone surrogate is tested as it is.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (u_isUWhiteSpace(static_cast<UChar32>(c)))
            flush();
        else
            piece.push_back(c);
    }
    flush();
    return out;
}

// The wrong side of a replacement line: the text before its first "=>", or the whole line.
QString wrongSide(const QString& line) {
    const qsizetype arrow = line.indexOf(QLatin1String("=>"));
    // Lower-cased the same way as diff's keys, so learn finds an older line for the same word
    // written in any case.
    return UnicodeText::lowercased(Trim::spacesAndTabs(arrow < 0 ? line : line.left(arrow)));
}

}  // namespace

std::vector<Settings::Pair> diff(const QString& dictated, const QString& corrected) {
    const QStringList before = words(dictated);
    const QStringList after = words(corrected);
    std::vector<Settings::Pair> pairs;
    // Different counts mean words were added or removed, so positions would not line up; no
    // pairing is attempted.
    if (before.size() != after.size())
        return pairs;
    QStringList seen;  // lower-cased wrong sides collected so far
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QString& wrong = before.at(i);
        const QString& right = after.at(i);
        // Empty words come from punctuation-only pieces; pairing them would learn a replacement of
        // nothing, or one to nothing.
        if (wrong == right || wrong.isEmpty() || right.isEmpty())
            continue;
        const QString key = UnicodeText::lowercased(wrong);
        // Only the first change of a word counts: "Ok ok" corrected to "OK Ok" keeps "Ok"→"OK" and
        // skips "ok"→"Ok", whose key "ok" was already seen.
        if (seen.contains(key))
            continue;
        seen.append(key);
        pairs.emplace_back(wrong, right);
    }
    // The cap applies after duplicates are dropped, so it keeps the first maxPairs distinct words
    // in text order.
    if (pairs.size() > maxPairs)
        pairs.resize(maxPairs);
    return pairs;
}

void learn(const std::vector<Settings::Pair>& pairs) {
    if (pairs.empty())
        return;
    const QString key = QStringLiteral("replacements");
    QStringList lines;
    for (const QString& line :
         Settings::d().string(key).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Blank and space-only lines are dropped, so writing the setting back also removes them.
        if (!Trim::spacesAndTabs(line).isEmpty())
            lines.append(line);
    }
    for (const auto& [wrong, right] : pairs) {
        const QString lowered = UnicodeText::lowercased(wrong);
        // Removing before appending leaves each wrong word with a single line, the newest, at the
        // end; a later pair for the same word replaces one appended earlier in this loop.
        lines.removeIf([&](const QString& line) { return wrongSide(line) == lowered; });
        lines.append(wrong + QLatin1String(" => ") + right);
    }
    Settings::d().setString(key, lines.join(QLatin1Char('\n')));
}

}  // namespace Corrections
