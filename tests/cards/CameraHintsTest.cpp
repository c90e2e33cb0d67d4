#include "cards/CameraHints.h"
#include "cards/RateMemory.h"
#include "media/FFProbe.h"
#include "media/ToolProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarvo;

namespace {

Clip clip(const QString& path, ClipFormat format = ClipFormat::video, bool proxy = false, int64_t bytes = 0)
{
    Clip c;
    // The name is the last path part up to its first dot, so "PRIVATE/M4ROOT/CLIP/C0001.MP4" gives
    // "C0001".
    c.name = path.section('/', -1).section('.', 0, 0);
    c.path = path;
    c.format = format;
    c.isCameraProxy = proxy;
    c.bytes = bytes;
    return c;
}

CardInsight cardWith(const QList<Clip>& clips)
{
    // Clip paths are relative to this root; the probe has to join the two, which the path check in
    // the Probe test relies on. Nothing needs to exist on disk here.
    CardInsight c("/media/u/CARD");
    c.clips = clips;
    return c;
}

} // namespace

TEST(CameraLabel, Texts)
{
    EXPECT_EQ((CameraLabel{QString("  FX3 "), QString("S-Log3")}).text(), std::optional<QString>("FX3 · S-Log3"));
    // A blank curve counts as a missing one, so no text is left at all.
    EXPECT_FALSE((CameraLabel{std::nullopt, QString(" ")}).text());
    // The maker is dropped whatever its letter case ("sony fx3" becomes "fx3"), but "Sony A1"
    // stays whole, and a model without a maker in front passes unchanged.
    const QList<std::pair<QString, QString>> models = {
        {"Blackmagic Design Pocket Cinema Camera 6K", "Pocket Cinema Camera 6K"},
        {"sony fx3", "fx3"},
        {"Sony A1", "Sony A1"},
        {"FUJIFILM X-H2S", "X-H2S"},
        {"Fujifilm X-T4", "X-T4"},
        {"RED KOMODO", "KOMODO"},
        {"ALEXA Mini", "ALEXA Mini"},
    };
    for (const auto& [in, out] : models) EXPECT_EQ(CameraLabel::model(in), std::optional<QString>(out)) << in.toStdString();
    EXPECT_FALSE(CameraLabel::model(std::nullopt));
    EXPECT_FALSE(CameraLabel::model(QString(" \t")));
    const QList<std::pair<QString, QString>> curves = {
        {"ARRI LogC3", "LogC3"}, {"Blackmagic Film Generation 5", "Film Gen 5"}, {"Canon Log 3", "C-Log3"}, {"S-Log3", "S-Log3"}};
    for (const auto& [in, out] : curves) EXPECT_EQ(CameraLabel::shortCurve(in), out);
}

TEST(CameraHints, Probe)
{
    // The chooser below returns only the id "slog3"; the curve in the expected label comes from
    // this catalog entry.
    const LutCatalog catalog(std::nullopt, {BuiltinLut{"slog3", "S-Log3 to 709", "Sony", "s.cube", "S-Log3", "S-Gamut3", ""}});
    int probes = 0;
    // The expectation inside also proves which clip is read: probing the camera proxy, or passing
    // a path not joined to the card root, fails here.
    auto fx3 = [&](const QString& path) {
        ++probes;
        EXPECT_EQ(path, "/media/u/CARD/PRIVATE/M4ROOT/CLIP/C0001.MP4");
        ClipInfo i;
        i.camera = "Sony FX3";
        return i;
    };
    auto sony = [](const Clip&, const std::optional<ClipInfo>& info, const QString&) {
        return info ? std::optional<QString>("slog3") : std::nullopt;
    };
    // An R3D clip is labelled from its format alone, so the counter must still be zero afterwards.
    EXPECT_EQ(CameraHints::probe(cardWith({clip("A001C001.R3D", ClipFormat::r3d)}), {}, catalog, fx3, sony),
              (CameraLabel{QString("RED"), std::nullopt}));
    EXPECT_EQ(probes, 0);
    // The proxy comes first in the list, so this passes only if proxies are skipped and not merely
    // outranked by order.
    EXPECT_EQ(CameraHints::probe(cardWith({clip("SUB/A.MP4", ClipFormat::video, true), clip("PRIVATE/M4ROOT/CLIP/C0001.MP4")}),
                                 {}, catalog, fx3, sony),
              (CameraLabel{QString("FX3"), QString("S-Log3")}));
    EXPECT_FALSE(CameraHints::probe(cardWith({clip("SUB/A.MP4", ClipFormat::video, true)}), {}, catalog, fx3, sony));
    EXPECT_FALSE(CameraHints::probe(cardWith({clip("X.BIN", ClipFormat::unknown)}), {}, catalog, fx3, sony));
    // A probe that fails (a tool that does not answer) leaves the camera out.
    auto failing = [](const QString&) -> ClipInfo { throw std::runtime_error("timed out"); };
    EXPECT_FALSE(CameraHints::probe(cardWith({clip("PRIVATE/M4ROOT/CLIP/C0001.MP4")}), {}, catalog, failing, sony));
    // The same clip gave "RED" above, so it is the card's error alone that suppresses the label.
    CardInsight broken = cardWith({clip("A001C001.R3D", ClipFormat::r3d)});
    broken.error = "Cannot read the card.";
    EXPECT_FALSE(CameraHints::probe(broken, {}, catalog));
}

