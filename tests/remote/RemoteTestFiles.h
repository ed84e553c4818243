#pragma once

// The files the remote store tests lay out on the servers' folders and on local ones, and
// read back and compare as plain files.
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace zembo::test {

// Writes the bytes to the path, making the folders on the way.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The file's bytes, or nothing when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// diff -r as the oracle for whole trees: 0 when they are equal.
inline int diffTrees(const QString &a, const QString &b)
{
    QByteArray out;
    const int status = runTool("diff", {"-r", "--no-dereference", a, b}, &out);
    if (status != 0)
        ADD_FAILURE() << out.toStdString();
    return status;
}

} // namespace zembo::test
