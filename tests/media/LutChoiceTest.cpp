/*
 * Checks how a LUT is chosen for a clip and how the choice is written on the command line.
 * LutResolver::resolve applies the settings and, in auto mode, relies on what LutResolver::detect
 * finds from the format, the probed metadata and a Sony XML sidecar beside the clip. The catalogue
 * then turns the detected id into a file. SonyXML is also tested alone for capture rates, and
 * LutOption::parse for user input. Only the Sony tests write files; the others work on values in
 * memory.
 */
#include "media/LutChoice.h"
#include "media/LutOption.h"
#include "media/SonyXML.h"

#include "MediaFixtures.h"
#include "support/TestSupport.h"

using namespace tarvo;

namespace {

// The order of the ids matters: the messages checked in CommandLineForms list them in this order,
// and one case below picks luts[0]. The paths under /luts are plain text and are not created here.
LutCatalog catalog()
{
    std::vector<BuiltinLut> luts;
    for (const char* id : {"arri-logc3-awg3", "arri-logc4-awg4", "red-log3g10-rwg", "sony-slog3-sgamut3",
                           "sony-slog3-sgamut3cine", "bmd-film-gen5", "rec709-neutral"})
        luts.push_back(BuiltinLut{id, QString(id) + " name", "maker", QString(id) + ".cube", "curve", "gamut",
                                  "/luts/" + QString(id) + ".cube"});
    return LutCatalog(QString("/luts"), luts);
}

Clip clipOf(ClipFormat format, const QString& path = "C0001.MP4")
{
    return Clip{"C0001", path, format, {path}, 1, false};
}

ClipInfo camera(const QString& name)
{
    ClipInfo i;
    i.camera = name;
    return i;
}

QString sonyXml(const QString& gamma, const QString& primaries)
{
    QString items;
    // A null argument leaves its item out altogether, which differs from an item that is there
    // without text. The second gamma item is a decoy, since only the first one may count.
    if (!gamma.isNull())
        items += "<Item name=\"CaptureGammaEquation\" value=\"" + gamma
            + "\"/><Item name=\"CaptureGammaEquation\" value=\"later ones do not count\"/>";
    if (!primaries.isNull()) items += "<Item name=\"CaptureColorPrimaries\" value=\"" + primaries + "\"/>";
    return "<?xml version=\"1.0\"?><NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">"
           "<AcquisitionRecord><Group name=\"CameraUnitMetadataSet\">" + items + "</Group></AcquisitionRecord></NonRealTimeMeta>";
}

} // namespace

