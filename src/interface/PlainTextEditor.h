#pragma once

#include <QPlainTextEdit>
#include <QString>

// A multi-line plain-text editor that gives back the text as it stands. QPlainTextEdit's own
// toPlainText() turns no-break spaces into spaces and line separators into line feeds; here
// they stay. A text it cannot hold as such (CR LF, a lone CR, a paragraph separator: each is
// one line break to the editor) is given back unchanged for as long as the editor shows it
// as it was given; after an edit those breaks are line feeds. Tab and Shift+Tab leave it.
class PlainTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainTextEditor(QWidget* parent = nullptr);

    // Shows `text`; edited() is not emitted for it.
    void setText(const QString& text);
    // The text as it stands: the one last set while the editor still shows it unchanged.
    QString text() const;

Q_SIGNALS:
    // After every change the user makes to what is shown, with the whole text.
    void edited(const QString& text);

private:
    // What the document holds: its blocks joined by line feeds, every other character kept.
    QString shown() const;

    QString given_;
    QString givenShown_;
    QString last_;
    bool filling_ = false;
};
