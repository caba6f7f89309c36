#pragma once

#include "platform/desktop/Pasteboard.h"

#include <QMimeData>

#include <functional>
#include <memory>

// A clipboard in memory. fetch() plays another program reading the text.
class FakePasteboard final : public Pasteboard {
public:
    FakePasteboard() = default;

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
    void setPrimaryText(const QString& value, std::function<void()> fetched = {}) override {
        primary = value;
        primaryFetched_ = std::move(fetched);
    }

    // Another program reads the clipboard's text.
    std::optional<QString> fetch() {
        if (fetched_)
            std::exchange(fetched_, {})();
        return text();
    }
    // Another program reads the primary selection.
    QString fetchPrimary() {
        if (primaryFetched_)
            std::exchange(primaryFetched_, {})();
        return primary;
    }
    // Another program takes the clipboard.
    void setData(const QString& format, const QByteArray& bytes) {
        auto data = std::make_unique<QMimeData>();
        data->setData(format, bytes);
        replace(std::move(data), {});
    }
    const QMimeData* data() const { return data_.get(); }

    QString primary;

private:
    void replace(std::unique_ptr<QMimeData> data, std::function<void()> fetched) {
        data_ = std::move(data);
        fetched_ = std::move(fetched);
        ++count_;
    }

    std::unique_ptr<QMimeData> data_;
    std::function<void()> fetched_;
    std::function<void()> primaryFetched_;
    int count_ = 0;
};