TEST(LutResolve, EveryModeAndItsReasons)
{
    const LutCatalog cat = catalog();
    const Clip red = clipOf(ClipFormat::r3d, "A.R3D");
    struct Case {
        const char* name;
        ProxySettings settings;
        LutCatalog catalog;
        Clip clip;
        QString source, reason;
        std::optional<QString> id, file;
        QString lutName;
    };
    // autoMode stays at the defaults. custom and blank set only lutPath and leave the mode alone,
    // yet the path wins over the camera's own LUT.
    ProxySettings off, custom, customNone, blank, builtin, builtinMissing, autoMode, fallback, fallbackMissing;
    off.lutMode = LutMode::off;
    custom.lutPath = "/home/u/my look.cube";
    customNone.lutMode = LutMode::custom;
    // The path is not trimmed, so a single blank still counts as a chosen file.
    blank.lutPath = " ";
    builtin.lutMode = LutMode::builtin;
    builtin.lutBuiltin = "rec709-neutral";
    builtinMissing.lutMode = LutMode::builtin;
    // Ids from the settings are compared with letter case, so this one is not found although the
    // catalogue has it in lower case.
    builtinMissing.lutBuiltin = "ARRI-LOGC3-AWG3";
    fallback.lutFallback = "rec709-neutral";
    fallbackMissing.lutFallback = "gone";
    // A detected id that the catalogue lacks gives no LUT, as in the row with only luts[0]. The
    // fallback applies when the camera is not recognised; if the fallback is missing too, the
    // detection's reason stays.
    const Case cases[] = {
        {"off", off, cat, red, "none", "off in settings", std::nullopt, std::nullopt, "no LUT"},
        {"custom", custom, cat, red, "custom", "custom LUT", std::nullopt, QString("/home/u/my look.cube"), "my look.cube"},
        {"custom without path", customNone, cat, red, "none", "no custom LUT selected", std::nullopt, std::nullopt, "no LUT"},
        {"a path of one blank", blank, cat, red, "custom", "custom LUT", std::nullopt, QString(" "), " "},
        {"builtin", builtin, cat, red, "builtin", "selected in settings", QString("rec709-neutral"),
         QString("/luts/rec709-neutral.cube"), "rec709-neutral name"},
        {"builtin missing", builtinMissing, cat, red, "none", "built-in LUT not found", std::nullopt, std::nullopt, "no LUT"},
        {"auto without catalogue", autoMode, LutCatalog(), red, "none", "built-in LUTs missing", std::nullopt, std::nullopt, "no LUT"},
        {"auto", autoMode, cat, red, "auto", "RED R3D (IPP2 Log3G10)", QString("red-log3g10-rwg"),
         QString("/luts/red-log3g10-rwg.cube"), "red-log3g10-rwg name"},
        {"auto, id not in catalogue", autoMode, LutCatalog(QString("/l"), {cat.luts[0]}), red, "none",
         "built-in LUT not found", std::nullopt, std::nullopt, "no LUT"},
        {"fallback", fallback, cat, clipOf(ClipFormat::video), "fallback", "camera not recognised — fallback LUT",
         QString("rec709-neutral"), QString("/luts/rec709-neutral.cube"), "rec709-neutral name"},
        {"fallback missing", fallbackMissing, cat, clipOf(ClipFormat::video), "none", "camera not recognised",
         std::nullopt, std::nullopt, "no LUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No metadata is passed and the folder does not exist, so no sidecar can influence the
        // choice.
        const LutUse u = LutResolver::resolve(c.clip, std::nullopt, "/nowhere/" + c.clip.path, c.settings, c.catalog);
        EXPECT_EQ(u.source, c.source);
        EXPECT_EQ(u.reason, c.reason);
        EXPECT_EQ(u.id, c.id);
        EXPECT_EQ(u.file, c.file);
        EXPECT_EQ(u.name, c.lutName);
    }
}

TEST(LutResolve, CameraRulesPerFormat)
{
    // logC3on35 contradicts itself on purpose: the stated encoding has to win over what the model
    // name suggests.
    ClipInfo logC4, logC3on35, gen4, video5, film5, noGamma;
    logC4.logEncoding = "LogC4";
    logC3on35.logEncoding = "LogC3";
    logC3on35.camera = "ALEXA 35";
    gen4.gamma = "Blackmagic Design Film";
    gen4.colorScienceGen = 4;
    video5.gamma = "Blackmagic Design Video";
    video5.colorScienceGen = 5;
    film5.gamma = "blackmagic design film";
    struct Case {
        ClipFormat format;
        std::optional<ClipInfo> info;
        std::optional<QString> id;
        QString reason;
    };
    // The id has three outcomes: a LUT, unset for a camera that is not recognised, or set without
    // naming a LUT when the curve is known but none fits. resolve may use the fallback only for
    // the unset one. "alexa 350" checks that 35 is matched as a whole number, with or without a
    // blank before it.
    const Case cases[] = {
        {ClipFormat::arriraw, logC4, QString("arri-logc4-awg4"), "ARRIRAW (LogC4)"},
        {ClipFormat::arriraw, logC3on35, QString("arri-logc3-awg3"), "ARRIRAW (LogC3)"},
        {ClipFormat::arriraw, camera("ALEXA 35"), QString("arri-logc4-awg4"), "ARRIRAW (LogC4)"},
        {ClipFormat::arriraw, std::nullopt, QString("arri-logc3-awg3"), "ARRIRAW (LogC3)"},
        {ClipFormat::r3d, std::nullopt, QString("red-log3g10-rwg"), "RED R3D (IPP2 Log3G10)"},
        {ClipFormat::braw, noGamma, QString("bmd-film-gen5"), "Blackmagic RAW (gamma not stated — assuming Film Gen 5)"},
        {ClipFormat::braw, gen4, QString(""), "Blackmagic RAW: Blackmagic Design Film Gen 4 (no built-in LUT)"},
        {ClipFormat::braw, video5, QString(""), "Blackmagic RAW: Blackmagic Design Video Gen 5 (not log)"},
        {ClipFormat::braw, film5, QString("bmd-film-gen5"), "Blackmagic RAW: blackmagic design film"},
        {ClipFormat::video, camera("ALEXA Mini LF"), QString("arri-logc3-awg3"), "ARRI camera (assuming LogC3)"},
        {ClipFormat::video, camera("ALEXA35"), QString("arri-logc4-awg4"), "ARRI camera (assuming LogC4)"},
        {ClipFormat::video, camera("alexa 350"), QString("arri-logc3-awg3"), "ARRI camera (assuming LogC3)"},
        {ClipFormat::video, camera("AMIRA"), QString("arri-logc3-awg3"), "ARRI camera (assuming LogC3)"},
        {ClipFormat::video, camera("Canon EOS C70"), std::nullopt, "camera not recognised"},
        {ClipFormat::canonRaw, std::nullopt, std::nullopt, "camera not recognised"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        const auto d = LutResolver::detect(clipOf(c.format), c.info, "/nowhere/C0001.MP4");
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.reason, c.reason);
    }
}

TEST(LutResolve, SonySidecarRules)
{
    tarvotest::TempDir dir;
    const QString clip = dir.file("XDROOT/Clip/C0001.MP4");
    tarvotest::writeFile(clip, "x");
    struct Case {
        QString gamma, primaries;
        std::optional<QString> id;
        QString reason;
    };
    // The stated primaries decide first: s-log3-cine with S-Gamut3 gives the plain sgamut3 LUT.
    // Without them the gamma's own suffix decides. Reasons repeat the values as written in the
    // XML. The last row has no gamma, so the sidecar is passed over and the camera name decides.
    const Case cases[] = {
        {"s-log3-cine", "S-Gamut3.Cine", QString("sony-slog3-sgamut3cine"), "Sony XML: s-log3-cine / S-Gamut3.Cine"},
        {"s-log3-cine", "S-Gamut3", QString("sony-slog3-sgamut3"), "Sony XML: s-log3-cine / S-Gamut3"},
        {"S-Log3-Cine", "", QString("sony-slog3-sgamut3cine"), "Sony XML: S-Log3-Cine"},
        {"s-log3", QString(), QString("sony-slog3-sgamut3"), "Sony XML: s-log3"},
        {"s-log2", "S-Gamut", QString(""), "Sony XML: s-log2 (no built-in LUT)"},
        {"rec709", "rec709", QString(""), "Sony XML: rec709 (not log)"},
        {QString(), "S-Gamut3", QString("arri-logc3-awg3"), "ARRI camera (assuming LogC3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        tarvotest::writeFile(dir.file("XDROOT/Clip/C0001M01.XML"), sonyXml(c.gamma, c.primaries).toUtf8());
        // Every row passes an ARRI camera, so a Sony result shows that the sidecar outranks the
        // camera name.
        const auto d = LutResolver::detect(clipOf(ClipFormat::video), camera("ALEXA Mini"), clip);
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.reason, c.reason);
    }
    // A recognised camera whose curve has no LUT never falls back.
    tarvotest::writeFile(dir.file("XDROOT/Clip/C0001M01.XML"), sonyXml("s-log2", "").toUtf8());
    ProxySettings s;
    s.lutFallback = "rec709-neutral";
    const LutUse u = LutResolver::resolve(clipOf(ClipFormat::video), std::nullopt, clip, s, catalog());
    EXPECT_EQ(u.source, "none");
    EXPECT_EQ(u.reason, "Sony XML: s-log2 (no built-in LUT)");
    // A damaged sidecar counts as none.
    tarvotest::writeFile(dir.file("XDROOT/Clip/C0001M01.XML"), "<NonRealTimeMeta><Item name=\"CaptureGammaEquation\" value=\"s-log3\">");
    // The gamma item stands before the point where the XML breaks off, so values already read must
    // be dropped when parsing fails.
    EXPECT_EQ(SonyXML::read(clip), std::nullopt);
    EXPECT_EQ(LutResolver::detect(clipOf(ClipFormat::video), std::nullopt, clip).reason, "camera not recognised");
}

TEST(SonyXMLCapture, RatesFromTheFirstVideoFrame)
{
    tarvotest::TempDir dir;
    const QString clip = dir.file("C0002.MP4");
    // Rates near a known one become its exact fraction, and others keep three decimals. An i
    // halves the number, since two fields make a frame: 59.94 / 2 = 29.97, hence 30000/1001.
    // Blanks and letter case do not matter, and zero or text gives nothing.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"23.976p", QString("24000/1001")}, {"23.98p", QString("24000/1001")}, {"24.5p", QString("24.500")},
        {"50i", QString("25")}, {"59.94i", QString("30000/1001")}, {" 100P ", QString("100")},
        {"p", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"0p", std::nullopt},
    };
    for (const auto& [fps, expected] : cases) {
        SCOPED_TRACE(fps);
        // The first VideoFrame has a namespace prefix and must still be found. The second one's
        // 25p must not step in when the first is unreadable.
        tarvotest::writeFile(dir.file("C0002M01.XML"),
                             QString("<a><b:VideoFrame xmlns:b=\"x\" captureFps=\"%1\"/><VideoFrame captureFps=\"25p\"/></a>")
                                 .arg(fps)
                                 .toUtf8());
        EXPECT_EQ(SonyXML::captureFrameRate(clip), expected);
    }
    // The playback rate is no substitute for a missing capture rate.
    tarvotest::writeFile(dir.file("C0002M01.XML"), "<a><VideoFrame formatFps=\"25p\"/></a>");
    EXPECT_EQ(SonyXML::captureFrameRate(clip), std::nullopt);
    EXPECT_EQ(SonyXML::captureFrameRate(dir.file("none.MP4")), std::nullopt);
    EXPECT_EQ(SonyXML::sidecarPath("/c/XDROOT/Clip/C0001.MP4"), "/c/XDROOT/Clip/C0001M01.XML");
}

