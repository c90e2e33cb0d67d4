#include "platform/PathText.h"

#include <QDir>
#include <QList>
#include <QPair>

#include <tuple>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(PathText, TrimmingTrailingSlash)
{
    const QList<QPair<QString, QString>> cases = {
        {"/", "/"}, {"", ""}, {"//", "/"}, {"/a//", "/a"}, {"a/", "a"}, {"/a/b", "/a/b"}, {"///", "/"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(trimmingTrailingSlash(in), out) << in.toStdString();
}

TEST(PathText, ParentFolderAndLastComponent)
{
    const QList<std::tuple<QString, QString, QString>> cases = {
        {"a/b/c", "a/b", "c"}, {"/a", "/", "a"}, {"a", ".", "a"}, {"/", "/", "/"},
        {"/a/b//", "/a", "b"}, {"", ".", ""}, {"/x/LUT name.cube", "/x", "LUT name.cube"}};
    for (const auto& [path, parent, last] : cases) {
        EXPECT_EQ(parentFolder(path), parent) << path.toStdString();
        EXPECT_EQ(lastComponent(path), last) << path.toStdString();
    }
}

TEST(PathText, PathAloneIsAbsoluteCleanedAndKeepsLetters)
{
    // What a disk that does not answer is known by: made absolute against the working folder,
    // never resolved on the disk, and two spellings of one place give one text.
    const QString here = QDir::currentPath();
    const QList<QPair<QString, QString>> cases = {
        {"/media/SSD/", "/media/SSD"},       {"/media//SSD/./a/../b", "/media/SSD/b"},
        {"/media/ssd", "/media/ssd"},        {"/", "/"},
        {"SSD/day", here + "/SSD/day"},      {"./SSD/../Other", here + "/Other"},
        {"/no/such/folder/..", "/no/such"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(pathAlone(in), out) << in.toStdString();
}
