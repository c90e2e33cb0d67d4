// Proxies, thumbnails and defect snapshots made by the real ffmpeg, checked with ffprobe and frame
// grabs; stand-ins for ffmpeg that stall, die by a signal or leave a short file.

#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"
#include "platform/PathText.h"

#include "media/ContentCheck.h"
#include "media/FFmpegWatch.h"
#include "media/ProxyRenderer.h"

#include "foundation/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

using namespace tarvo;
using namespace mediatest;
using tarvotest::TempDir;

namespace {

ExternalTools realTools()
{
    // The renderer gets absolute paths, while the probes and frame grabs of these tests call the
    // tools by bare name.
    ExternalTools tools;
    tools.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    tools.ffprobe = QStringLiteral("/usr/bin/ffprobe");
    return tools;
}

Clip clipAt(const QString& path)
{
    // The path is kept as given, relative to the card in most tests, and is also the single
    // segment. The size of 1 is nominal and not read from the file.
    return Clip{QFileInfo(path).completeBaseName(), path, ClipFormat::video, {path}, 1, false};
}

QJsonObject probeJson(const QString& file)
{
    // If ffprobe fails, the result is an empty object; lookups in it give 0 or empty texts, so the
    // expectations fail without a crash.
    const auto r = tarvotest::run("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", file});
    return QJsonDocument::fromJson(r.out).object();
}

QJsonObject videoStream(const QJsonObject& probe)
{
    for (const auto& s : probe["streams"].toArray())
        if (s.toObject()["codec_type"] == "video") return s.toObject();
    return {};
}

// The luma plane of the frame at `seconds`, as raw bytes (width × height).
QByteArray grayFrame(const QString& file, double seconds)
{
    // With -ss before -i ffmpeg seeks in the input instead of decoding everything up to that time.
    // A failed grab returns no bytes, so callers check the size before they index into the result.
    const auto r = tarvotest::run("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1",
                                             "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    return r.out;
}

// The mean absolute difference of two gray frames over the rows [from, to).
double meanDiff(const QByteArray& a, const QByteArray& b, int width, int from, int to)
{
    // Both frames must hold at least width × to bytes, and from must be below to, or the division
    // is by zero. The cast to uchar comes first because char may be signed: 0xF0 would count as
    // -16 instead of 240.
    double sum = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < width; ++x)
            sum += std::abs(int(uchar(a[y * width + x])) - int(uchar(b[y * width + x])));
    return sum / (double(to - from) * width);
}

// An inverting LUT: a look nobody could miss in a frame grab.
QString invertLut(const QString& dir)
{
    // A .cube file lists red as the fastest index, hence the innermost loop. The first line, for
    // black, reads "1 1 1", so black turns white; values between the 8 corners are interpolated.
    QByteArray cube = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) cube += QByteArray::number(1 - r) + " " + QByteArray::number(1 - g) + " " + QByteArray::number(1 - b) + "\n";
    const QString path = dir + "/invert.cube";
    tarvotest::writeFile(path, cube);
    return path;
}

// A temporary folder with a "card" inside, plus the clip and its probed data that render() needs.
// Either make() or placeholder() must run first to fill them. tmp has to stay the first member,
// because card is initialised from it.
struct Card {
    TempDir tmp;
    QString card = tmp.file("card");
    ClipInfo info;
    Clip clip;

    // A clip on the card, probed like the analysis pass probes it.
    bool make(const QString& rel, const QStringList& extra = {}, double seconds = 1.0,
              const QString& size = QStringLiteral("320x180"))
    {
        // Moving test picture at 25 frames a second with a 48 kHz tone, starting at 10:00:00:00;
        // two seconds are 50 frames. The extra options follow all inputs, so they apply to the
        // output file, and "-an" there drops the tone.
        QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000", "-t", QString::number(seconds),
                         "-timecode", "10:00:00:00"};
        args += extra;
        QDir().mkpath(QFileInfo(card + "/" + rel).absolutePath());
        args << card + "/" + rel;
        // Failure is returned, not asserted, because an assertion in here would leave this
        // function but not the test that called it.
        if (tarvotest::run("ffmpeg", args).exitCode != 0) return false;
        clip = clipAt(rel);
        // The clip path is relative, so the card folder is passed along as its root.
        ProxyRenderer prober(ProxySettings{}, realTools());
        info = prober.probe(clip, card);
        return true;
    }

    // A stand-in clip file for stand-ins of ffmpeg that never read it.
    void placeholder(double seconds)
    {
        // Duration is the one probed value set here. It lets the renderer turn ffmpeg's progress
        // times into a fraction without any real probe.
        clip = clipAt("A.mov");
        info.duration = seconds;
        tarvotest::writeFile(card + "/A.mov", "x");
    }
};

