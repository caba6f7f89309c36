#pragma once

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

// Saves a picture of a window into $ZUVO_BINARY_DIR/screenshots/ for a person to look at.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    const QString root = qEnvironmentVariable("ZUVO_BINARY_DIR");
    if (root.isEmpty())
        return;
    const QString dir = root + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    widget.ensurePolished();
    const QPixmap picture = widget.grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}
