#include "interface/PlainTextEditor.h"

#include <QTextDocument>

namespace {

// The line breaks that become a block boundary in the document.
QString asBlocks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

}  // namespace

PlainTextEditor::PlainTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
    // None of the program's texts has a use for a tab: Tab and Shift+Tab move on to the
    // next control and back, as in a one-line field. A pasted tab is still kept.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (filling_)
            return;
        const QString now = text();
        if (now == last_)
            return;
        last_ = now;
        Q_EMIT edited(now);
    });
}

void PlainTextEditor::setText(const QString& text) {
    given_ = text;
    givenShown_ = asBlocks(text);
    last_ = text;
    filling_ = true;
    setPlainText(text);
    filling_ = false;
}

QString PlainTextEditor::text() const {
    QString now = shown();
    return now == givenShown_ ? given_ : now;
}

QString PlainTextEditor::shown() const {
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}