TEST(LutOptionParse, CommandLineForms)
{
    const LutCatalog cat = catalog();
    const QString ids = "arri-logc3-awg3, arri-logc4-awg4, red-log3g10-rwg, sony-slog3-sgamut3, "
                        "sony-slog3-sgamut3cine, bmd-film-gen5, rec709-neutral";
    using P = LutOption::Parsed;
    // Arguments left out stay unset, so comparing with make() also proves that the parser filled
    // in no other field and reported no error.
    const auto make = [](LutMode mode, std::optional<QString> builtin = {}, std::optional<QString> path = {},
                         std::optional<QString> fallback = {}, std::optional<QString> error = {}) {
        P p;
        p.mode = mode;
        p.builtin = builtin;
        p.path = path;
        p.fallback = fallback;
        p.error = error;
        return p;
    };
    EXPECT_EQ(LutOption::parse(QString("NONE"), std::nullopt, cat), make(LutMode::off));
    // Without a LUT argument the mode is auto, and "None" as fallback means that there is none.
    EXPECT_EQ(LutOption::parse(std::nullopt, QString("None"), cat), make(LutMode::auto_));
    EXPECT_EQ(LutOption::parse(QString("Auto"), QString("rec709-neutral"), cat),
              make(LutMode::auto_, std::nullopt, std::nullopt, QString("rec709-neutral")));
    EXPECT_EQ(LutOption::parse(QString("  "), std::nullopt, cat), make(LutMode::off));
    // The extension is matched in any letter case, but the path is kept as typed.
    EXPECT_EQ(LutOption::parse(QString("my.CUBE"), std::nullopt, cat), make(LutMode::custom, std::nullopt, QString("my.CUBE")));
    // A backslash alone marks a path, even without the .cube extension.
    EXPECT_EQ(LutOption::parse(QString("luts\\look"), std::nullopt, cat).mode, LutMode::custom);
    EXPECT_EQ(LutOption::parse(QString("red-log3g10-rwg"), std::nullopt, cat), make(LutMode::builtin, QString("red-log3g10-rwg")));
    EXPECT_EQ(LutOption::parse(QString("LogC"), std::nullopt, cat).error,
              "Unknown LUT “LogC”. Use auto, none, a path to a .cube or one of: " + ids);
    // The LUT itself is valid, but a bad fallback rejects the whole input: the mode returns to
    // auto and the chosen id is dropped, leaving only the error.
    const P bad = LutOption::parse(QString("red-log3g10-rwg"), QString("gone"), cat);
    EXPECT_EQ(bad, make(LutMode::auto_, std::nullopt, std::nullopt, std::nullopt,
                      "Unknown fallback LUT “gone”. Built-in: " + ids));
}
