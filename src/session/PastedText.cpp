/*
 * Two passes turn dictated text into what a paste may deliver. clean drops control characters and
 * folds each line-break variant into a line feed. forTerminal runs clean first, then collapses
 * each run of line breaks and tabs, along with the spaces around it, into one space.
 */
#include "session/PastedText.h"

namespace PastedText {
namespace {

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString clean(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A CR LF pair yields one line feed, not two: the CR is skipped here and the LF is kept on
        // the next pass.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue;  // the line feed that follows ends the line
        if (c == u'\r' || c == 0x0b || c == 0x0c || c == 0x85) {
            out += u'\n';
            continue;
        }
        const bool control = (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7f && c <= 0x9f);
        if (!control)
            out += QChar(c);
    }
    return out;
}

QString forTerminal(const QString& text) {
    const QString cleaned = clean(text);
    QString out;
    out.reserve(cleaned.size());
    // gap means a line break or tab was seen since the last kept character; for example "a \n\t b"
    // gives "a b".
    bool gap = false;
    for (const QChar ch : cleaned) {
        const char16_t c = ch.unicode();
        if (isLineBreak(c) || c == u'\t') {
            gap = true;
            continue;
        }
        if (gap) {
            if (c == u' ')
                continue;
            while (out.endsWith(u' '))
                out.chop(1);
            if (!out.isEmpty())
                out += u' ';
            gap = false;
        }
        out += ch;
    }
    if (gap) {
        while (out.endsWith(u' '))
            out.chop(1);
    }
    return out;
}

}  // namespace PastedText
