#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

// One of the desktop's selections (the clipboard, or the primary selection), with a count of
// its changes. Main thread only; no call waits on another program.
class Pasteboard {
public:
    // What the selection held when it was read.
    struct Contents {
        enum class State {
            empty,       // no program owned it
            held,        // `data` is a copy of every format (null when none could be read)
            unreadable,  // its owner did not hand it over in time
        };
        State state = State::unreadable;
        std::unique_ptr<QMimeData> data;
    };

    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    virtual ~Pasteboard() = default;

    // Grows by one at every change of the selection's content, by any program.
    virtual int changeCount() const = 0;
    // A copy of every format the selection holds, read without holding up the main thread;
    // an owner that has not handed it over within `bound` is given up on.
    virtual QCoro::Task<Contents> contents(std::chrono::milliseconds bound) = 0;
    // The selection's plain text, read the same way; absent when it holds none or its owner
    // did not give it within `bound`.
    virtual QCoro::Task<std::optional<QString>> text(std::chrono::milliseconds bound) = 0;
    // Replaces the selection with `text`. `fetched` (optional) runs on the main thread the
    // first time another program reads the text.
    virtual void setText(const QString& text, std::function<void()> fetched = {}) = 0;
    // Replaces the selection with `contents`; null leaves it without an owner, whoever has it.
    virtual void setContents(std::unique_ptr<QMimeData> contents) = 0;
    // The primary selection (middle click, Shift+Insert) that goes with this clipboard; null
    // where the desktop has none, and on the primary selection itself.
    virtual Pasteboard* primarySelection() = 0;
};

// Qt's clipboard: the CLIPBOARD selection on X11 (with its PRIMARY one beside it), or with
// `Selection::primary` the PRIMARY selection alone. Contents of other programs are read on a
// connection of its own, on a worker thread.
class QtPasteboard final : public Pasteboard {
public:
    enum class Selection { clipboard, primary };

    explicit QtPasteboard(Selection selection = Selection::clipboard);
    ~QtPasteboard() override;

    int changeCount() const override;
    QCoro::Task<Contents> contents(std::chrono::milliseconds bound) override;
    QCoro::Task<std::optional<QString>> text(std::chrono::milliseconds bound) override;
    void setText(const QString& text, std::function<void()> fetched = {}) override;
    void setContents(std::unique_ptr<QMimeData> contents) override;
    Pasteboard* primarySelection() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
