// The clip pass reads a clip's copies as the read-back does: a symbolic link, or a hard link to
// another file, put in place of the primary destination's copy after the copy wrote it is never
// read by the analysis, the thumbnails or the proxy render; the clip is read from the other
// destination's copy instead.

#include "JobFixture.h"

#include "support/CopyTampering.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

const QString clipPath = "CLIPS/A001C001.mov";

// Puts a link to `outside` in place of the first destination's copy of the clip, after the copy
// and before its verification begins.
class LinkInPlace : public CopyFaults {
public:
    LinkInPlace(QString copy, QString outside, bool hard)
        : copy_(std::move(copy)), outside_(std::move(outside)), hard_(hard)
    {
    }
    void beforePendingReports() override
    {
        if (hard_)
            tarvotest::hardLinkInPlace(copy_, outside_);
        else
            tarvotest::linkInPlace(copy_, outside_);
    }

private:
    QString copy_, outside_;
    bool hard_;
};

double durationOf(const QString& path)
{
    const auto probe = tarvotest::run(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return probe.out.trimmed().toDouble();
}

// How many times the file was opened since the watch began (inotify sees every process's opens).
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int events()
    {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return n;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                ++n;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace

TEST(JobClipCopies, ALinkPutInPlaceOfThePrimarysCopyIsNeverRead)
{
    if (!tarvotest::hasTool("ffmpeg") || !tarvotest::hasTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a hard link to another file" : "a symbolic link to a file outside");
        JobSetup s;
        QDir(s.card).removeRecursively();
        const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac"};
        ASSERT_TRUE(tarvotest::makeClip(s.card + "/" + clipPath, mpeg4, 2.0));
        // Another clip, smaller and shorter: whatever is made from it shows.
        const QString outside = s.tmp.file("outside/A001C001.mov");
        ASSERT_TRUE(tarvotest::makeClip(outside, QStringList{"-s", "160x90"} + mpeg4, 1.0));

        JobConfig c = s.config();
        c.proxy.enabled = true;
        c.proxy.height = 180;
        c.proxy.skipLighterSources = false;
        c.verifyPrimary = QStringLiteral("first");
        auto job = s.job(c);
        job->deferVerifyOverride = true;
        job->engine().setFaults(std::make_shared<LinkInPlace>(s.cardPaths()[0] + "/" + clipPath, outside, hard));
        OpenWatch watch(outside);
        ASSERT_TRUE(watch.valid());
        QStringList logged;
        job->run([&](const QString& line) { logged.append(line); });

        if (!hard)
            EXPECT_EQ(watch.events(), 0) << "the file the link leads to was read";
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        // The verification refuses the linked copy: that disk fails, by name.
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_TRUE(job->report());
        const TarvoReport report = *job->report();
        ASSERT_EQ(report.clips.size(), 1);
        const ClipEntry& entry = report.clips[0];
        ASSERT_TRUE(entry.info) << entry.probeError.value_or("").toStdString();
        EXPECT_EQ(entry.info->width, std::optional<int64_t>(320));
        EXPECT_EQ(entry.thumbnails.size(), 3);
        EXPECT_EQ(entry.proxyStatus, ProxyStatus::done) << entry.proxyNote.value_or("").toStdString();
        ASSERT_TRUE(entry.proxyPath);
        EXPECT_NEAR(durationOf(s.cardPaths()[1] + "/" + *entry.proxyPath), 2.0, 0.1);
        for (const auto& f : report.files)
            if (f.path == clipPath)
                EXPECT_EQ(f.destinations, QStringList({"failed", "verified"}));
        EXPECT_TRUE(logged.join("\n").contains("probe A001C001: ")) << logged.join("\n").toStdString();
    }
}
