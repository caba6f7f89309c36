/*
 * Edits per-client term lists kept as a dictionary under "profiles" and picks the active one under
 * "activeProfile". The widget holds its own copy of the dictionary, changes it through edit,
 * addNew and removeActive, and writes the whole copy back after each change. The active name
 * always goes through the store, and refresh rebuilds the picker and the editor rows from the
 * store's name and the local copy. Any store change to the active key, from here or elsewhere,
 * triggers refresh.
 */
#include "interface/ProfileEditor.h"

#include "interface/Look.h"
#include "interface/PlainTextEditor.h"
#include "interface/QuickMenuOptions.h"
#include "text/Trim.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString profilesKey = QStringLiteral("profiles");
const QString activeKey = QStringLiteral("activeProfile");

}  // namespace

ProfileEditor::ProfileEditor(DefaultsStore& store, QWidget* parent)
    : QWidget(parent), store_(store), profiles_(store.dictionary(profilesKey).value_or(DefaultsStore::Dictionary{})) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(QStringLiteral("Cliente ativo"), this));
    pickerRow->addStretch();
    picker_ = new QComboBox(this);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerRow->addWidget(picker_);
    column->addLayout(pickerRow);

    editor_ = new PlainTextEditor(this);
    editor_->setFont(Look::font(12));
    editor_->setFixedHeight(90);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(editor_);

    remove_ = new QPushButton(this);
    Look::setTextColor(remove_, Look::destructive());
    auto* removeRow = new QHBoxLayout;
    removeRow->addWidget(remove_);
    removeRow->addStretch();
    column->addLayout(removeRow);

    auto* addRow = new QHBoxLayout;
    newName_ = new QLineEdit(this);
    newName_->setPlaceholderText(QStringLiteral("Novo cliente (ex.: Zunk)"));
    add_ = new QPushButton(QStringLiteral("Adicionar"), this);
    addRow->addWidget(newName_, 1);
    addRow->addWidget(add_);
    column->addLayout(addRow);

    // activated fires only on a user choice, not on the clear or setCurrentIndex calls in refresh,
    // so rebuilding the picker never writes the active name back.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { setActive(picker_->itemData(index).toString()); });
    connect(editor_, &PlainTextEditor::edited, this, &ProfileEditor::edit);
    connect(remove_, &QPushButton::clicked, this, &ProfileEditor::removeActive);
    connect(add_, &QPushButton::clicked, this, &ProfileEditor::addNew);
    connect(newName_, &QLineEdit::returnPressed, this, &ProfileEditor::addNew);
    // Only the active name is followed; a write of it by any part of the program rebuilds the
    // picker and the editor rows.
    connect(&store_, &DefaultsStore::changed, this, [this](const QString& key) {
        if (key == activeKey)
            refresh();
    });
    refresh();
}

QString ProfileEditor::active() const {
    return store_.string(activeKey).value_or(QString());
}

QStringList ProfileEditor::sortedNames(const DefaultsStore::Dictionary& profiles) {
    QStringList names = profiles.keys();
    std::sort(names.begin(), names.end(), QuickMenuOptions::codePointLess);
    return names;
}

void ProfileEditor::save() {
    store_.setDictionary(profilesKey, profiles_);
}

void ProfileEditor::setActive(const QString& name) {
    store_.setString(activeKey, name);
    refresh();
}

void ProfileEditor::edit(const QString& text) {
    const QString name = active();
    // With no active client, or an active name missing from the dictionary, the edit is dropped,
    // so typing never creates a client.
    if (name.isEmpty() || !profiles_.contains(name))
        return;
    profiles_.insert(name, text);
    save();
}

void ProfileEditor::removeActive() {
    // An empty or unknown active name removes nothing, but the dictionary is still saved and the
    // active name cleared.
    profiles_.remove(active());
    save();
    setActive(QString());
}

void ProfileEditor::addNew() {
    // A name that is empty after trimming adds nothing and leaves the field's text in place.
    const QString name = Trim::spacesAndTabs(newName_->text());
    if (name.isEmpty())
        return;
    // An existing name keeps its terms; adding it again only makes it active and empties the
    // field.
    if (!profiles_.contains(name))
        profiles_.insert(name, QString());
    save();
    setActive(name);
    newName_->clear();
}

void ProfileEditor::refresh() {
    const QString name = active();
    picker_->clear();
    // The "Nenhum" row carries an empty string, which matches an empty active name; active "Zunk"
    // with clients {Acme, Zunk} gives rows Nenhum, Acme, Zunk and index 2.
    picker_->addItem(QStringLiteral("Nenhum"), QString());
    for (const QString& client : sortedNames(profiles_))
        picker_->addItem(client, client);
    // A stored name that matches no client selects nothing.
    picker_->setCurrentIndex(name.isEmpty() ? 0 : picker_->findData(name));

    // The editor and remove button show only for an active name that is also in the dictionary,
    // the same test edit() uses.
    const bool shown = !name.isEmpty() && profiles_.contains(name);
    editor_->setVisible(shown);
    remove_->setVisible(shown);
    if (shown) {
        // The text is set only when it differs, so a refresh right after the user's own edit keeps
        // the editor's cursor and undo history.
        if (editor_->text() != profiles_.value(name))
            editor_->setText(profiles_.value(name));
        // literal doubles any "&" in the client's name, so the button shows it instead of turning
        // it into a mnemonic.
        remove_->setText(Look::literal(QStringLiteral("Remover ") + name));
    }
}
