// Folders of a backup are made below a destination root (or card or day folder) that is still
// there, never in place of one that went away with its disk.

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

QString failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IOError& e) {
        return e.description();
    }
    return {};
}

} // namespace

TEST(MkdirsBelow, MakesOnlyBelowABaseThatIsThere)
{
    TempDir tmp;
    const QString base = tmp.file("media/DEST");
    QDir().mkpath(base);

    IO::mkdirsBelow(base, base + "/2024-05-01/A001/_REPORT");
    EXPECT_TRUE(QFileInfo(base + "/2024-05-01/A001/_REPORT").isDir());
    IO::mkdirsBelow(base + "/", base + "/2024-05-01/A001/_REPORT/");   // all there: nothing to do
    IO::mkdirsBelow(base, base);

    struct Case {
        const char* name;
        QString base;
        QString path;
        QString error;   // a part of the error text
    };
    tarvotest::writeFile(tmp.file("file"), "x");
    const QString gone = tmp.file("media/GONE");
    const Case cases[] = {
        {"base gone", gone, gone + "/2024-05-01", gone + " is no longer there"},
        {"base gone, the path is the base", gone, gone, gone + " is no longer there"},
        {"a file as base", tmp.file("file"), tmp.file("file/x"), "Not a directory"},
        {"path outside the base", base, tmp.file("media/OTHER/x"), "Invalid argument"},
        {"path beside the base", base, base + "X/y", "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString error = failure([&] { IO::mkdirsBelow(c.base, c.path); });
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("media/OTHER")));
    EXPECT_FALSE(QFileInfo::exists(base + "X"));
}

// A card folder is made below a root that is there; a root that is gone is not made again.
TEST(MkdirsBelow, ACardFolderIsNotMadeOnAGoneRoot)
{
    TempDir tmp;
    const QString a = tmp.file("media/A"), gone = tmp.file("media/B");
    QDir().mkpath(a);
    EXPECT_FALSE(failure([&] { CardFolder::open(gone, gone + "/2024-05-01/CARD01", true); }).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(gone));
    CardFolder::open(a, a + "/2024-05-01/CARD02", true);
    EXPECT_TRUE(QFileInfo(a + "/2024-05-01/CARD02").isDir());
}
