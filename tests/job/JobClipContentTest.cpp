// What the clip pass of a job tells about a clip's content and its proxy: a clip damaged at known
// frames, a clip that ends early, a copy that fails verification while its proxy is read from it,
// and a machine without a monospace font.

#include "JobFixture.h"

#include "foundation/CacheProbe.h"
#include "verify/VerifySession.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;

namespace {

bool haveTools()
{
    return tarvotest::hasTool("ffmpeg") && tarvotest::hasTool("ffprobe");
}

const ClipEntry* entryNamed(const TarvoReport& report, const QString& name)
{
    for (const ClipEntry& entry : report.clips) {
        if (entry.clip.name == name)
            return &entry;
    }
    return nullptr;
}

// Overwrites bytes inside the video packets of the given frames (presentation order) with noise,
// past each packet's first bytes so that the packet still parses as one. Returns false when the
// clip's packets cannot be read.
bool damageFrames(const QString& file, const QList<int>& frames, int bytesPerFrame)
{
    const auto probe = tarvotest::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pts,pos,size", "-of", "json", file});
    const QJsonArray packets = QJsonDocument::fromJson(probe.out).object()["packets"].toArray();
    struct Packet {
        qint64 pts, pos, size;
    };
    std::vector<Packet> list;
    for (const QJsonValue& v : packets) {
        const QJsonObject o = v.toObject();
        list.push_back({o["pts"].toInteger(), o["pos"].toString().toLongLong(), o["size"].toString().toLongLong()});
    }
    std::sort(list.begin(), list.end(), [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    uint64_t seed = 17;
    for (const int frame : frames) {
        if (frame >= int(list.size()) || list[size_t(frame)].size < 256)
            return false;
        const Packet& p = list[size_t(frame)];
        const qint64 skip = std::min<qint64>(64, p.size / 4);
        const qint64 n = std::min<qint64>(bytesPerFrame, p.size - skip - 16);
        f.seek(p.pos + skip);
        f.write(tarvotest::randomBytes(n, seed++));
    }
    return true;
}

// The luma of a JPEG or of one frame of a clip, 180 lines high.
QByteArray gray180(const QStringList& input)
{
    QStringList args{"-v", "error"};
    args += input;
    args << "-frames:v" << "1" << "-vf" << "scale=-2:180" << "-f" << "rawvideo" << "-pix_fmt" << "gray" << "-";
    return tarvotest::run("ffmpeg", args).out;
}

double meanDiff(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return -1;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    return sum / double(a.size());
}

struct ContentCard : JobSetup {
    JobConfig clipConfig() const
    {
        JobConfig c = config();
        c.proxy.enabled = true;
        c.proxy.skipLighterSources = false;
        return c;
    }
};

// An environment variable set for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace

// A real H.264 clip (B-frames, several decoding threads) with 2000 bytes of noise in the packets of
// frames 60 and 110, through a whole job with the default proxy settings: the defect is flagged
// every time, on the damaged frame (not where the encoder's count had got to), and its snapshot
// shows the damage. KESTRIX_DAMAGE_RUNS repeats the job that many times.
TEST(JobClipContent, DamagedFramesAreFlaggedOnTheFrameEveryTime)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    const int runs = std::max(1, qEnvironmentVariableIntValue("KESTRIX_DAMAGE_RUNS"));
    ContentCard s;
    QDir(s.card).removeRecursively();
    const QString clean = s.tmp.file("clean/A001C001.mov");
    QDir().mkpath(QFileInfo(clean).absolutePath());
    ASSERT_EQ(tarvotest::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264",
                                        "-preset", "veryfast", "-c:a", "aac", "-timecode", "10:00:00:00", clean})
                  .exitCode,
              0);
    const QString file = s.card + "/CLIPS/A001C001.mov";
    QDir().mkpath(s.card + "/CLIPS");
    ASSERT_TRUE(QFile::copy(clean, file));
    ASSERT_TRUE(damageFrames(file, {60, 110}, 2000));