// Both burn-ins are off so that the picture is changed by nothing but scaling, encoding and
// whatever a test adds.
ProxySettings plain()
{
    ProxySettings s;
    s.enabled = true;
    s.burnFilename = false;
    s.burnTimecode = false;
    return s;
}

// This is a macro because GTEST_SKIP() returns from the function it stands in; inside a helper it
// would end the helper and let the test run on.
#define SKIP_WITHOUT_FFMPEG() \
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"

} // namespace

TEST(ProxyRender, EveryCodecAtTheSetHeightAndRateWithTimecodeAndAudio)
{
    SKIP_WITHOUT_FFMPEG();
    Card c;
    // Noise keeps the encoder at its rate cap, so the bit rate shows.
    ASSERT_TRUE(c.make("CLIPS/A001C001.mov", {"-vf", "noise=alls=40:allf=t", "-c:v", "mpeg4", "-q:v", "2"}, 1.0,
                       "640x360"));
    c.info.reel = QStringLiteral("A001");
    for (const ProxyCodec codec : ProxyCodec::allCases()) {
        ProxySettings s = plain();
        s.codec = codec;
        // From 640×360 a height of 270 gives a width of 270 · 640 / 360 = 480, which is checked
        // below.
        s.height = 270;
        s.bitrateMbps = 2;
        ProxyRenderer renderer(s, realTools());
        const QString out = c.tmp.file("out/" + codec.rawValue() + ".mov");
        // Keeps the highest fraction reported, so the check below needs one report near the end
        // and not a particular last one.
        double last = 0;
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), [&](double p) { last = std::max(last, p); },
                        [] { return false; });
        const QJsonObject probe = probeJson(out);
        const QJsonObject v = videoStream(probe);
        // Whatever is neither H.264 nor HEVC is expected to be ProRes, so a codec added to
        // allCases() is tested here as well and may need its own name.
        const QString expectCodec = codec == ProxyCodec::h264 ? "h264" : codec == ProxyCodec::hevc ? "hevc" : "prores";
        EXPECT_EQ(v["codec_name"].toString(), expectCodec) << codec.rawValue().toStdString();
        EXPECT_EQ(v["height"].toInt(), 270);
        EXPECT_EQ(v["width"].toInt(), 480);
        EXPECT_EQ(v["color_primaries"].toString(), "bt709");
        // The tolerance of 0.1 s is two and a half frames at 25 frames a second.
        EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 1.0, 0.1);
        EXPECT_EQ(v["tags"].toObject()["timecode"].toString(), "10:00:00:00");
        bool audio = false;
        for (const auto& st : probe["streams"].toArray()) audio |= st.toObject()["codec_type"] == "audio";
        EXPECT_TRUE(audio);
        EXPECT_GT(last, 0.9);
        if (!codec.isProRes()) {
            const double rate = v["bit_rate"].toString().toDouble();
            // The set 2 Mbit/s may come out between 1 and 3.5 Mbit/s, a wide band because one
            // second gives rate control little time to settle. ProRes is not held to the setting
            // and just has to name a profile.
            EXPECT_GT(rate, 2e6 * 0.5) << codec.rawValue().toStdString();
            EXPECT_LT(rate, 2e6 * 1.75) << codec.rawValue().toStdString();
        } else {
            EXPECT_EQ(v["profile"].toString().isEmpty(), false);
        }
        // The unfinished file is written as a dot, the name and ".part"; after success it must be
        // gone.
        EXPECT_FALSE(QFile::exists(c.tmp.file("out/." + codec.rawValue() + ".mov.part")));
    }
}

