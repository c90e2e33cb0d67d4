// The engine starts its children through ToolProcess and the application's tests through
// tarvotest::run (mount, xmllint, xvfb-run, dbus-daemon, …), never through QProcess. QProcess
// starts a child in the parent's own memory (vfork semantics) from a library the thread sanitizer
// does not see into; the child passes through the sanitizer's hooks there and leaves the calling
// thread marked as inside that library. From then on the sanitizer no longer sees that thread's
// locks, nor delivers a signal to it: every later hand-over between threads is reported as a race
// and a raised SIGTERM never arrives. Everything after the first such child in the same process
// is then judged wrongly.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// "file:line: text" for every line of the folder's sources that uses QProcess itself (its
// environment class is harmless); comments are skipped.
QStringList qprocessUses(const QString& folder)
{
    static const QRegularExpression use(QStringLiteral("\\bQProcess\\b(?!Environment)"));
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            found << path + QStringLiteral(": unreadable");
            continue;
        }
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString code = lines[i].section(QStringLiteral("//"), 0, 0);
            if (use.match(code).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(path.mid(folder.size() + 1)).arg(i + 1).arg(lines[i].trimmed());
        }
    }
    found.sort();
    return found;
}

} // namespace

TEST(ChildProcesses, TheApplicationsTestsStartNoChildThroughQProcess)
{
    const QString folder = QStringLiteral(KESTRIX_SOURCE_DIR "/tests/app");
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/main.cpp"))) << folder.toStdString();
    const QStringList uses = qprocessUses(folder);
    EXPECT_TRUE(uses.isEmpty()) << "start children with tarvotest::run instead:\n"
                                << uses.join(QLatin1Char('\n')).toStdString();
}

TEST(ChildProcesses, TheEngineStartsNoChildThroughQProcess)
{
    const QString folder = QStringLiteral(KESTRIX_SOURCE_DIR "/TarvoKit");
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/LAYERS.md"))) << folder.toStdString();
    const QStringList uses = qprocessUses(folder);
    EXPECT_TRUE(uses.isEmpty()) << "start children with ToolProcess (media/ToolProcess.h) instead:\n"
                                << uses.join(QLatin1Char('\n')).toStdString();
}

// QDesktopServices::openUrl forks this process to start the desktop's opener: the child holds a
// copy of every file of ours and waits in its exec on a disk that holds the close of one, and the
// GUI thread waits for it. Files and folders are handed to the desktop by an opener started from
// a launcher (desktop/DesktopServices.h, DesktopFileManager::openWithDesktop).
TEST(ChildProcesses, NothingIsOpenedThroughQtsDesktopServices)
{
    static const QRegularExpression use(QStringLiteral("\\bQDesktopServices\\b"));
    QStringList found;
    for (const char* folder : {KESTRIX_SOURCE_DIR "/TarvoApp", KESTRIX_SOURCE_DIR "/TarvoKit"}) {
        QDirIterator it(QString::fromUtf8(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (use.match(lines[i].section(QStringLiteral("//"), 0, 0)).hasMatch())
                    found << QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(lines[i].trimmed());
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