    int flagged = 0;
    int worstError = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(QString("run %1").arg(run + 1).toStdString());
        for (const QString& root : s.roots) {
            QDir(root).removeRecursively();
            QDir().mkpath(root);
        }
        QDir(s.history).removeRecursively();
        auto job = s.job(s.clipConfig());
        QStringList logged;
        ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
        job->runPost([&](const QString& line) { logged.append(line); });
        const TarvoReport report = *job->report();
        const ClipEntry* entry = entryNamed(report, "A001C001");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->proxyStatus, ProxyStatus::done) << entry->proxyNote.value_or("").toStdString();
        ASSERT_TRUE(entry->content);
        if (!entry->content->isWarn())
            continue;
        ++flagged;
        EXPECT_EQ(entry->content->kind, "decode") << entry->content->message.value_or("").toStdString();
        ASSERT_TRUE(entry->content->frame);
        const int error = int(std::abs(*entry->content->frame - 60));
        worstError = std::max(worstError, error);
        EXPECT_LE(error, 2) << "placed at frame " << *entry->content->frame;
        EXPECT_TRUE(entry->content->timecode && entry->content->timecode->startsWith("10:00:02:"))
            << entry->content->timecode.value_or("").toStdString();
        EXPECT_TRUE(logged.join("\n").contains("content A001C001: corrupted data at 10:00:02:"))
            << logged.join("\n").toStdString();
        // The snapshot is the damaged frame: it differs from the same frame of the clean clip.
        ASSERT_TRUE(entry->content->jpeg);
        const QString jpeg = s.tmp.file(QString("snapshot-%1.jpg").arg(run));
        tarvotest::writeFile(jpeg, *entry->content->jpeg);
        if (const QByteArray keep = qgetenv("KESTRIX_KEEP_SNAPSHOT"); !keep.isEmpty() && run == 0) {
            QFile::remove(QString::fromUtf8(keep));
            QFile::copy(jpeg, QString::fromUtf8(keep));
        }
        const double at = (double(*entry->content->frame) - 0.5) / 25.0;
        const QByteArray shown = gray180({"-i", jpeg});
        const QByteArray intact = gray180({"-ss", QString::number(at, 'f', 6), "-i", clean});
        EXPECT_GT(meanDiff(shown, intact), 3.0) << "the snapshot shows an undamaged frame";
    }
    EXPECT_EQ(flagged, runs);
    RecordProperty("flagged", flagged);
    RecordProperty("runs", runs);
    RecordProperty("worst_frame_error", worstError);
    std::printf("damaged clip flagged in %d of %d runs, worst position error %d frames\n", flagged, runs, worstError);
}

// A clip whose file ends early (its index announces 2 s): the proxy comes out short and fails,
// and the content verdict with its snapshot is still recorded; the note says what happened.
TEST(JobClipContent, AClipThatEndsEarlyKeepsItsDefect)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ContentCard s;
    QDir(s.card).removeRecursively();
    const QString file = s.card + "/CLIPS/A001C001.mov";
    ASSERT_TRUE(tarvotest::makeClip(file, {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-timecode", "10:00:00:00",
                                           "-movflags", "+faststart"},
                                    2.0));
    const QByteArray whole = tarvotest::readFile(file);
    tarvotest::writeFile(file, whole.left(whole.size() * 6 / 10));
    auto job = s.job(s.clipConfig());
    job->deferVerifyOverride = false;
    QStringList logged;
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    job->runPost([&](const QString& line) { logged.append(line); });
    const ClipEntry* entry = entryNamed(*job->report(), "A001C001");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->proxyStatus, ProxyStatus::failed);
    ASSERT_TRUE(entry->proxyNote);
    EXPECT_TRUE(entry->proxyNote->startsWith("the proxy is ")) << entry->proxyNote->toStdString();
    EXPECT_TRUE(entry->proxyNote->endsWith(" s long, the clip 2.00 s \u2014 proxy not created"))
        << entry->proxyNote->toStdString();
    EXPECT_FALSE(entry->proxyNote->contains("exit 0"));
    ASSERT_TRUE(entry->content) << "the content verdict was dropped with the proxy";
    EXPECT_TRUE(entry->content->isWarn());
    EXPECT_TRUE(entry->content->kind == "end" || entry->content->kind == "decode")
        << entry->content->kind.value_or("").toStdString();
    EXPECT_TRUE(entry->content->jpeg) << "no snapshot";
    EXPECT_TRUE(logged.join("\n").contains("content A001C001: ")) << logged.join("\n").toStdString();
    for (const QString& folder : s.cardPaths())
        EXPECT_TRUE(partFilesUnder(folder).isEmpty());
}

