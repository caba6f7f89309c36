#pragma once

#include "platform/net/Appcast.h"

#include <QCoroTask>
#include <QString>

// The few questions and messages of the updater. All on the main thread.
class UpdatePrompt {
public:
    UpdatePrompt() = default;
    UpdatePrompt(const UpdatePrompt&) = delete;
    UpdatePrompt& operator=(const UpdatePrompt&) = delete;
    virtual ~UpdatePrompt() = default;

    // Offers `item` in place of `installed`; completes with true when the user wants it.
    virtual QCoro::Task<bool> offerDownload(const AppcastItem& item, const QString& installed) = 0;
    // The verified file of `item` is at `filePath`; lets the user open its folder. Returns at once.
    virtual void offerDownloaded(const AppcastItem& item, const QString& filePath) = 0;
    // No newer release than `installed`. Returns at once.
    virtual void showUpToDate(const QString& installed) = 0;
    // A check or download went wrong; `text` is the whole message. Returns at once.
    virtual void showFailure(const QString& text) = 0;
};

// Small message boxes, shown without a parent window.
class UpdateDialog final : public UpdatePrompt {
public:
    QCoro::Task<bool> offerDownload(const AppcastItem& item, const QString& installed) override;
    void offerDownloaded(const AppcastItem& item, const QString& filePath) override;
    void showUpToDate(const QString& installed) override;
    void showFailure(const QString& text) override;
};
