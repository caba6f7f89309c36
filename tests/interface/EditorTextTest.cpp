#include "interface/CorrectionView.h"
#include "interface/ProfileEditor.h"
#include "interface/SettingsView.h"
#include "platform/desktop/LoginItem.h"
#include "support/FakeSecretStore.h"
#include "support/TempDir.h"
#include "text/Keychain.h"
#include "text/Settings.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The three multi-line editors keep the text as the user has it: opening one writes nothing
// back, and an edit hands on the text as it stands, no-break spaces and line separators
// included. What the editor cannot hold (CR LF, a lone CR, a paragraph separator: each is one
// line break to it) is handed on unchanged until the user edits, then as a line feed.
namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QCoro::Task<bool> unavailable() {
    co_return false;
}

struct Row {
    const char* name;
    QString text;
    QString afterTypingX;  // the text after the user types X at its end
};

const Row rows[] = {
    {"no-break spaces", s("Zuvo\u00a0=>\u00a0nome\u00a0"), s("Zuvo\u00a0=>\u00a0nome\u00a0X")},
    {"CR LF", s("a => b\r\nc => d\r\n"), s("a => b\nc => d\nX")},
    {"line separator", s("linha\u2028outra"), s("linha\u2028outraX")},
    {"paragraph separator and lone CR", s("p1\u2029p2\rp3"), s("p1\np2\np3X")},
    {"all at once", s("\u00a0um\r\ndois\u2028tr\u00eas\u00a0"), s("\u00a0um\ndois\u2028tr\u00eas\u00a0X")},
};

void typeAtEnd(QPlainTextEdit* editor, const QString& typed) {
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, typed);
}

// One editor under test, opened over `text`: its editor, the text it has handed on (stored,
// or passed to the callback), and the settings writes its construction made.
struct Subject {
    std::function<QPlainTextEdit*()> editor;
    std::function<QString()> handedOn;
    std::shared_ptr<QWidget> view;
    qsizetype writesWhileOpening = 0;
};

class EditorTextTest : public ::testing::Test {
protected:
    EditorTextTest() : loginItem(dir.file(QStringLiteral("autostart")), QStringLiteral("/usr/bin/zuvo")) {
        Settings::useStore(&store);
        Settings::registerDefaults();
        Keychain::useStore(&secrets);
    }
    ~EditorTextTest() override {
        Keychain::useStore(nullptr);
        Settings::useStore(nullptr);
    }

    Subject settingsEditor(const QString& key, const QString& text) {
        store.setString(QStringLiteral("mode"), QStringLiteral("custom"));
        store.setString(key, text);
        QSignalSpy writes(&store, &DefaultsStore::changed);
        auto view = std::make_shared<SettingsView>(store, loginItem, unavailable);
        return {[view, key] { return view->editor(key); },
                [this, key] { return store.string(key).value_or(QString()); }, view, writes.size()};
    }
    Subject clientEditor(const QString& text) {
        store.setDictionary(QStringLiteral("profiles"), {{QStringLiteral("Acme"), text}});
        store.setString(QStringLiteral("activeProfile"), QStringLiteral("Acme"));
        QSignalSpy writes(&store, &DefaultsStore::changed);
        auto view = std::make_shared<ProfileEditor>(store);
        return {[view] { return view->vocabularyEditor(); },
                [this] {
                    return store.dictionary(QStringLiteral("profiles"))
                        .value_or(DefaultsStore::Dictionary{})
                        .value(QStringLiteral("Acme"));
                },
                view, writes.size()};
    }
    Subject correctionEditor(const QString& text) {
        auto handed = std::make_shared<QString>();
        QSignalSpy writes(&store, &DefaultsStore::changed);
        auto view = std::make_shared<CorrectionView>(
            text, [handed](const QString& t, const auto&) { *handed = t; }, text);
        return {[view] { return view->editor(); },
                [view, handed] {
                    view->doneButton()->click();
                    return *handed;
                },
                view, writes.size()};
    }

    TempDir dir;
    DefaultsStore store;
    FakeSecretStore secrets;
    AutostartLoginItem loginItem;
};

}  // namespace

TEST_F(EditorTextTest, OpeningWritesNothingAndAnEditHandsOnTheTextAsItStands) {
    const QString keys[] = {QStringLiteral("snippets"), QStringLiteral("dictionary"), QStringLiteral("replacements"),
                            QStringLiteral("customMode")};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<QString, std::function<Subject()>>> subjects;
        for (const QString& key : keys)
            subjects.emplace_back(key, [this, key, &row] { return settingsEditor(key, row.text); });
        subjects.emplace_back(QStringLiteral("client vocabulary"), [this, &row] { return clientEditor(row.text); });
        subjects.emplace_back(QStringLiteral("correction"), [this, &row] { return correctionEditor(row.text); });
        for (const auto& [name, make] : subjects) {
            SCOPED_TRACE(name.toStdString());
            Subject subject = make();
            EXPECT_EQ(subject.writesWhileOpening, 0);
            EXPECT_EQ(subject.handedOn(), row.text);
            typeAtEnd(subject.editor(), QStringLiteral("X"));
            EXPECT_EQ(subject.handedOn(), row.afterTypingX);
            // Taking the typed character back gives the text as it was first handed in.
            QTest::keyClick(subject.editor(), Qt::Key_Backspace);
            EXPECT_EQ(subject.handedOn(), row.text);
        }
    }
}