TEST(ProxyRender, LutAndBurnInShowInTheFrames)
{
    SKIP_WITHOUT_FFMPEG();
    if (!tarvotest::hasTool("fc-match")) GTEST_SKIP() << "fc-match is not installed";
    Card c;
    ASSERT_TRUE(c.make("A001C002.mov", {"-c:v", "mpeg4", "-q:v", "2"}));
    // The id is not one from a catalogue: the renderer is handed the file directly and does not
    // have to look it up.
    const LutUse invert{"builtin", QStringLiteral("test-invert"), "Invert", "test", invertLut(c.tmp.path())};
    // Renders with one feature switched at a time and grabs the same moment, the middle of the
    // one-second clip, so that a difference between two grabs comes from that feature.
    auto render = [&](bool burn, bool lut, const QString& name) {
        ProxySettings s = plain();
        s.burnFilename = s.burnTimecode = burn;
        ProxyRenderer renderer(s, realTools());
        const QString out = c.tmp.file(name);
        renderer.render(c.clip, c.card, c.info, lut ? std::optional<LutUse>(invert) : std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {},
                        [] { return false; });
        return grayFrame(out, 0.5);
    };
    const QByteArray bare = render(false, false, "bare.mov");
    const QByteArray burned = render(true, false, "burned.mov");
    const QByteArray graded = render(false, true, "graded.mov");
    // The size checks come first because meanDiff() indexes without bounds; 320 × 180 also shows
    // that the small source was not enlarged.
    ASSERT_EQ(bare.size(), 320 * 180);
    ASSERT_EQ(burned.size(), bare.size());
    ASSERT_EQ(graded.size(), bare.size());
    // The bar covers the bottom 24 lines (font size 12 at 180 lines); above it nothing changed.
    EXPECT_LT(meanDiff(bare, burned, 320, 0, 150), 2.0);
    // Rows 156 to 180 are the 24 lines of the bar. The unchanged region was measured up to row
    // 150, leaving six rows for compression to smear across the edge, and its limit of 2.0 allows
    // for encoding twice.
    EXPECT_GT(meanDiff(bare, burned, 320, 156, 180), 20.0);
    // The LUT inverts the whole picture.
    EXPECT_GT(meanDiff(bare, graded, 320, 0, 150), 40.0);
}

TEST(ProxyRender, DamagedClipIsFlaggedWithItsSnapshot)
{
    SKIP_WITHOUT_FFMPEG();
    Card c;
    // A key frame every 10 frames keeps the damage from spreading through the whole clip, and
    // without sound the overwritten bytes are bound to concern the picture.
    ASSERT_TRUE(c.make("A001C003.mov", {"-c:v", "libx264", "-g", "10", "-an"}, 2.0));
    const QString file = c.card + "/" + c.clip.path;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    // The middle of the file lies in the coded pictures. Overwriting in place keeps the length and
    // all offsets, so the container can still be read.
    f.seek(size / 2);
    f.write(tarvotest::randomBytes(4000, 3));
    f.close();

    ProxyRenderer renderer(plain(), realTools());
    // render() fills this through the pointer while it decodes. It is declared outside the try
    // block so that the verdict can be asked for even if the render throws.
    ContentCheck check;
    const QString out = c.tmp.file("proxy/A001C003.mov");
    try {
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; }, std::nullopt, {}, &check);
    } catch (const std::exception& e) {
        // A decoder that gives up is a failed proxy; the verdict stands either way.
        EXPECT_FALSE(QFile::exists(out)) << e.what();
    }
    const ClipContent verdict = check.verdict(c.info);
    ASSERT_TRUE(verdict.isWarn());
    EXPECT_EQ(verdict.kind, "decode") << verdict.message.value_or("").toStdString();
    EXPECT_EQ(ClipContent::kindText(verdict.kind), "corrupted data");
    ASSERT_TRUE(verdict.frame);
    // The clip lasts two seconds, so the seconds field is 00 or 01; which frame is flagged depends
    // on the decoder and is left open.
    EXPECT_TRUE(verdict.timecode->startsWith("10:00:0"));
    const auto jpeg = renderer.snapshot(c.clip, c.card, c.info, *verdict.frame);
    ASSERT_TRUE(jpeg);
    // FF D8 is the marker that starts every JPEG file.
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
    // The renderer still exists here, so the snapshot's temporary file must have been removed by
    // snapshot() itself and not along with the folder.
    EXPECT_TRUE(QDir(renderer.tempDir()).entryList({"defect-*"}, QDir::Files).isEmpty());

    // The undamaged clip is fine.
    Card good;
    ASSERT_TRUE(good.make("A001C004.mov", {"-c:v", "libx264", "-an"}, 2.0));
    ContentCheck clean;
    renderer.render(good.clip, good.card, good.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(good.tmp.file("p.mov"))), tarvo::lastComponent(good.tmp.file("p.mov")), tarvotest::hereDisk(), {}, [] { return false; },
                    std::nullopt, {}, &clean);
    EXPECT_EQ(clean.verdict(good.info).state, "ok");
    // Two seconds at 25 frames a second: each of the 50 frames was decoded and counted.
    EXPECT_EQ(clean.verdict(good.info).framesDecoded, 50);
}

