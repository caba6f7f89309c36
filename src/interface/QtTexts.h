#pragma once

class QCoreApplication;

// Qt's own texts (the context menu of text fields, the standard dialogs, key names) in
// Brazilian Portuguese like the rest of the program, whatever the session's language.
namespace QtTexts {

// Installs Qt's Portuguese catalogue into `app`. False when the catalogue is not installed
// (the texts then stay English).
bool usePortuguese(QCoreApplication& app);

}  // namespace QtTexts
