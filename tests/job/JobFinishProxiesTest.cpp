// "Finish interrupted backup" after the process died while the proxies were being rendered: the
// proxies the dead run left are taken up under their own names (a finished one is kept, a
// half-written one is rendered again), never beside a second name.

#include "JobFixture.h"

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Every file below the proxy folder of a card folder, relative to it.
QStringList proxyFiles(const QString& cardPath)
{
    QStringList found;
    const QString root = cardPath + "/_PROXY";
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(root.size() + 1);
    found.sort();
    return found;
}

} // namespace

TEST(JobFinishProxies, TakesUpTheProxiesOfTheInterruptedRun)
{
    if (!tarvotest::hasTool("ffmpeg") || !tarvotest::hasTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    JobSetup s;
    QDir(s.card).removeRecursively();
    const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-an"};
    ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov", mpeg4, 1.0));
    ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C002.mov", mpeg4, 1.0));
    JobConfig c = s.config();
    c.proxy.enabled = true;
    c.proxy.height = 120;
    c.proxy.skipLighterSources = false;

    // The first run copies the card and stops where a kill during the proxies leaves it: the
    // read-back still pending, the first clip's proxy finished under its name, the second one's
    // half written, neither in a report.
    {
        auto first = s.job(c);
        first->deferVerifyOverride = true;
        ASSERT_TRUE(first->runCopy()) << first->status().error.value_or("").toStdString();
    }
    ASSERT_EQ(s.historyEntries().size(), 1);
    ASSERT_TRUE(s.historyEntries()[0].unfinished);
    const QString finished = "CLIPS/A001C001.mov";
    for (const QString& cardPath : s.cardPaths()) {
        ASSERT_TRUE(tarvotest::makeClip(cardPath + "/_PROXY/" + finished, mpeg4, 1.0));
        tarvotest::writeFile(cardPath + "/_PROXY/CLIPS/.A001C002.mov.part", "half a proxy");
    }
    const QByteArray kept = tarvotest::readFile(s.cardPaths()[0] + "/_PROXY/" + finished);

    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    finish->run();
    const JobStatus st = finish->status();
    ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();

    for (const QString& cardPath : s.cardPaths()) {
        SCOPED_TRACE(cardPath.toStdString());
        EXPECT_EQ(proxyFiles(cardPath).join(", ").toStdString(), "CLIPS/A001C001.mov, CLIPS/A001C002.mov");
    }
    EXPECT_EQ(tarvotest::readFile(s.cardPaths()[0] + "/_PROXY/" + finished), kept);
    const TarvoReport report = *finish->report();
    QStringList paths;
    for (const ClipEntry& e : report.clips) {
        EXPECT_EQ(e.proxyStatus, ProxyStatus::done) << e.clip.name.toStdString();
        paths << e.proxyPath.value_or("none");
    }
    paths.sort();
    EXPECT_EQ(paths.join(", ").toStdString(), "_PROXY/CLIPS/A001C001.mov, _PROXY/CLIPS/A001C002.mov");
}
