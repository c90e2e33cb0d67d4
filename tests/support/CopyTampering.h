#pragma once
// What the read-back tests do to a copy between its writing and its read-back: flip a byte of it,
// put a link (soft or hard) in its place, or move the card folder aside and put a link to it or a
// copy of it there.

#include "support/TestSupport.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarvotest {

// Flips the bits of `mask` in one byte of a file in place: a copy that went bad after it was made.
inline void flipByte(const QString& path, qint64 at, char mask = 0x20)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(f.seek(at));
    char b = 0;
    ASSERT_EQ(f.read(&b, 1), 1) << path.toStdString() << " has no byte at " << at;
    b = char(b ^ mask);
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(&b, 1), 1);
}

inline void linkInPlace(const QString& path, const QString& target)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(target, path));
}

inline void hardLinkInPlace(const QString& path, const QString& target)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

// The card folder moved aside and, in its place, a link to it or a fresh folder with the same
// bytes.
inline void replaceCardFolder(const QString& folder, bool asLink)
{
    const QString aside = folder + "-aside";
    ASSERT_EQ(std::rename(QFile::encodeName(folder).constData(), QFile::encodeName(aside).constData()), 0);
    if (asLink) {
        ASSERT_TRUE(QFile::link(aside, folder));
    } else {
        ASSERT_EQ(run("cp", {"-a", aside, folder}).exitCode, 0);
    }
}

} // namespace tarvotest
