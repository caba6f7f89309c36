#pragma once

#include <QString>

// What a paste may put in front of the user: dictated text, never a control sequence or a
// keystroke.
namespace PastedText {

// `text` without the characters nobody dictates: C0 controls other than tab and line feed,
// DEL and the C1 controls. Carriage returns, vertical tabs, form feeds and next-line
// characters become line feeds, so the lines they separate stay apart.
QString clean(const QString& text);

// A cleaned `text` for a terminal, where a pasted line break is Enter to the shell and a tab
// is completion: one line, each run of line breaks and tabs (with the spaces around it)
// turned into one space, none at either end.
QString forTerminal(const QString& text);

}  // namespace PastedText
