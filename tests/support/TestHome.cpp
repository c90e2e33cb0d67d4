#include "support/TestHome.h"

#include "foundation/AppSupport.h"
#include "foundation/LocalReports.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tarvotest {

namespace {

// Set for the programs the tests start, which find their home made.
constexpr const char* inheritedMark = "KESTRIX_TEST_HOME";

QString& madeHome()
{
    static QString home;
    return home;
}

pid_t& maker()
{
    static pid_t pid = 0;
    return pid;
}

void removeHome()
{
    // A forked child that exits must not take the home from under its parent.
    if (maker() == 0 || ::getpid() != maker() || madeHome().isEmpty()) return;
    QDir(madeHome()).removeRecursively();
}

} // namespace

void useOwnHome()
{
    if (!madeHome().isEmpty()) return;
    // A test program started by a test (to hold a lock, to crash on purpose) shares its parent's
    // home, or the one that test gave it: the parent made it and removes it.
    if (!qEnvironmentVariableIsEmpty(inheritedMark)) {
        madeHome() = qEnvironmentVariable("HOME");
        return;
    }
    const QByteArray realHome = qgetenv("HOME");
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kestrix-test-home-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        std::perror("kestrix tests: cannot make a home of their own");
        std::abort();
    }
    const QString home = QFile::decodeName(pattern);
    madeHome() = home;
    maker() = ::getpid();
    std::atexit(removeHome);

    // An X server started with the real home's authority file still lets the tests in.
    if (qEnvironmentVariableIsEmpty("XAUTHORITY") && !realHome.isEmpty()) {
        const QByteArray authority = realHome + "/.Xauthority";
        if (QFileInfo::exists(QFile::decodeName(authority))) qputenv("XAUTHORITY", authority);
    }
    qputenv("HOME", QFile::encodeName(home));
    qputenv(inheritedMark, QFile::encodeName(home));
    const struct {
        const char* name;
        const char* below;
    } folders[] = {{"XDG_CONFIG_HOME", "/.config"},
                   {"XDG_DATA_HOME", "/.local/share"},
                   {"XDG_CACHE_HOME", "/.cache"},
                   {"XDG_STATE_HOME", "/.local/state"}};
    for (const auto& f : folders) {
        const QString path = home + QString::fromLatin1(f.below);
        QDir().mkpath(path);
        qputenv(f.name, QFile::encodeName(path));
    }
    // Folders set outside would lead the product's settings and reports out of this home.
    for (const QString& name : tarvo::AppSupport::settingsDirVariables + tarvo::LocalReports::reportsDirVariables)
        qunsetenv(name.toLatin1().constData());
}

QString ownHome() { return madeHome(); }

} // namespace tarvotest
