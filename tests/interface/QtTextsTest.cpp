// Qt's own texts follow the program's language, not the session's (this test runs in an
// English session).
#include "interface/QtTexts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The item titles of a menu, without mnemonic markers or shortcuts.
QStringList titles(const QMenu& menu) {
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    }
    return out;
}

}  // namespace

TEST(QtTextsTest, TextFieldMenuAndStandardButtonsSpeakPortuguese) {
    ASSERT_TRUE(QLocale::system().name().startsWith(QLatin1String("en"))) << QLocale::system().name().toStdString();
    ASSERT_TRUE(QtTexts::usePortuguese(*qApp));

    QLineEdit field(QStringLiteral("algum texto"));
    field.selectAll();
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    const QStringList shown = titles(*menu);
    for (const char* english : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"})
        EXPECT_FALSE(shown.contains(QLatin1String(english))) << english << " in " << shown.join(", ").toStdString();
    for (const char* portuguese : {"Desfazer", "Refazer", "Recortar", "Copiar", "Colar", "Selecionar tudo"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(portuguese), Qt::CaseInsensitive))
            << portuguese << " not in " << shown.join(", ").toStdString();

    // The buttons of Qt's standard dialogs.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Cancelar"));
}
