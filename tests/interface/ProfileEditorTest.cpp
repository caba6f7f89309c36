/*
 * Drives the client profile editor against a store of defaults: the "profiles" key maps each
 * client name to its vocabulary text, and "activeProfile" holds the chosen name. Adding through
 * the name field and button, picking in the combo box, typing vocabulary and removing a client all
 * write straight to the store, and the picker follows changes made to the store elsewhere. The
 * picker lists the placeholder "Nenhum" first, then the names in code-point order.
 */
#include "Screenshot.h"
#include "interface/ProfileEditor.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "support/ShownText.h"

#include <gtest/gtest.h>

namespace {

const QString profilesKey = QStringLiteral("profiles");
const QString activeKey = QStringLiteral("activeProfile");

// Reads every picker entry in index order, the placeholder included, so a test can compare the
// whole list.
QStringList pickerTitles(const ProfileEditor& editor) {
    QStringList titles;
    for (int i = 0; i < editor.picker()->count(); ++i)
        titles << editor.picker()->itemText(i);
    return titles;
}

class ProfileEditorTest : public ::testing::Test {
protected:
    // An empty default for the active key makes store.string read empty before anything is chosen,
    // which the removal test compares against.
    ProfileEditorTest() { store.registerDefaults({{activeKey, QString()}}); }

    // Clearing first means each call leaves exactly the given text, blanks included, in the field
    // before Add is clicked.
    void addClient(ProfileEditor& editor, const QString& typed) {
        editor.newNameField()->clear();
        editor.newNameField()->insert(typed);
        QTest::mouseClick(editor.addButton(), Qt::LeftButton);
    }

    DefaultsStore store;
};

}  // namespace

TEST_F(ProfileEditorTest, AddingATrimmedNameCreatesAndSelectsAnEmptyClient) {
    ProfileEditor editor(store);
    editor.show();
    // The name is trimmed before it is stored, its vocabulary starts as an empty string, and it
    // becomes the active client at once.
    addClient(editor, QStringLiteral("  Zunk\t"));

    EXPECT_EQ(store.dictionary(profilesKey), (DefaultsStore::Dictionary{{QStringLiteral("Zunk"), QString()}}));
    EXPECT_EQ(store.string(activeKey), QStringLiteral("Zunk"));
    EXPECT_EQ(editor.picker()->currentText(), QStringLiteral("Zunk"));
    EXPECT_TRUE(editor.vocabularyEditor()->isVisible());
    EXPECT_TRUE(editor.removeButton()->isVisible());
    EXPECT_EQ(shownText(editor.removeButton()), QStringLiteral("Remover Zunk"));
    EXPECT_TRUE(editor.newNameField()->text().isEmpty());

    addClient(editor, QStringLiteral("P&G"));
    // The button shows "Remover P&G" with the ampersand intact, as shownText reads it.
    EXPECT_EQ(shownText(editor.removeButton()), QStringLiteral("Remover P&G"));
}

TEST_F(ProfileEditorTest, AddingAnExistingNameSelectsItAndKeepsItsVocabulary) {
    store.setDictionary(profilesKey, {{QStringLiteral("Zunk"), QStringLiteral("GTM\nCAPI")}});
    ProfileEditor editor(store);
    editor.show();
    // An existing name is only selected: its stored vocabulary survives and fills the editor, and
    // the field is cleared just as after a new name.
    addClient(editor, QStringLiteral("Zunk"));

    EXPECT_EQ(store.dictionary(profilesKey)->value(QStringLiteral("Zunk")), QStringLiteral("GTM\nCAPI"));
    EXPECT_EQ(editor.vocabularyEditor()->toPlainText(), QStringLiteral("GTM\nCAPI"));
    EXPECT_TRUE(editor.newNameField()->text().isEmpty());
}

TEST_F(ProfileEditorTest, BlankNamesChangeNothing) {
    ProfileEditor editor(store);
    editor.show();
    // Empty, spaces-only and tab-and-space names each cause no changed signal, keep their text in
    // the field and never create the profiles key.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t ")}) {
        QSignalSpy writes(&store, &DefaultsStore::changed);
        addClient(editor, blank);
        EXPECT_EQ(writes.count(), 0);
        EXPECT_EQ(editor.newNameField()->text(), blank);
        EXPECT_FALSE(store.contains(profilesKey));
    }
}

TEST_F(ProfileEditorTest, EveryKeystrokeRewritesTheWholeSetting) {
    store.setDictionary(profilesKey, {{QStringLiteral("Acme"), QStringLiteral("ROAS")}});
    ProfileEditor editor(store);
    editor.show();
    addClient(editor, QStringLiteral("Zunk"));

    QSignalSpy writes(&store, &DefaultsStore::changed);
    editor.vocabularyEditor()->setFocus();
    QTest::keyClicks(editor.vocabularyEditor(), QStringLiteral("GA4"));
    // Three characters give three changed signals, each naming the profiles key; the whole
    // dictionary is written each time, so Acme's entry is still there at the end.
    EXPECT_EQ(writes.count(), 3);
    for (const QList<QVariant>& write : writes)
        EXPECT_EQ(write.at(0).toString(), profilesKey);
    EXPECT_EQ(store.dictionary(profilesKey),
              (DefaultsStore::Dictionary{{QStringLiteral("Acme"), QStringLiteral("ROAS")},
                                         {QStringLiteral("Zunk"), QStringLiteral("GA4")}}));
}

