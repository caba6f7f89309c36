#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

// Saves a picture into $ZUVO_BINARY_DIR/screenshots/ for a person to look at.
inline void saveScreenshot(const QImage& picture, const QString& name) {
    const QString root = qEnvironmentVariable("ZUVO_BINARY_DIR");
    if (root.isEmpty())
        return;
    const QString dir = root + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// A window as it draws itself.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    widget.ensurePolished();
    saveScreenshot(widget.grab().toImage(), name);
}

// What the screen shows in `area` (global coordinates), as a person would see it.
inline QImage grabScreen(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}
