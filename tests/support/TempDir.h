#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary folder that exists for one test.
class TempDir {
public:
    TempDir() { EXPECT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};
