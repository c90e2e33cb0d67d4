// The tests run in a home of their own: what they write to the user's folders (lock files,
// settings, the card history) lands in a temporary folder and never in the real home, and the
// programs they start go by the same home.

#include "foundation/AppSupport.h"
#include "foundation/LocalReports.h"
#include "support/TestHome.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

using namespace tarvo;

namespace {

QString realHome()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? QDir(QFile::decodeName(pw->pw_dir)).canonicalPath() : QString();
}

bool below(const QString& path, const QString& folder)
{
    const QString p = QDir::cleanPath(path);
    const QString f = QDir::cleanPath(folder);
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

} // namespace

TEST(TestHome, EveryTestRunsInATemporaryHomeOfItsOwn)
{
    const QString home = qEnvironmentVariable("HOME");
    ASSERT_FALSE(home.isEmpty());
    EXPECT_EQ(home, tarvotest::ownHome());
    EXPECT_TRUE(QFileInfo(home).isDir()) << home.toStdString();
    EXPECT_TRUE(below(home, QDir::tempPath())) << home.toStdString() << " is not a temporary folder";
    EXPECT_NE(QDir(home).canonicalPath().toStdString(), realHome().toStdString()) << "the tests run in the real home";
    EXPECT_EQ(QDir::homePath(), home);

    // Every folder the product writes to by default lies in that home.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        EXPECT_TRUE(below(qEnvironmentVariable(name), home)) << name;
    for (const QString& folder : {AppSupport::folder(), AppSupport::lockFolder(), LocalReports::defaultRoot(),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)})
        EXPECT_TRUE(below(folder, home)) << folder.toStdString();

    // A program a test starts is in the same home.
    const tarvotest::RunResult child =
        tarvotest::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s \"$HOME\"")});
    ASSERT_EQ(child.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(child.out), home);
}
