// The proxy render reading the primary destination through the verification's range server: the
// proxies come out whole and the primary ends verified by the render's reads (and the fill-in).

#include "SessionFixture.h"

#include "foundation/CacheProbe.h"
#include "media/ClipDetector.h"
#include "media/ContentCheck.h"
#include "verify/BlockVerifier.h"
#include "verify/ProxyFromPrimary.h"
#include "verify/VerifyInProxy.h"
#include "platform/PathText.h"
#include "support/HeldFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

using namespace tarvo;
using namespace sessiontest;
using tarvotest::TempDir;

// Two generated clips are copied to two destinations and rendered from destination 0, then the
// session is finished. The render's reads and the fill-in are checked apart: first the verifier of
// each clip, then the totals once finish() has dealt with whatever ffmpeg did not read.
TEST(ProxyFromPrimaryTest, RenderReadsThePrimaryThroughTheServerAndVerifiesIt)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    SKIP_WITHOUT_TOOL("ffprobe");
    TempDir tmp;
    const QString work = tmp.file("gen");
    QDir().mkpath(work);
    // The same encode goes into two containers, so the reads through the server follow two
    // different file layouts.
    for (const QString& name : {QString("A001C001.mov"), QString("A001C002.mp4")}) {
        // Two seconds at 25 frames a second, 50 frames in all, is the length that each proxy is
        // measured against below.
        const auto r = tarvotest::run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                 "testsrc2=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg4", "-q:v",
                                                 "2", "-timecode", "10:00:00:00", work + "/" + name});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    QMap<QString, QByteArray> files;
    files["CLIPS/A001C001.mov"] = tarvotest::readFile(work + "/A001C001.mov");
    files["CLIPS/A001C002.mp4"] = tarvotest::readFile(work + "/A001C002.mp4");
    // More than two blocks means at least three, so the check of a clip crosses block borders and
    // is not settled by one short block.
    ASSERT_GT(files["CLIPS/A001C001.mov"].size(), 2 * kBlock);
    const Copied c = deferredCopy(tmp, 2, files);

    auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt, std::nullopt}, 0);
    ASSERT_EQ(session->primary(), 0);
    session->startBackground();
    ExternalTools tools;
    tools.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    tools.ffprobe = QStringLiteral("/usr/bin/ffprobe");
    ProxySettings settings;
    settings.burnFilename = settings.burnTimecode = false;
    ProxyRenderer renderer(settings, tools);
    const QString primary = c.cardPaths[0];

    // The clips are found by scanning the card, but probed and rendered from the copies under the
    // primary.
    for (const Clip& clip : ClipDetector::detect(Scanner::scan(c.card).files)) {
        const ClipInfo info = renderer.probe(clip, primary);
        const QString output = primary + "/_PROXY/" + clip.name + ".mov";
        ContentCheck check;
        // The output folder goes in as a held folder and the file as a bare name; the full path is
        // kept for ffprobe, which opens the result by itself.
        ProxyFromPrimary::render(session.get(), renderer, clip, primary, info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(output)), tarvo::lastComponent(output), tarvotest::hereDisk(), {},
                                 [] { return false; }, &check);
        const auto probe = tarvotest::run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                      "default=nw=1:nk=1", output});
        // A tenth of a second is allowed either way: 1.95 passes, while a proxy cut short at 1.8
        // fails.
        EXPECT_NEAR(probe.out.trimmed().toDouble(), 2.0, 0.1) << clip.path.toStdString();
        EXPECT_EQ(check.verdict(info).state, "ok");
        // Asked for destination 0 and this clip's file. It has to be an ASSERT, since the next
        // check dereferences the pointer.
        const auto verifier = session->existingVerifier(0, c.fileIndex(clip.path));
        ASSERT_NE(verifier, nullptr) << "no tap served " << clip.path.toStdString();
        // No full count is asked for yet: ffmpeg may skip parts of a file, and finish() makes up
        // for those.
        EXPECT_GT(verifier->verifiedBytes(), 0) << "the render's reads verified blocks";
    }
    // One tap for each of the two clips. A render that read the file by its path would leave the
    // count short.
    EXPECT_EQ(session->tapsServed(), 2);

    const auto done = session->finish(nullptr, {});
    ASSERT_TRUE(done.verified);
    // Results are indexed by destination, then by file, so this also covers the second
    // destination, which no render was pointed at.
    for (const auto& row : done.results)
        for (const auto& r : row) EXPECT_EQ(r.state, FileState::verified);
    // The sum must match exactly: a block counted once for the render and again for the fill-in
    // would make it too large.
    EXPECT_EQ(session->verifiedBytes(), session->toVerify());
    session->close();
}

