#pragma once

#include "interface/PlainTextEditor.h"
#include "platform/store/DefaultsStore.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

// The client vocabularies: one term list per client, at most one of them active. The only
// writer of "profiles"; "activeProfile" is shared with the quick menu and followed live.
class ProfileEditor final : public QWidget {
    Q_OBJECT
public:
    explicit ProfileEditor(DefaultsStore& store, QWidget* parent = nullptr);

    const DefaultsStore::Dictionary& profiles() const { return profiles_; }
    QString active() const;

    // The picker's client names in display order (code-point order, "Nenhum" not included).
    static QStringList sortedNames(const DefaultsStore::Dictionary& profiles);

    QComboBox* picker() const { return picker_; }
    PlainTextEditor* vocabularyEditor() const { return editor_; }
    QPushButton* removeButton() const { return remove_; }
    QLineEdit* newNameField() const { return newName_; }
    QPushButton* addButton() const { return add_; }

private:
    void save();
    void setActive(const QString& name);
    void edit(const QString& text);
    void removeActive();
    void addNew();
    // Rebuilds the picker and shows or hides the editor rows for the current state.
    void refresh();

    DefaultsStore& store_;
    DefaultsStore::Dictionary profiles_;
    QComboBox* picker_ = nullptr;
    PlainTextEditor* editor_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLineEdit* newName_ = nullptr;
    QPushButton* add_ = nullptr;
};
