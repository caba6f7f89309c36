#pragma once

#include "interface/PlainTextEditor.h"
#include "text/Settings.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

// Editing the last dictation. While the user edits, the view shows the word replacements
// the edit would teach; its button hands the text and those pairs (none when learning is
// switched off) to `onDone`. The view itself writes nothing.
class CorrectionView final : public QWidget {
    Q_OBJECT
public:
    using Pairs = std::vector<Settings::Pair>;
    using Done = std::function<void(const QString& text, const Pairs& pairs)>;

    CorrectionView(QString original, Done onDone, QString text, bool learn = true, QWidget* parent = nullptr);

    // The size the window opens at where the screen has room; the editor takes what the
    // window gains.
    QSize sizeHint() const override;

    QString text() const;
    bool learn() const { return learn_; }
    // The pairs the current text would teach.
    Pairs pairs() const;
    // "Aprender: " and the pairs, as the switch reads.
    static QString learnLabel(const Pairs& pairs);

    PlainTextEditor* editor() const { return editor_; }
    QCheckBox* learnToggle() const { return toggle_; }
    QLabel* hint() const { return hint_; }
    QPushButton* doneButton() const { return button_; }

private:
    void refresh();
    void finish();

    QString original_;
    Done onDone_;
    bool learn_ = true;
    PlainTextEditor* editor_ = nullptr;
    QCheckBox* toggle_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* button_ = nullptr;
};
