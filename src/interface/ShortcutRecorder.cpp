#include "interface/ShortcutRecorder.h"

#include "interface/KeyCap.h"
#include "interface/Look.h"
#include "platform/desktop/KeyCodes.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Keys that, with Ctrl alone, are the applications' own everyday commands (select all,
// save, undo, cut, copy, paste, quit, close, switch, input source), and with Super alone
// the desktop's. A global shortcut on one of them would take it from every window, and
// the program's own paste and copy keys with it.
constexpr std::array<int, 10> reservedKeys{0, 1, 6, 7, 8, 9, 12, 13, 48, 49};

constexpr int rowSpacing = 8;

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
    }
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(DefaultsStore& store,
                                   QString title,
                                   QString keyKey,
                                   QString modsKey,
                                   QString labelKey,
                                   QString otherKeyKey,
                                   QString otherModsKey,
                                   QString otherTitle,
                                   QWidget* parent)
    : QWidget(parent),
      store_(store),
      keyKey_(std::move(keyKey)),
      modsKey_(std::move(modsKey)),
      labelKey_(std::move(labelKey)),
      otherKeyKey_(std::move(otherKeyKey)),
      otherModsKey_(std::move(otherModsKey)),
      otherTitle_(std::move(otherTitle)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    line_ = new QBoxLayout(QBoxLayout::LeftToRight);
    line_->setSpacing(rowSpacing);
    title_ = new QLabel(title, this);
    line_->addWidget(title_);
    auto* keys = new QHBoxLayout;
    keys->setSpacing(rowSpacing);
    keys->addStretch();
    keyCap_ = new KeyCap(QString(), this);
    keys->addWidget(keyCap_);
    button_ = new QPushButton(this);
    keys->addWidget(button_);
    line_->addLayout(keys, 1);
    column->addLayout(line_);

    problemLabel_ = new QLabel(this);
    problemLabel_->setObjectName(QStringLiteral("problem"));
    problemLabel_->setFont(Look::footnote());
    problemLabel_->setWordWrap(true);
    Look::setTextColor(problemLabel_, Look::destructive());
    column->addWidget(problemLabel_);

    connect(button_, &QPushButton::clicked, this, [this] {
        if (recording_)
            stop();
        else
            start();
    });
    connect(&store_, &DefaultsStore::changed, this, [this](const QString& key) {
        if (key == labelKey_ && !recording_) {
            label_ = store_.string(labelKey_).value_or(QString());
            refresh();
        }
    });
    label_ = store_.string(labelKey_).value_or(QString());
    setProblem(QString());
    refresh();
}

ShortcutRecorder::~ShortcutRecorder() {
    stop();
}

QString ShortcutRecorder::keyCapText() const {
    return keyCap_->text();
}

void ShortcutRecorder::start() {
    setProblem(QString());
    recording_ = true;
    store_.setBool(QStringLiteral("recordingShortcut"), true);
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
    refresh();
}

void ShortcutRecorder::stop() {
    // Whatever refused a key of this capture is over with it.
    setProblem(QString());
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    if (recording_) {
        recording_ = false;
        store_.setBool(QStringLiteral("recordingShortcut"), false);
    }
    refresh();
}

void ShortcutRecorder::handle(const KeyDown& key) {
    if (key.keyCode == KeyCodes::escape) {
        stop();
        return;
    }
    const std::uint32_t mods = key.modifiers;
    if (!(mods & (KeyCodes::control | KeyCodes::option | KeyCodes::command))) {
        setProblem(QStringLiteral("Inclua Ctrl, Alt ou Super no atalho."));
        return;
    }
    // Names in the fixed order Ctrl, Alt, Shift, Super; other bits are ignored.
    QStringList parts;
    std::uint32_t mask = 0;
    for (const auto& [bit, name] : {std::pair{KeyCodes::control, "Ctrl"}, std::pair{KeyCodes::option, "Alt"},
                                    std::pair{KeyCodes::shift, "Shift"}, std::pair{KeyCodes::command, "Super"}}) {
        if (mods & bit) {
            parts << QString::fromLatin1(name);
            mask += bit;
        }
    }
    if ((mask == KeyCodes::control || mask == KeyCodes::command) &&
        std::find(reservedKeys.begin(), reservedKeys.end(), key.keyCode) != reservedKeys.end()) {
        setProblem(QStringLiteral("Esse atalho já é usado pelo sistema. Escolha outro."));
        return;
    }
    if (key.keyCode == store_.integer(otherKeyKey_) && qint64{mask} == store_.integer(otherModsKey_)) {
        setProblem(QStringLiteral("Esse atalho já está em uso no campo “%1”.").arg(otherTitle_));
        return;
    }
    parts << keyName(key);
    const QString text = parts.join(QStringLiteral(" + "));
    // Stored, a combination another program holds would only be silent; the one stored
    // before stays instead.
    if (availability_ && !availability_(key.keyCode, mask)) {
        setProblem(QStringLiteral("Outro programa já usa %1. Escolha outro atalho.").arg(text));
        return;
    }
    store_.setInteger(keyKey_, key.keyCode);
    store_.setInteger(modsKey_, mask);
    store_.setString(labelKey_, text);
    label_ = text;
    setProblem(QString());
    stop();
}

QString ShortcutRecorder::keyName(const KeyDown& key) {
    // Named by the key itself, not by the character it types, so a shortcut reads the same
    // whatever was held with it.
    return KeyCodes::displayName(key.keyCode);
}

std::optional<KeyDown> ShortcutRecorder::keyDown(const QKeyEvent& event) {
    // Events from the display carry the keysym; synthesized ones only Qt's key.
    const std::optional<int> code = event.nativeVirtualKey() != 0 ? KeyCodes::keyCode(event.nativeVirtualKey())
                                                                  : KeyCodes::keyCodeForQtKey(event.key());
    if (!code)
        return std::nullopt;
    return KeyDown{*code, KeyCodes::modifiersOfQt(event.modifiers())};
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override keeps menus and shortcuts from acting on the key.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* press = static_cast<QKeyEvent*>(event);
    // Every key press is swallowed; modifier keys alone only change the held flags, and
    // keys without a shortcut code cannot be registered, so neither is judged.
    if (!isModifierKey(press->key())) {
        if (const std::optional<KeyDown> key = keyDown(*press))
            handle(*key);
    }
    return true;
}

void ShortcutRecorder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    label_ = store_.string(labelKey_).value_or(QString());
    refresh();
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
}

void ShortcutRecorder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void ShortcutRecorder::arrange() {
    // Decided by the width alone, which the form gives, so a change of lines cannot
    // bring another one about.
    const int oneLine = title_->sizeHint().width() + rowSpacing + keyCap_->sizeHint().width() + rowSpacing +
                        button_->sizeHint().width();
    const auto direction = oneLine <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (line_->direction() != direction)
        line_->setDirection(direction);
}

void ShortcutRecorder::setProblem(const QString& text) {
    problem_ = text;
    problemLabel_->setText(text);
    problemLabel_->setVisible(!text.isEmpty());
}

void ShortcutRecorder::refresh() {
    keyCap_->setText(recording_ ? QStringLiteral("Aperte as teclas…") : label_);
    keyCap_->setHighlighted(recording_);
    button_->setText(recording_ ? QStringLiteral("Cancelar") : QStringLiteral("Gravar"));
    // Before the form has given the row its width there is nothing to decide.
    if (isVisible())
        arrange();
}