// Two damaged frames of a real H.264 clip (B-frames, threaded decoding): the render flags the clip,
// the single-threaded decode places the defect on the first damaged frame, the snapshot is taken
// of that frame.
TEST(ProxyRender, DamagedFramesArePlacedOnTheDecodersFrame)
{
    SKIP_WITHOUT_FFMPEG();
    Card c;
    ASSERT_TRUE(c.make("A001C007.mov", {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"}, 6.0,
                       QStringLiteral("1280x720")));
    const QString file = c.card + "/" + c.clip.path;
    const QByteArray clean = tarvotest::readFile(file);
    // The packets of frames 60 and 110, found through ffprobe.
    const auto probe = tarvotest::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pts,pos,size", "-of", "json", file});
    std::vector<std::array<qint64, 3>> packets;
    for (const auto& v : QJsonDocument::fromJson(probe.out).object()["packets"].toArray()) {
        const QJsonObject o = v.toObject();
        // The time stamp comes first in each triple, because the arrays are compared element by
        // element when sorted.
        packets.push_back({o["pts"].toInteger(), o["pos"].toString().toLongLong(), o["size"].toString().toLongLong()});
    }
    // Packets lie in the file in decoding order, which differs from display order once there are
    // B-frames. After sorting by time stamp the index is the number of the displayed frame. Six
    // seconds give 150 of them.
    std::sort(packets.begin(), packets.end());
    ASSERT_EQ(packets.size(), 150u);
    QByteArray bytes = clean;
    uint64_t seed = 9;
    for (const int frame : {60, 110}) {
        const auto& p = packets[size_t(frame)];
        // The damage covers bytes 64 to 963 of the packet, so a packet above 1000 bytes holds it
        // completely and the neighbouring one stays intact.
        ASSERT_GT(p[2], 1000);
        // The first 64 bytes are kept so that the packet is still recognised as a picture.
        // Replacing 900 bytes by 900 moves nothing, so the position of the second packet stays
        // right, and the changing seed gives each packet its own noise.
        bytes.replace(p[1] + 64, 900, tarvotest::randomBytes(900, seed++));
    }
    // The clip is damaged after probing, so c.info still describes the intact file, which is also
    // what the last check of this test needs.
    tarvotest::writeFile(file, bytes);

    ProxyRenderer renderer(plain(), realTools());
    ContentCheck check;
    // There is no try block here, unlike in the test above: this damage must be flagged without
    // making the render fail.
    renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(c.tmp.file("p/A001C007.mov"))), tarvo::lastComponent(c.tmp.file("p/A001C007.mov")), tarvotest::hereDisk(), {}, [] { return false; },
                    std::nullopt, {}, &check);
    const ClipContent verdict = check.verdict(c.info);
    ASSERT_TRUE(verdict.isWarn()) << "the damaged clip passed";
    EXPECT_EQ(verdict.kind, "decode") << verdict.message.value_or("").toStdString();
    const auto at = renderer.locateDecodeDefect(c.clip, c.card, c.info);
    ASSERT_TRUE(at);
    // Frame 60 is the first of the two damaged ones. Two frames either way are allowed, but
    // landing on 110 is not.
    EXPECT_LE(std::abs(*at - 60), 2) << *at;
    const auto jpeg = renderer.snapshot(c.clip, c.card, c.info, *at);
    ASSERT_TRUE(jpeg);
    tarvotest::writeFile(c.tmp.file("shot.jpg"), *jpeg);
    tarvotest::writeFile(c.tmp.file("clean.mov"), clean);
    // The seek time comes from the renderer's own function, so the grab from the clean copy shows
    // the same frame as the snapshot.
    const QString seek = ProxyRenderer::seekSeconds(c.info, FramePosition{0, *at, false});
    const auto gray = [](const QStringList& input) {
        QStringList args{"-v", "error"};
        args += input;
        // Both pictures are brought to 180 lines, where 1280×720 becomes 320×180, so that they can
        // be compared byte by byte.
        args << "-frames:v" << "1" << "-vf" << "scale=-2:180" << "-f" << "rawvideo" << "-pix_fmt" << "gray" << "-";
        return tarvotest::run("ffmpeg", args).out;
    };
    const QByteArray shown = gray({"-i", c.tmp.file("shot.jpg")});
    const QByteArray intact = gray({"-ss", seek, "-i", c.tmp.file("clean.mov")});
    ASSERT_EQ(shown.size(), 320 * 180);
    ASSERT_EQ(intact.size(), shown.size());
    // Were the snapshot taken from an intact frame, the two pictures would differ by little more
    // than JPEG loss.
    EXPECT_GT(meanDiff(shown, intact, 320, 0, 180), 3.0) << "the snapshot shows an undamaged frame";

    // The clean clip: nothing to place.
    tarvotest::writeFile(file, clean);
    EXPECT_FALSE(renderer.locateDecodeDefect(c.clip, c.card, c.info));
}