// A copy on the primary that differs from the card where ffmpeg reads it: the render says so, so
// that its proxy is not taken for one of the card's clip.
TEST(ProxyFromPrimaryTest, RenderFromADamagedCopySaysSo)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    SKIP_WITHOUT_TOOL("ffprobe");
    TempDir tmp;
    const QString work = tmp.file("gen");
    QDir().mkpath(work);
    for (const QString& name : {QString("A001C001.mov"), QString("A001C002.mov")}) {
        const auto r = tarvotest::run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                 "testsrc2=size=320x180:rate=25", "-t", "2", "-c:v", "mpeg4", "-q:v",
                                                 "2", work + "/" + name});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    QMap<QString, QByteArray> files;
    files["CLIPS/A001C001.mov"] = tarvotest::readFile(work + "/A001C001.mov");
    files["CLIPS/A001C002.mov"] = tarvotest::readFile(work + "/A001C002.mov");
    const Copied c = deferredCopy(tmp, 2, files);
    // The first clip's copy on the primary goes bad after the copy.
    QByteArray bad = files["CLIPS/A001C001.mov"];
    // As many bytes go in as come out, from the middle of the file on, so the copy differs in
    // content and not in length.
    bad.replace(bad.size() / 2, 3000, tarvotest::randomBytes(3000, 4));
    {
        // On the disk, not only in memory: the verification reads past the page cache.
        QFile f(c.destFile(0, "CLIPS/A001C001.mov"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bad);
        f.flush();
        ::fsync(f.handle());
    }
    // Comes after the fsync and after the file is closed: Linux drops only clean pages from its
    // cache, so pages not yet written would stay behind.
    CacheProbe::evict(c.destFile(0, "CLIPS/A001C001.mov"));

    auto session = sessionFor(c, QList<std::optional<QString>>{std::nullopt, std::nullopt}, 0);
    ASSERT_EQ(session->primary(), 0);
    session->startBackground();
    ExternalTools tools;
    tools.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    tools.ffprobe = QStringLiteral("/usr/bin/ffprobe");
    ProxySettings settings;
    settings.burnFilename = settings.burnTimecode = false;
    ProxyRenderer renderer(settings, tools);
    const QString primary = c.cardPaths[0];
    for (const Clip& clip : ClipDetector::detect(Scanner::scan(c.card).files)) {
        const ClipInfo info = renderer.probe(clip, primary);
        ContentCheck check;
        // Declared inside the loop so that the flag raised for the first clip cannot carry over to
        // the second.
        bool damaged = false;
        // Damage is to be reported through the flag, not by a throw. Catching here also lets the
        // loop go on to the intact clip.
        try {
            ProxyFromPrimary::render(session.get(), renderer, clip, primary, info, std::nullopt,
                                     tarvotest::heldFolder(tarvo::parentFolder(primary + "/_PROXY/" + clip.name + ".mov")), tarvo::lastComponent(primary + "/_PROXY/" + clip.name + ".mov"), tarvotest::hereDisk(), {}, [] { return false; }, &check, {},
                                     &damaged);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        // Checked both ways: true for the clip with replaced bytes, false for its intact
        // neighbour.
        EXPECT_EQ(damaged, clip.name == "A001C001") << clip.path.toStdString();
    }
    EXPECT_EQ(session->tapsServed(), 2);
    const auto done = session->finish(nullptr, {});
    // The session's own verdict must agree with the flag, and the damage must stay with its file:
    // the other clip on the same destination still ends verified.
    EXPECT_EQ(done.results[0][c.fileIndex("CLIPS/A001C001.mov")].state, FileState::failed);
    EXPECT_EQ(done.results[0][c.fileIndex("CLIPS/A001C002.mov")].state, FileState::verified);
    session->close();
}