TEST_F(ProfileEditorTest, RemovingTheActiveClientDeletesItAndHidesTheEditor) {
    store.setDictionary(profilesKey, {{QStringLiteral("Acme"), QStringLiteral("ROAS")},
                                      {QStringLiteral("Zunk"), QStringLiteral("GTM")}});
    store.setString(activeKey, QStringLiteral("Zunk"));
    ProfileEditor editor(store);
    editor.show();
    ASSERT_TRUE(editor.removeButton()->isVisible());
    // Removing the active client drops only its entry, sets the active name to the empty string
    // and returns the picker to the placeholder, which hides the editor and the remove button.
    QTest::mouseClick(editor.removeButton(), Qt::LeftButton);

    EXPECT_EQ(store.dictionary(profilesKey),
              (DefaultsStore::Dictionary{{QStringLiteral("Acme"), QStringLiteral("ROAS")}}));
    EXPECT_EQ(store.string(activeKey), QString());
    EXPECT_EQ(editor.picker()->currentText(), QStringLiteral("Nenhum"));
    EXPECT_FALSE(editor.vocabularyEditor()->isVisible());
    EXPECT_FALSE(editor.removeButton()->isVisible());
    EXPECT_EQ(pickerTitles(editor), (QStringList{QStringLiteral("Nenhum"), QStringLiteral("Acme")}));
}

TEST_F(ProfileEditorTest, ClientsAreListedInCodePointOrder) {
    // Upper case before lower case, accented letters after plain ones, and a character
    // beyond the BMP after one just below its end, although UTF-16 puts it first.
    const QString fullwidthA = QString(QChar(0xFF21));
    // U+1D49C is a surrogate pair in UTF-16 whose first unit, 0xD835, is below 0xFF21, but as a
    // code point it is larger, so it must come last.
    const QString script = QString::fromUcs4(U"\U0001D49C");
    DefaultsStore::Dictionary profiles;
    for (const QString& name : {QStringLiteral("beta"), QStringLiteral("Ágape"), QStringLiteral("alpha"),
                                QStringLiteral("Alpha"), script, fullwidthA})
        profiles.insert(name, QString());
    store.setDictionary(profilesKey, profiles);
    // The editor is never shown here; the picker's contents are filled without it.
    ProfileEditor editor(store);
    EXPECT_EQ(pickerTitles(editor),
              (QStringList{QStringLiteral("Nenhum"), QStringLiteral("Alpha"), QStringLiteral("alpha"),
                           QStringLiteral("beta"), QStringLiteral("Ágape"), fullwidthA, script}));
}

TEST_F(ProfileEditorTest, PickerWritesAndFollowsTheActiveClient) {
    store.setDictionary(profilesKey, {{QStringLiteral("Acme"), QStringLiteral("ROAS")},
                                      {QStringLiteral("Zunk"), QStringLiteral("GTM")}});
    ProfileEditor editor(store);
    editor.show();
    EXPECT_FALSE(editor.vocabularyEditor()->isVisible());

    // Chosen here.
    QTest::keyClick(editor.picker(), Qt::Key_Down);
    EXPECT_EQ(store.string(activeKey), QStringLiteral("Acme"));
    EXPECT_EQ(editor.vocabularyEditor()->toPlainText(), QStringLiteral("ROAS"));

    // Chosen elsewhere (the quick menu).
    store.setString(activeKey, QStringLiteral("Zunk"));
    EXPECT_EQ(editor.picker()->currentText(), QStringLiteral("Zunk"));
    EXPECT_EQ(editor.vocabularyEditor()->toPlainText(), QStringLiteral("GTM"));
    EXPECT_EQ(store.dictionary(profilesKey)->value(QStringLiteral("Acme")), QStringLiteral("ROAS"));

    // A name that matches no client shows no editor and selects nothing.
    store.setString(activeKey, QStringLiteral("zunk"));
    EXPECT_EQ(editor.picker()->currentIndex(), -1);
    EXPECT_FALSE(editor.vocabularyEditor()->isVisible());
    EXPECT_FALSE(editor.removeButton()->isVisible());
}

TEST_F(ProfileEditorTest, AMistypedStoredValueStartsEmptyAndIsReplacedOnSave) {
    // Zunk's value is a number, not text, so the whole stored object is ignored: profiles() is
    // empty, and the first save replaces the object with the new client alone.
    store.set(profilesKey, QJsonObject{{QStringLiteral("Acme"), QStringLiteral("ROAS")}, {QStringLiteral("Zunk"), 3}});
    ProfileEditor editor(store);
    editor.show();
    EXPECT_TRUE(editor.profiles().isEmpty());
    EXPECT_EQ(pickerTitles(editor), QStringList{QStringLiteral("Nenhum")});
    addClient(editor, QStringLiteral("Novo"));
    EXPECT_EQ(store.dictionary(profilesKey), (DefaultsStore::Dictionary{{QStringLiteral("Novo"), QString()}}));
}

TEST_F(ProfileEditorTest, Screenshot) {
    store.setDictionary(profilesKey, {{QStringLiteral("Acme"), QStringLiteral("ROAS\nMeta Ads")},
                                      {QStringLiteral("Zunk"), QStringLiteral("GTM\nCAPI\nserver-side")}});
    store.setString(activeKey, QStringLiteral("Zunk"));
    ProfileEditor editor(store);
    // The width is fixed at 500 and the height at the size hint before the shown editor is saved
    // as "profile-editor".
    editor.resize(500, editor.sizeHint().height());
    editor.show();
    saveScreenshot(editor, QStringLiteral("profile-editor"));
}