// ProRes proxies of a source without colour tags carry the BT.709 matrix like the H.264 ones.
TEST(ProxyRender, ProResOfAnUntaggedSourceIsTaggedBT709)
{
    SKIP_WITHOUT_FFMPEG();
    Card c;
    ASSERT_TRUE(c.make("A001C008.mov", {"-c:v", "mpeg4", "-q:v", "2"}));
    // Makes sure that the source has no colour tag; otherwise the tags checked below could simply
    // have been carried over.
    ASSERT_FALSE(videoStream(probeJson(c.card + "/A001C008.mov")).contains("color_space"));
    for (const auto codec : {ProxyCodec::proresLT, ProxyCodec::h264}) {
        ProxySettings s = plain();
        s.codec = ProxyCodec{codec};
        ProxyRenderer renderer(s, realTools());
        // The number in the name keeps the outputs apart, since render() refuses a name that
        // exists.
        const QString out = c.tmp.file(QString("p%1.mov").arg(int(codec)));
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; });
        const QJsonObject v = videoStream(probeJson(out));
        EXPECT_EQ(v["color_space"].toString(), "bt709") << int(codec);
        EXPECT_EQ(v["color_primaries"].toString(), "bt709") << int(codec);
        EXPECT_EQ(v["color_transfer"].toString(), "bt709") << int(codec);
    }
}

// A temporary folder whose name holds the filter graph's own characters: the LUT and the burn-in
// still find their files.
TEST(ProxyRender, TemporaryFolderWithColonsAndCommas)
{
    SKIP_WITHOUT_FFMPEG();
    if (!tarvotest::hasTool("fc-match")) GTEST_SKIP() << "fc-match is not installed";
    Card c;
    ASSERT_TRUE(c.make("A001C009.mov", {"-c:v", "mpeg4", "-q:v", "2"}));
    // In a filter graph a colon separates options, a comma filters and a semicolon chains,
    // brackets hold labels, and the quote and the equals sign have meanings too. A path that is
    // not escaped would be cut at one of them.
    const QString odd = c.tmp.file("tmp a:b,c;d [e] it's=f");
    ASSERT_TRUE(QDir().mkpath(odd));
    // An unset variable and an empty one both come back as an empty array, which the last line of
    // this test relies on.
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", odd.toUtf8());
    {
        ProxySettings s = plain();
        s.burnFilename = s.burnTimecode = true;
        ProxyRenderer renderer(s, realTools());
        // The renderer picks its temporary folder when it is constructed, so TMPDIR can be put
        // back at once. The odd name then affects this renderer but not the helpers that run
        // later.
        qputenv("TMPDIR", old);
        ASSERT_TRUE(renderer.tempDir().startsWith(odd)) << renderer.tempDir().toStdString();
        const LutUse invert{"builtin", QStringLiteral("test-invert"), "Invert", "test", invertLut(c.tmp.path())};
        const QString out = c.tmp.file("p/A001C009.mov");
        try {
            renderer.render(c.clip, c.card, c.info, invert, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; });
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        EXPECT_TRUE(QFileInfo(out).isFile());
        // Thumbnails take the LUT through a filter graph of their own, so the path must be escaped
        // there as well.
        const auto thumbs = renderer.thumbnails(c.clip, c.card, c.info, invert, [] { return false; });
        EXPECT_EQ(thumbs.size(), 3);
    }
    // Putting back an empty value would leave the variable set but empty; removing it restores the
    // state in which it was absent.
    if (old.isEmpty()) qunsetenv("TMPDIR");
}

