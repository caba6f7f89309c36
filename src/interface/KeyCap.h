#pragma once

#include <QColor>
#include <QLabel>

// A key's name on a small rounded plate, as the shortcut rows show it. The plate is as wide
// as the name; where the row leaves less room the name is cut with "…" and shown whole in
// the tooltip.
class KeyCap final : public QLabel {
    Q_OBJECT
public:
    explicit KeyCap(const QString& text = {}, QWidget* parent = nullptr);

    // The plate's fill: the secondary colour at 0.18 normally, the accent colour at 0.25
    // while a new shortcut is being captured.
    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }

    // The name as it is painted at the plate's present width: whole, or cut with "…".
    QString shownText() const;
    // Room for "…" alone: the plate gives way where the row is too narrow for the name.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
};
