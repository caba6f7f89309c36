#pragma once

#include "platform/store/DefaultsStore.h"

#include <QCoroTask>
#include <QHash>
#include <QWidget>

#include <functional>
#include <vector>

class LoginItem;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class KeyCap;
class ProfileEditor;
class ShortcutRecorder;

// The settings window's content: ten sections in a scrolling form. Every control writes the
// settings store at once and follows changes of its key made anywhere else; the API key goes
// to the keyring at every change, the login switch to the autostart entry.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    // Answers, possibly after loading it, whether the on-device language model runs here.
    using Availability = std::function<QCoro::Task<bool>()>;

    SettingsView(DefaultsStore& store,
                 LoginItem& loginItem,
                 Availability localModelAvailable,
                 QWidget* parent = nullptr);

    // The size the window opens at where the screen has room; the form scrolls inside
    // whatever size the window is given.
    QSize sizeHint() const override;

    // The on-device cleanup option's label for the model's availability.
    static QString localOptionLabel(bool available);

    // Controls by their visible title ("Idioma", "Abrir o Zuvo ao entrar na sessão", ...);
    // "Modelo" is the dictation picker, "claudeModel" the Claude model field.
    QComboBox* picker(const QString& title) const;
    QCheckBox* toggle(const QString& title) const;
    QPlainTextEdit* editor(const QString& key) const;
    QLineEdit* apiKeyField() const { return apiKey_; }
    QLineEdit* claudeModelField() const { return claudeModel_; }
    ShortcutRecorder* recorder(int index) const { return recorders_.at(static_cast<std::size_t>(index)); }
    ProfileEditor* profileEditor() const { return profiles_; }
    // The rows that come and go with "cleanup" and "mode".
    QWidget* claudeRows() const { return claudeRows_; }
    QWidget* customRows() const { return customRows_; }
    // Key caps of the "Atalhos" section, top to bottom.
    const std::vector<KeyCap*>& shortcutCaps() const { return caps_; }
    // The tooltip shown over a control (the control's row carries it).
    static QString tooltipOf(const QWidget* control);

    // "Escolher modelo GGUF…" and the line under it that tells how the last choice went.
    QPushButton* modelButton() const { return modelButton_; }
    QLabel* modelMessage() const { return modelMessage_; }
    // What the button does once the user has picked `path`: tries it and, when it loads,
    // links it where the local model is looked for, then tells how it went.
    QCoro::Task<> installModel(QString path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Option {
        QString title;
        QString value;
    };

    QWidget* section(const QString& title, QVBoxLayout* into);
    QWidget* row(QWidget* group, const QString& tooltip = {});
    QComboBox* addPicker(QWidget* group,
                         const QString& title,
                         const QString& key,
                         const std::vector<Option>& options,
                         const QString& tooltip);
    QCheckBox* addToggle(QWidget* group, const QString& title, const QString& key, const QString& tooltip);
    QPlainTextEdit* addEditor(QWidget* group, const QString& key, int height, const QString& tooltip);
    void addShortcutRow(QGridLayout* grid, const QString& labelKey, const QString& fixed, const QString& description);
    void follow(const QString& key, std::function<void()> sync);
    void changeLoginItem(bool on);
    // Asks for the local model's availability and relabels its option with the answer.
    QCoro::Task<> refreshLocalOption();

    DefaultsStore& store_;
    LoginItem& loginItem_;
    Availability localModelAvailable_;
    QHash<QString, std::vector<std::function<void()>>> followers_;
    QHash<QString, QComboBox*> pickers_;
    QHash<QString, QCheckBox*> toggles_;
    QHash<QString, QPlainTextEdit*> editors_;
    std::vector<ShortcutRecorder*> recorders_;
    std::vector<KeyCap*> caps_;
    QComboBox* cleanup_ = nullptr;
    QLineEdit* apiKey_ = nullptr;
    QLineEdit* claudeModel_ = nullptr;
    ProfileEditor* profiles_ = nullptr;
    QWidget* claudeRows_ = nullptr;
    QWidget* customRows_ = nullptr;
    QPushButton* modelButton_ = nullptr;
    QLabel* modelMessage_ = nullptr;
};