TEST(ProxyRender, ThreeThumbnailsPerClip)
{
    SKIP_WITHOUT_FFMPEG();
    Card c;
    ASSERT_TRUE(c.make("A001C005.mov", {"-c:v", "mpeg4"}, 2.0));
    ProxyRenderer renderer(plain(), realTools());
    const auto thumbs = renderer.thumbnails(c.clip, c.card, c.info, std::nullopt, [] { return false; });
    ASSERT_EQ(thumbs.size(), 3);
    EXPECT_EQ(thumbs[0].label, "10:00:00:00");
    EXPECT_EQ(thumbs[1].label, "10:00:01:00");
    // The labels belong to the first, the middle and the last frame. Of 50 frames the last has
    // index 49, which is 25 + 24: one second and 24 frames.
    EXPECT_EQ(thumbs[2].label, "10:00:01:24");
    for (const Thumbnail& t : thumbs) {
        EXPECT_TRUE(t.jpeg.startsWith("\xFF\xD8"));
        const QString file = c.tmp.file("t.jpg");
        tarvotest::writeFile(file, t.jpeg);
        // ffprobe reports a still picture as a video stream, so the helper for clips also reads
        // the size of a JPEG.
        EXPECT_EQ(videoStream(probeJson(file))["height"].toInt(), 180);
    }
    EXPECT_TRUE(QDir(renderer.tempDir()).entryList({"thumb-*"}, QDir::Files).isEmpty());
    int polls = 0;
    // Cancelling at the third look gives an empty list: no exception as from render(), and no
    // thumbnails finished until then.
    EXPECT_TRUE(renderer.thumbnails(c.clip, c.card, c.info, std::nullopt, [&] { return ++polls > 2; }).isEmpty());
}

TEST(ProxyRender, StalledFfmpegIsStoppedAndLeavesNothing)
{
    // A script takes the place of ffmpeg, so this test runs on machines without it.
    Card c;
    c.placeholder(1.0);
    ExternalTools tools;
    // After one block of progress it goes silent; before any, it is allowed three times as long.
    tools.ffmpeg = script(c.tmp.path(), "stalls", "echo frame=1\necho progress=continue\nexec sleep 600");
    ProxyRenderer renderer(plain(), tools);
    // One second against a script that sleeps for 600. The script uses exec, so sleep takes over
    // the shell's process and no child is left behind when that process is stopped.
    renderer.stallTimeout = 1;
    const QString out = c.tmp.file("p/A.mov");
    try {
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; });
        FAIL() << "no stall";
    } catch (const FFmpegStall& e) {
        EXPECT_EQ(e.note, "ffmpeg stalled (1 s without a new frame); proxy not created");
    }
    // Hidden files are included because the part file begins with a dot and would not be listed
    // otherwise.
    EXPECT_TRUE(QDir(c.tmp.file("p")).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A served read that moves the activity counter is headway: the run goes on, past the time
    // ffmpeg's own silence would have been a stall, until cancelled. ffmpeg shows one block of
    // progress and then goes silent for good; the counter moves at every look at it.
    tools.ffmpeg = script(c.tmp.path(), "silent", "echo out_time_us=40000\necho progress=continue\nexec sleep 600");
    ProxyRenderer watched(plain(), tools);
    // Long beside the moment between a look at the counter and the stall rule that follows it,
    // which is all a busy machine could stretch while the counter moves.
    watched.stallTimeout = 2;
    using Clock = std::chrono::steady_clock;
    // From the progress block on, the silence counts from no later than this.
    std::atomic<Clock::rep> progressAt{0};
    // Set by one call of cancelled() and acted on by the next. In between, the watch goes through
    // a full round with the limit already passed, and that round is what the test is about.
    std::atomic<bool> pastLimit{false};
    // Bounds the test if no progress ever arrives. The flag then stays false and the last check
    // reports it.
    const auto watchdog = Clock::now() + std::chrono::minutes(2);
    auto cancelled = [&] {
        // One look of the watch after the stall limit has passed since ffmpeg's only progress;
        // the stall rule ran in that round, after this call.
        if (pastLimit) return true;
        // Zero means that no progress block has been seen yet, so the silence has not begun to
        // count.
        const Clock::rep at = progressAt.load();
        // The 2100 ms are the stall limit of 2 s plus a small margin.
        if (at != 0 && Clock::now() - Clock::time_point(Clock::duration(at)) > std::chrono::milliseconds(2100))
            pastLimit = true;
        return Clock::now() > watchdog;
    };
    std::atomic<int64_t> reads{0};
    try {
        watched.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(),
                       [&](double) {
                           Clock::rep none = 0;
                           // Stores the time only while it is still zero, so later calls cannot
                           // move the start of the silence. A failed exchange writes the current
                           // value into none, hence a fresh variable in each call.
                           progressAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
                       },
                       cancelled, std::nullopt, [&] { return reads += 1; });
        FAIL() << "not stopped";
    } catch (const FFmpegStall& e) {
        FAIL() << "stalled although the reads moved on: " << e.what();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.message, "cancelled");
    }
    EXPECT_TRUE(pastLimit.load()) << "cancelled by the watchdog before ffmpeg showed progress";
}

