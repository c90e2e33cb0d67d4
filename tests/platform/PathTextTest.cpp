#include "platform/PathText.h"

#include <QList>
#include <QPair>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(PathText, TrimmingTrailingSlash)
{
    const QList<QPair<QString, QString>> cases = {
        {"/", "/"}, {"", ""}, {"//", "/"}, {"/a//", "/a"}, {"a/", "a"}, {"/a/b", "/a/b"}, {"///", "/"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(trimmingTrailingSlash(in), out) << in.toStdString();
}