TEST(CameraHints, ReadsARealClipWithFfprobe)
{
    if (!tarvotest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    tarvotest::TempDir tmp;
    const QString card = tmp.file("CARD");
    // The QuickTime make and model keys are written to the file only with use_metadata_tags;
    // without it the muxer drops them and the clip would name no camera.
    const QStringList arri = {"-timecode", "01:00:00:00", "-metadata", "com.apple.quicktime.make=ARRI",
                              "-metadata", "com.apple.quicktime.model=ALEXA Mini", "-movflags", "use_metadata_tags"};
    ASSERT_TRUE(tarvotest::makeClip(card + "/CLIPS/A001C001.mov", arri));
    ASSERT_TRUE(tarvotest::makeClip(card + "/CLIPS/PLAIN.mov", {"-timecode", "01:00:00:00"}));

    // Two curves are on offer, so the real automatic choice has to pick the right one from the
    // clip's metadata.
    const LutCatalog catalog(std::nullopt, {BuiltinLut{"arri-logc3-awg3", "LogC3 to 709", "ARRI", "a.cube", "ARRI LogC3", "AWG3", ""},
                                            BuiltinLut{"slog3", "S-Log3 to 709", "Sony", "s.cube", "S-Log3", "S-Gamut3", ""}});
    ExternalTools tools;
    tools.ffprobe = ExternalTools::find("ffprobe");
    ASSERT_TRUE(tools.ffprobe);

    const ClipInfo info = FFProbe::read(*tools.ffprobe, card + "/CLIPS/A001C001.mov", CameraHints::probeTimeout);
    EXPECT_EQ(info.camera, std::optional<QString>("ARRI ALEXA Mini"));
    EXPECT_EQ(info.timecode, std::optional<QString>("01:00:00:00"));
    EXPECT_EQ(info.height, std::optional<int>(180));

    // The camera from the clip's own metadata, the curve from the LUT the automatic choice makes.
    auto cardOf = [&](const QString& path) {
        CardInsight insight(card);
        insight.clips = {clip(path)};
        return insight;
    };
    // ffprobe's "ARRI ALEXA Mini" and the catalog's "ARRI LogC3" both lose the maker on the way
    // into the label.
    EXPECT_EQ(CameraHints::probe(cardOf("CLIPS/A001C001.mov"), tools, catalog),
              (CameraLabel{QString("ALEXA Mini"), QString("LogC3")}));
    // A clip that names no camera gets no camera and no automatic LUT: nothing to show.
    EXPECT_FALSE(CameraHints::probe(cardOf("CLIPS/PLAIN.mov"), tools, catalog));
    // Without the tool, or with one that fails, there is no metadata and so nothing to show.
    EXPECT_FALSE(CameraHints::probe(cardOf("CLIPS/A001C001.mov"), ExternalTools{}, catalog));
    ExternalTools failing;
    // The Unix command "false" exists but exits with an error, which separates a failing tool from
    // an absent one.
    failing.ffprobe = ExternalTools::find("false");
    ASSERT_TRUE(failing.ffprobe);
    EXPECT_FALSE(CameraHints::probe(cardOf("CLIPS/A001C001.mov"), failing, catalog));
    // The reader itself throws on the same tool; the probe above turns that into an empty result.
    EXPECT_THROW(FFProbe::read(*failing.ffprobe, card + "/CLIPS/A001C001.mov", CameraHints::probeTimeout), ToolError);
}

TEST(RateMemory, LearnsAndEstimates)
{
    RateMemory memory;
    ProxySettings off;
    // With nothing learned yet there is no estimate, rather than a zero.
    EXPECT_FALSE(memory.estimate(1000, {}, true, false, off));
    EXPECT_FALSE(RateMemory::startText(std::nullopt, false, [](double) { return QString(); }));

    const QDateTime t0(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    TarvoReport small;
    small.totalBytes = 150000000;
    small.started = t0;
    small.copyFinished = t0.addSecs(10);
    small.finished = t0.addSecs(20);
    small.verified = true;
    ClipEntry entry(clip("A.MOV"));
    ClipInfo info;
    // Footage length is the yardstick for later work: 100 seconds spent on 50 seconds of footage
    // gives the rate 2.0 below.
    info.duration = 50;
    entry.info = info;
    small.clips = {entry};
    memory.learn(small, true, off, 100.0, false, true);
    // 150 MB in ten seconds is not used as a copy rate, while the analysis rate from the same
    // report is kept.
    EXPECT_FALSE(memory.copyRate());
    EXPECT_EQ(memory.postRate("analysis"), std::optional<double>(2.0));

    TarvoReport big = small;
    big.totalBytes = 1000000000;
    // Paused time is taken off the copy: 1 GB over 10 - 5 seconds is 200 MB/s. The read-back keeps
    // its full ten seconds, hence 100 MB/s.
    big.copyPausedSeconds = 5;
    memory.learn(big, false, off, std::nullopt, false, false);
    EXPECT_EQ(memory.copyRate(), std::optional<double>(200000000.0));
    EXPECT_EQ(memory.verifyRate(), std::optional<double>(100000000.0));
    TarvoReport paused = big;
    // The pause now equals the whole ten-second copy, which would leave a division by zero. The
    // read-back gives 2 GB / 10 s = 200 MB/s, not a mean with the earlier 100.
    paused.copyPausedSeconds = 10;
    paused.totalBytes = 2000000000;
    memory.learn(paused, false, off, std::nullopt, false, false);
    EXPECT_EQ(memory.copyRate(), std::optional<double>(200000000.0));   // no copy time left: nothing learned
    EXPECT_EQ(memory.verifyRate(), std::optional<double>(200000000.0)); // the read-back still teaches
    memory.learn(big, false, off, std::nullopt, true, true);             // cancelled: nothing

    // Two clips of 1 GB: MXF (100 Mbit/s) and RED (200 Mbit/s) are 80 + 40 seconds of footage.
    const QList<Clip> clips = {clip("A.MXF", ClipFormat::video, false, 1000000000), clip("B.R3D", ClipFormat::r3d, false, 1000000000)};
    EXPECT_DOUBLE_EQ(RateMemory::clipSeconds(clips), 120.0);
    // Copy and read-back take 2 GB / 200 MB/s = 10 seconds each, and analysis 120 seconds of
    // footage times 2.0. Had the cancelled report's slower read-back been learned, the second term
    // would be 20.
    EXPECT_DOUBLE_EQ(*memory.estimate(2000000000, clips, true, true, off), 10 + 10 + 240);
    // Without the read-back and without clips, only the copy share remains.
    EXPECT_DOUBLE_EQ(*memory.estimate(2000000000, {}, false, true, off), 10);

    ProxySettings proxy;
    proxy.enabled = true;
    // The key carries the proxy settings, so a rate learned for one kind of work is not applied to
    // another.
    EXPECT_EQ(RateMemory::postKey(true, proxy), std::optional<QString>("proxy|h264|1080|10"));
    // The copy rate is known, but no rate exists under this proxy key; a partial sum is not
    // offered as an estimate.
    EXPECT_FALSE(memory.estimate(1000, clips, false, true, proxy));
    EXPECT_FALSE(RateMemory::postKey(false, off));
    EXPECT_EQ(RateMemory::startText(65.0, true, [](double s) { return QString::number(s) + "s"; }),
              std::optional<QString>("estimate ~65s incl. proxies"));
}
