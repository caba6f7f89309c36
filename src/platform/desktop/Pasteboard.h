#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

// One of the desktop's selections (the clipboard, or the primary selection), with a count of
// its changes. Main thread only.
class Pasteboard {
public:
    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    virtual ~Pasteboard() = default;

    // Grows by one at every change of the selection's content, by any program.
    virtual int changeCount() const = 0;
    // The selection's plain text; absent when it holds none.
    virtual std::optional<QString> text() const = 0;
    // A copy of every format the selection holds; null when it is empty. May block while
    // the owning program delivers the data.
    virtual std::unique_ptr<QMimeData> contents() const = 0;
    // Replaces the selection with `text`. `fetched` (optional) runs on the main thread the
    // first time another program reads the text.
    virtual void setText(const QString& text, std::function<void()> fetched = {}) = 0;
    // Replaces the selection with `contents` (null empties it).
    virtual void setContents(std::unique_ptr<QMimeData> contents) = 0;
    // The primary selection (middle click, Shift+Insert) that goes with this clipboard; null
    // where the desktop has none, and on the primary selection itself.
    virtual Pasteboard* primarySelection() = 0;
};

// Qt's clipboard: the CLIPBOARD selection on X11 (with its PRIMARY one beside it), or with
// `Selection::primary` the PRIMARY selection alone.
class QtPasteboard final : public Pasteboard {
public:
    enum class Selection { clipboard, primary };

    explicit QtPasteboard(Selection selection = Selection::clipboard);
    ~QtPasteboard() override;

    int changeCount() const override;
    std::optional<QString> text() const override;
    std::unique_ptr<QMimeData> contents() const override;
    void setText(const QString& text, std::function<void()> fetched = {}) override;
    void setContents(std::unique_ptr<QMimeData> contents) override;
    Pasteboard* primarySelection() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