TEST(ProxyRender, CancelStopsTheRunAndLeavesNoPartFile)
{
    Card c;
    c.placeholder(100.0);
    ExternalTools tools;
    // Writes its part file and keeps advancing forever.
    tools.ffmpeg = script(c.tmp.path(), "busy",
                          "for last; do :; done\necho partial > \"$last\"\ni=1\nwhile :; do echo frame=$i; "
                          "echo out_time_us=$((i*40000)); echo progress=continue; i=$((i+1)); sleep 0.05; done");
    // In the script, "for last; do :; done" walks through the arguments and leaves the last one,
    // the output path, in $last. The part file therefore appears exactly where ffmpeg would put
    // it.
    ProxyRenderer renderer(plain(), tools);
    std::atomic<bool> cancel{false};
    double seen = 0;
    const QString out = c.tmp.file("p/A.mov");
    try {
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(),
                        [&](double p) {
                            seen = p;
                            // Cancelling from the progress callback makes sure that the run is
                            // under way and the part file has been written.
                            cancel = true;
                        },
                        [&] { return cancel.load(); });
        FAIL() << "not cancelled";
    } catch (const ToolError& e) {
        // The tool is reported as ffmpeg although the script is called "busy".
        EXPECT_EQ(e.tool, "ffmpeg");
        EXPECT_EQ(e.message, "cancelled");
    }
    // The first block stands for 0.04 s of a 100 s clip, a fraction of 0.0004, so any value above
    // zero is all that can be asked for.
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(QDir(c.tmp.file("p")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(ProxyRender, ShortOutputSignalAndTakenNameFailTheProxy)
{
    SKIP_WITHOUT_FFMPEG();
    Card c;
    ASSERT_TRUE(c.make("A001C006.mov", {"-c:v", "mpeg4"}, 2.0));
    const QString out = c.tmp.file("p/A001C006.mov");
    // Renders with a false ffmpeg but the real ffprobe, so the result can still be measured. The
    // expected text is a part of the message; "exit 139" below is 128 + 11, the shell's way to
    // state a death by SIGSEGV.
    auto fails = [&](const QString& fakeBody, const QString& expect) {
        ExternalTools tools = realTools();
        tools.ffmpeg = script(c.tmp.path(), "fake", fakeBody);
        ProxyRenderer renderer(plain(), tools);
        try {
            renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; });
            // ADD_FAILURE() does not return, so the check for leftover files still runs.
            ADD_FAILURE() << "rendered: " << fakeBody.toStdString();
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(expect)) << e.what();
        }
        // An empty folder is also what the next case starts from, since a file left under this
        // name would make it fail for another reason.
        EXPECT_TRUE(QDir(c.tmp.file("p")).entryList(QDir::Files | QDir::Hidden).isEmpty()) << fakeBody.toStdString();
    };
    // Exits 0 after writing only the first 0.4 s: the note says what is wrong, in its own words.
    try {
        // The script puts "-t 0.4" before the output path. It appends every argument but the last
        // to the list and then shifts the old ones away: "-i in out" grows to "-i in out -i in",
        // and after a shift by 3 "-i in" is left.
        ExternalTools tools = realTools();
        tools.ffmpeg = script(c.tmp.path(), "fake-short",
                              "for last; do :; done\nn=$#\ni=0\nfor a; do i=$((i+1)); [ $i -lt $n ] && set -- \"$@\" \"$a\"; done\n"
                              "shift $n\nexec /usr/bin/ffmpeg \"$@\" -t 0.4 \"$last\"");
        ProxyRenderer renderer(plain(), tools);
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; });
        ADD_FAILURE() << "a short proxy was kept";
    } catch (const ShortProxy& e) {
        // Only the beginning is compared, because the exact length depends on where the last frame
        // ends.
        EXPECT_TRUE(e.description().startsWith("the proxy is 0.4")) << e.description().toStdString();
        EXPECT_TRUE(e.description().endsWith(" s long, the clip 2.00 s \u2014 proxy not created"))
            << e.description().toStdString();
        // The text contains a dash outside ASCII, so what() must be UTF-8 to give the same string
        // again.
        EXPECT_EQ(QString::fromUtf8(e.what()), e.description());
    }
    fails("for last; do :; done\nn=$#\ni=0\nfor a; do i=$((i+1)); [ $i -lt $n ] && set -- \"$@\" \"$a\"; done\n"
          "shift $n\nexec /usr/bin/ffmpeg \"$@\" -t 0.4 \"$last\"",
          "proxy not created");
    // Writes the whole proxy, then dies by a signal nobody sent it.
    fails("/usr/bin/ffmpeg \"$@\"\nkill -SEGV $$", "exit 139");

    // A name taken between choosing and renaming is never replaced.
    tarvotest::writeFile(out, "someone else's proxy");
    ProxyRenderer renderer(plain(), realTools());
    try {
        renderer.render(c.clip, c.card, c.info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; });
        ADD_FAILURE() << "replaced";
    } catch (const IOError& e) {
        EXPECT_EQ(e.description(), "proxy name taken meanwhile: A001C006.mov");
    }
    // The other file keeps its content, and the listing after it shows that the refused proxy left
    // no part file beside it.
    EXPECT_EQ(tarvotest::readFile(out), "someone else's proxy");
    EXPECT_EQ(QDir(c.tmp.file("p")).entryList(QDir::Files | QDir::Hidden), QStringList{"A001C006.mov"});
}