// Without any monospace font the proxies are still made, without the burn-in; the job's log says
// so once and each proxy's note says so.
TEST(JobClipContent, NoMonospaceFontRendersWithoutTheBurnIn)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    if (!tarvotest::hasTool("fc-match"))
        GTEST_SKIP() << "fc-match is not installed";
    ContentCard s;
    QDir(s.card).removeRecursively();
    const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-timecode", "10:00:00:00"};
    ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov", mpeg4, 1.0));
    ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C002.mov", mpeg4, 1.0));
    // fontconfig without a single font folder: fc-match names no font.
    tarvotest::writeFile(s.tmp.file("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    ScopedEnv fonts("FONTCONFIG_FILE", s.tmp.file("fonts.conf").toUtf8());
    JobConfig c = s.clipConfig();
    ASSERT_TRUE(c.proxy.burnFilename && c.proxy.burnTimecode);
    c.proxy.height = 180;
    auto job = s.job(c);
    QStringList logged;
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    job->runPost([&](const QString& line) { logged.append(line); });
    for (const QString& name : {QString("A001C001"), QString("A001C002")}) {
        const ClipEntry* entry = entryNamed(*job->report(), name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->proxyStatus, ProxyStatus::done) << entry->proxyNote.value_or("").toStdString();
        EXPECT_TRUE(entry->proxyNote && entry->proxyNote->contains("proxy rendered without burn-in"))
            << entry->proxyNote.value_or("").toStdString();
    }
    EXPECT_EQ(logged.filter("burn-in: no monospace font").size(), 1) << logged.join("\n").toStdString();
    EXPECT_EQ(job->status().proxiesDone, 2);
}

// The primary's copy is damaged after the copy: the render reads it through the verification,
// which finds the damage. The proxy is made again from the other destination's copy and says so;
// the primary's copy fails its verification.
TEST(JobClipContent, AProxyReadFromADamagedCopyIsMadeAgainFromAnother)
{
    if (!haveTools())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ContentCard s;
    QDir(s.card).removeRecursively();
    ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov",
                                    {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-timecode", "10:00:00:00"}, 2.0));
    JobConfig c = s.clipConfig();
    c.proxy.height = 180;
    c.proxy.burnFilename = c.proxy.burnTimecode = false;
    auto job = s.job(c);
    job->deferVerifyOverride = true;
    std::shared_ptr<VerifySession> session;
    QString damaged;
    job->onVerifySession = [&, own = job->onVerifySession](const std::shared_ptr<VerifySession>& made) {
        own(made);
        session = made;
        // The copy on the primary goes bad before the proxy pass reads it.
        damaged = made->cardPaths()[made->primary()] + "/CLIPS/A001C001.mov";
        QFile f(damaged);
        if (f.open(QIODevice::ReadWrite)) {
            f.seek(f.size() / 2);
            f.write(tarvotest::randomBytes(3000, 5));
            f.flush();
            ::fsync(f.handle());
            f.close();
        }
        CacheProbe::evict(damaged);
    };
    QStringList logged;
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    job->runPost([&](const QString& line) { logged.append(line); });
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->tapsServed(), 1) << "the render did not read the primary through the verification";

    const TarvoReport report = *job->report();
    const ClipEntry* entry = entryNamed(report, "A001C001");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->proxyStatus, ProxyStatus::done);
    ASSERT_TRUE(entry->proxyNote) << "a proxy read from a damaged copy carries no note";
    EXPECT_TRUE(entry->proxyNote->contains("failed verification")) << entry->proxyNote->toStdString();
    ASSERT_TRUE(entry->content);
    EXPECT_EQ(entry->content->state, ClipContent::ok) << entry->content->message.value_or("").toStdString();
    EXPECT_TRUE(logged.join("\n").contains("rendering again from")) << logged.join("\n").toStdString();
    // The proxy on the other destination came from its good copy and was copied to the primary.
    const int other = 1 - session->primary();
    for (const QString& folder : s.cardPaths())
        EXPECT_TRUE(QFileInfo(folder + "/_PROXY/CLIPS/A001C001.mov").isFile()) << folder.toStdString();
    EXPECT_EQ(tarvotest::readFile(s.cardPaths()[other] + "/_PROXY/CLIPS/A001C001.mov"),
              tarvotest::readFile(s.cardPaths()[session->primary()] + "/_PROXY/CLIPS/A001C001.mov"));
    EXPECT_FALSE(job->status().safeToFormat);
}
