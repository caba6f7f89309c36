#pragma once

#include <QColor>
#include <QLabel>

// A key's name on a small rounded plate, as the shortcut rows show it.
class KeyCap final : public QLabel {
    Q_OBJECT
public:
    explicit KeyCap(const QString& text = {}, QWidget* parent = nullptr);

    // The plate's fill: the secondary colour at 0.18 normally, the accent colour at 0.25
    // while a new shortcut is being captured.
    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
};
