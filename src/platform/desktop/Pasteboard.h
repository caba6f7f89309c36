#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

// The clipboard, with a count of its changes. Main thread only.
class Pasteboard {
public:
    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    virtual ~Pasteboard() = default;

    // Grows by one at every change of the clipboard's content, by any program.
    virtual int changeCount() const = 0;
    // The clipboard's plain text; absent when it holds none.
    virtual std::optional<QString> text() const = 0;
    // A copy of every format the clipboard holds; null when it is empty. May block while
    // the owning program delivers the data.
    virtual std::unique_ptr<QMimeData> contents() const = 0;
    // Replaces the clipboard with `text`. `fetched` (optional) runs on the main thread the
    // first time another program reads the text.
    virtual void setText(const QString& text, std::function<void()> fetched = {}) = 0;
    // Replaces the clipboard with `contents` (null empties it).
    virtual void setContents(std::unique_ptr<QMimeData> contents) = 0;
    // Puts `text` in the primary selection (middle click, Shift+Insert); `fetched` as above.
    virtual void setPrimaryText(const QString& text, std::function<void()> fetched = {}) = 0;
};

// Qt's clipboard (the CLIPBOARD selection on X11).
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    int changeCount() const override;
    std::optional<QString> text() const override;
    std::unique_ptr<QMimeData> contents() const override;
    void setText(const QString& text, std::function<void()> fetched = {}) override;
    void setContents(std::unique_ptr<QMimeData> contents) override;
    void setPrimaryText(const QString& text, std::function<void()> fetched = {}) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
