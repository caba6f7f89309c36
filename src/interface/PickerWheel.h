#pragma once

#include <QObject>

class QAbstractScrollArea;

// Pop-up lists inside a scrolling form: a wheel turned over one while the user scrolls the
// form must not change its choice. A list answers the wheel only once it has the focus
// (clicked or tabbed into); otherwise the wheel scrolls the form.
class PickerWheel final : public QObject {
    Q_OBJECT
public:
    // Applies the rule to every pop-up list inside `form`'s content as it is now.
    static void scrollFormInstead(QAbstractScrollArea* form);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PickerWheel(QAbstractScrollArea* form);

    QAbstractScrollArea* form_;
};
