#pragma once

#include "platform/desktop/Pasteboard.h"

#include <QMimeData>

#include <functional>
#include <memory>

// A clipboard in memory, with a primary selection of the same kind beside it. fetch() plays
// another program reading the text.
class FakePasteboard final : public Pasteboard {
public:
    // `withPrimary`: false for a desktop without a primary selection (and for the selection
    // itself).
    explicit FakePasteboard(bool withPrimary = true)
        : primary_(withPrimary ? std::make_unique<FakePasteboard>(false) : nullptr) {}

    int changeCount() const override { return count_; }
    std::optional<QString> text() const override {
        if (!data_ || !data_->hasText())
            return std::nullopt;
        return data_->text();
    }
    std::unique_ptr<QMimeData> contents() const override {
        if (!data_ || data_->formats().isEmpty())
            return nullptr;
        auto copy = std::make_unique<QMimeData>();
        for (const QString& format : data_->formats())
            copy->setData(format, data_->data(format));
        return copy;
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
        if (fetched_)
            std::exchange(fetched_, {})();
        return text();
    }
    // Another program takes the selection.
    void setData(const QString& format, const QByteArray& bytes) {
        auto data = std::make_unique<QMimeData>();
        data->setData(format, bytes);
        replace(std::move(data), {});
    }
    const QMimeData* data() const { return data_.get(); }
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
