#pragma once

#include "platform/desktop/Pasteboard.h"

#include <QMimeData>

#include <functional>
#include <memory>

// A clipboard in memory, with a primary selection of the same kind beside it. fetch() plays
// another program reading the text; `slowOwner` an owner that never answers a read.
class FakePasteboard final : public Pasteboard {
public:
    // `withPrimary`: false for a desktop without a primary selection (and for the selection
    // itself).
    explicit FakePasteboard(bool withPrimary = true)
        : primary_(withPrimary ? std::make_unique<FakePasteboard>(false) : nullptr) {}

    int changeCount() const override { return count_; }
    QCoro::Task<Contents> contents(std::chrono::milliseconds) override {
        if (slowOwner)
            co_return Contents{};
        if (!data_ || data_->formats().isEmpty())
            co_return Contents{Contents::State::empty, nullptr};
        auto copy = std::make_unique<QMimeData>();
        for (const QString& format : data_->formats())
            copy->setData(format, data_->data(format));
        co_return Contents{Contents::State::held, std::move(copy)};
    }
    QCoro::Task<std::optional<QString>> text(std::chrono::milliseconds) override {
        if (slowOwner)
            co_return std::nullopt;
        co_return text();
    }
    // The text as it is now (what a read of it would give).
    std::optional<QString> text() const {
        if (!data_ || !data_->hasText())
            return std::nullopt;
        return data_->text();
    }
    void setText(const QString& value, std::function<void()> fetched = {}) override {
        auto data = std::make_unique<QMimeData>();
        data->setText(value);
        replace(std::move(data), std::move(fetched));
    }
    void setContents(std::unique_ptr<QMimeData> contents) override { replace(std::move(contents), {}); }
    Pasteboard* primarySelection() override { return primary_.get(); }

    // Another program reads the text.
    std::optional<QString> fetch() {
        std::optional<QString> read = text();
        // Told once the program has the text, as the real selection tells after answering.
        if (fetched_)
            std::exchange(fetched_, {})();
        return read;
    }
    // Another program takes the selection.
    void setData(const QString& format, const QByteArray& bytes) {
        auto data = std::make_unique<QMimeData>();
        data->setData(format, bytes);
        replace(std::move(data), {});
    }
    const QMimeData* data() const { return data_.get(); }
    // An owner that never hands its contents over: every read gives up.
    bool slowOwner = false;
    FakePasteboard& primary() { return *primary_; }

private:
    void replace(std::unique_ptr<QMimeData> data, std::function<void()> fetched) {
        data_ = std::move(data);
        fetched_ = std::move(fetched);
        ++count_;
    }

    std::unique_ptr<FakePasteboard> primary_;
    std::unique_ptr<QMimeData> data_;
    std::function<void()> fetched_;
    int count_ = 0;
};