TEST(FFmpegRun, FeederFramesAndFeederFailures)
{
    SKIP_WITHOUT_FFMPEG();
    TempDir tmp;
    ProxyRenderer renderer(plain(), realTools());
    // Raw video has no header, so pixel format, size and rate must be stated and must match what
    // the feeder sends: 64 × 36 gray pixels, 2304 bytes a frame.
    const QStringList rawInput{"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray",
                               "-s", "64x36", "-r", "25", "-i", "pipe:0"};
    const QString out = tmp.file("fed.mov");
    // The feeder is handed over without being started here; its output becomes the standard input
    // that ffmpeg reads as pipe:0.
    auto feeder = std::make_shared<ToolProcess>(
        "/usr/bin/ffmpeg", QStringList{"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-t", "1",
                                       "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    renderer.runFFmpeg({"/usr/bin/ffmpeg", rawInput + QStringList{"-c:v", "mpeg4", out}, feeder, {}, std::nullopt, {},
                        [] { return false; }, 5.0, {}, nullptr});
    // One second at 25 frames a second means that all 25 frames passed through the pipe before it
    // was closed.
    EXPECT_NEAR(probeJson(out)["format"].toObject()["duration"].toString().toDouble(), 1.0, 0.1);

    // A decoder that fails while ffmpeg still reads is to blame, also when a signal ends it.
    for (const QString& body : {QString("head -c 23040 /dev/zero\necho broken >&2\nexit 3"),
                                QString("head -c 23040 /dev/zero\nkill -KILL $$")}) {
        // 23040 bytes are exactly ten frames, so ffmpeg sees nothing wrong and could finish
        // normally. The failure can be noticed only from how the feeder ended: with exit code 3,
        // or killed by its own signal.
        auto failing = std::make_shared<ToolProcess>(script(tmp.path(), "decoder", body), QStringList{});
        try {
            renderer.runFFmpeg({"/usr/bin/ffmpeg", rawInput + QStringList{"-c:v", "mpeg4", tmp.file("bad.mov")},
                                failing, {}, std::nullopt, {}, [] { return false; }, 5.0, {}, nullptr});
            ADD_FAILURE() << "decoder failure not reported: " << body.toStdString();
        } catch (const ToolError& e) {
            // The error carries the file name of the feeder script, so the blame falls on it and
            // not on ffmpeg.
            EXPECT_EQ(e.tool, "decoder");
            EXPECT_NE(e.status, 0);
        }
    }
}
