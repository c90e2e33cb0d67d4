/*
 * Builds small catalogue folders and .cube texts in temporary directories and checks how
 * LutCatalog loads, validates, overrides and locates them. cube() makes a text and validCube()
 * sends it through a real file, because the check takes a path. Loading is tested with
 * one-character files, since an entry needs its file to exist but not to be a valid cube; the
 * override tests need full cubes. The last two tests read the folder that KESTRIX_LUT_DIR names at
 * compile time, one of them by way of ffmpeg.
 */
#include "media/Luts.h"

#include "support/TestSupport.h"

#include <QFileInfo>

using namespace tarvo;

namespace {

// A .cube text with the size line and `lines` data lines.
QByteArray cube(const QByteArray& sizeLine, int lines, const QByteArray& lead = "0.5")
{
    // DOMAIN_MIN carries three numbers but begins with a letter, so it must not be counted as a
    // data line.
    QByteArray text = "TITLE \"t\"\n# comment\nDOMAIN_MIN 0 0 0\n" + sizeLine + "\n";
    for (int i = 0; i < lines; ++i)
        text += lead + " 0.1 0.2\n";
    return text;
}

bool validCube(const QByteArray& text)
{
    tarvotest::TempDir dir;
    tarvotest::writeFile(dir.file("x.cube"), text);
    return LutCatalog::isValidCube(dir.file("x.cube"));
}

} // namespace

TEST(LutCatalogFile, LoadsValidEntriesInOrder)
{
    tarvotest::TempDir dir;
    // num.cube exists so that the numeric id is the one reason to drop its entry; gone.cube is
    // left out on purpose.
    for (const char* f : {"a.cube", "b.cube", "num.cube", "c d.cube", "dup.cube"})
        tarvotest::writeFile(dir.file(f), "x");
    // Of these eight entries four survive: a, b and both dups. The others lack a file name, have
    // an id that is a number or blank, or name a file that is not there. The unknown key "extra"
    // does no harm, and a null name becomes an empty text.
    tarvotest::writeFile(dir.file("luts.json"), R"([
        {"id":"a","name":"A","maker":"M","file":"a.cube","curve":"C","gamut":"G","extra":1},
        {"id":"nofile","name":"N"},
        {"id":7,"file":"num.cube"},
        {"id":" \t","file":"b.cube"},
        {"id":"missing","file":"gone.cube"},
        {"id":"b","file":"b.cube","name":null},
        {"id":"dup","file":"c d.cube"},
        {"id":"dup","file":"dup.cube"}
    ])");
    const LutCatalog c = LutCatalog::load(dir.path());
    EXPECT_EQ(c.folder, dir.path());
    ASSERT_EQ(c.luts.size(), 4u);
    EXPECT_EQ(c.luts[0], (BuiltinLut{"a", "A", "M", "a.cube", "C", "G", dir.file("a.cube")}));
    EXPECT_EQ(c.luts[1].id, "b");
    EXPECT_EQ(c.luts[1].name, "");
    EXPECT_EQ(c.find(QString("dup"))->path, dir.file("c d.cube")); // the first of equal ids
    // The id is "a" and the name is "A": find() goes by id and respects case.
    EXPECT_FALSE(c.find(QString("A")));
    EXPECT_FALSE(c.find(std::nullopt));
    EXPECT_FALSE(c.luts[0].toJson().contains("path"));
    EXPECT_EQ(BuiltinLut::fromJson(c.luts[0].toJson()).id, "a");
}

TEST(LutCatalogFile, UnusableFilesGiveTheEmptyCatalogue)
{
    // One element that is no object discards the whole list, whereas a bad object in the test
    // above costs just its own entry.
    const std::pair<const char*, QByteArray> cases[] = {
        {"object at the top", R"({"luts":[{"id":"a","file":"a.cube"}]})"},
        {"element not an object", R"([{"id":"a","file":"a.cube"}, 3])"},
        {"every file missing", R"([{"id":"x","file":"x.cube"}])"},
        {"not JSON", "luts"},
    };
    for (const auto& [what, text] : cases) {
        tarvotest::TempDir dir;
        // With a.cube present, the first two cases cannot come out empty merely because a file is
        // missing.
        tarvotest::writeFile(dir.file("a.cube"), "x");
        tarvotest::writeFile(dir.file("luts.json"), text);
        const LutCatalog c = LutCatalog::load(dir.path());
        EXPECT_EQ(c, LutCatalog()) << what;
        EXPECT_FALSE(c.folder) << what;
    }
    EXPECT_EQ(LutCatalog::load(std::nullopt), LutCatalog());
    tarvotest::TempDir empty;
    EXPECT_EQ(LutCatalog::load(empty.path()), LutCatalog());
}

TEST(LutCatalogFile, CubeCheck)
{
    // Size N needs exactly N³ data lines: 2 gives 8, so 7 and 9 are both refused.
    EXPECT_TRUE(validCube(cube("LUT_3D_SIZE 2", 8)));
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE 2", 7)));
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE 2", 9)));
    // Data lines start with a digit, a minus sign or a full stop; "+" does not count.
    QByteArray mixed = cube("LUT_3D_SIZE 2", 0);
    // Eight leads make exactly the 8 lines of size 2, so a single unrecognised one would leave 7
    // and fail.
    for (const char* lead : {".5", "-0.1", "0", "1", ".2", "-1", "3", "4"})
        mixed += QByteArray(lead) + " 0 0\n";
    EXPECT_TRUE(validCube(mixed));
    EXPECT_FALSE(validCube(QByteArray(mixed).replace("\n4 0 0", "\n+4 0 0")));
    // Size line forms.
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE 33.0", 35937)));
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE", 8)));
    // The line count matches here (1³ = 1), so it is the size itself that is refused.
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE 1", 1)));
    // This number does not fit in 64 bits. The next one does, but its cube, 2.7e19, does not, so
    // the multiplication must not wrap into a plausible count.
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE 99999999999999999999", 8)));
    EXPECT_FALSE(validCube(cube("LUT_3D_SIZE 3000000", 8)));
    // Blanks around the size and a plus sign are accepted, although a plus cannot start a data
    // line.
    EXPECT_TRUE(validCube(cube("  LUT_3D_SIZE\t+2 ", 8)));
    EXPECT_FALSE(validCube(cube("LUT_1D_SIZE 2", 8))); // no 3D size at all
    // A later size line wins; CR LF and blank lines are fine.
    EXPECT_TRUE(validCube(QByteArray(cube("LUT_3D_SIZE 3\nLUT_3D_SIZE 2", 8)).replace("\n", "\r\n\r\n")));
    EXPECT_FALSE(validCube(""));
    EXPECT_FALSE(validCube("LUT_3D_SIZE 2\n\xff\xfe\n"));
    EXPECT_FALSE(LutCatalog::isValidCube("/nonexistent/x.cube"));
}

TEST(LutCatalogFile, UserFilesReplaceShippedOnesFirstFolderFirst)
{
    tarvotest::TempDir dir;
    tarvotest::writeFile(dir.file("ship/a.cube"), "x");
    tarvotest::writeFile(dir.file("ship/b.cube"), "x");
    tarvotest::writeFile(dir.file("ship/luts.json"),
                         R"([{"id":"a","name":"A","file":"a.cube"},{"id":"b","name":"B","file":"b.cube"}])");
    const LutCatalog shipped = LutCatalog::load(dir.file("ship"));
    ASSERT_EQ(shipped.luts.size(), 2u);

    // 33³ is 35937, so this file is invalid and the search for a.cube must go on to user2.
    tarvotest::writeFile(dir.file("user1/a.cube"), cube("LUT_3D_SIZE 33", 35936)); // one line short
    tarvotest::writeFile(dir.file("user2/a.cube"), cube("LUT_3D_SIZE 33", 35937));
    // Both folders hold a valid b.cube, which leaves the order of the folders to decide.
    tarvotest::writeFile(dir.file("user1/b.cube"), cube("LUT_3D_SIZE 2", 8));
    tarvotest::writeFile(dir.file("user2/b.cube"), cube("LUT_3D_SIZE 2", 8));
    // No shipped entry uses this file name, so the catalogue must not grow.
    tarvotest::writeFile(dir.file("user1/unknown.cube"), cube("LUT_3D_SIZE 2", 8));

    const LutCatalog c = shipped.withUserOverrides({dir.file("user1"), dir.file("user2")});
    ASSERT_EQ(c.luts.size(), 2u);
    EXPECT_EQ(c.folder, shipped.folder);
    EXPECT_EQ(c.luts[0].path, dir.file("user2/a.cube"));
    EXPECT_EQ(c.luts[0].name, "A (own file)");
    EXPECT_EQ(c.luts[1].path, dir.file("user1/b.cube"));
    EXPECT_EQ(c.luts[1].name, "B (own file)");
    // An override changes path and name; the relative file name stays as shipped.
    EXPECT_EQ(c.luts[0].file, "a.cube");
    EXPECT_EQ(shipped.withUserOverrides({dir.file("nowhere")}), shipped);
}

TEST(LutCatalogFile, FindingTheShippedFolder)
{
    tarvotest::TempDir dir;
    // An empty array is enough, because the search looks for luts.json and not for usable entries.
    tarvotest::writeFile(dir.file("app/bin/luts/luts.json"), "[]");
    tarvotest::writeFile(dir.file("app/luts/luts.json"), "[]");
    tarvotest::writeFile(dir.file("res/luts/luts.json"), "[]");
    const QString exe = dir.file("app/bin/kestrix");
    EXPECT_EQ(LutCatalog::findFolder(exe, dir.file("res")), dir.file("res/luts"));
    // Both app/bin/luts and app/luts exist; the folder beside the program comes before the one a
    // level up.
    EXPECT_EQ(LutCatalog::findFolder(exe, dir.file("nothing")), dir.file("app/bin/luts"));
    EXPECT_EQ(LutCatalog::findFolder(dir.file("app/other/kestrix"), std::nullopt), dir.file("app/luts"));
    EXPECT_FALSE(LutCatalog::findFolder(std::nullopt, dir.file("nothing")));

    // From a build tree, ancestors' shared/luts.
    tarvotest::writeFile(dir.file("src/shared/luts/luts.json"), "[]");
    EXPECT_EQ(LutCatalog::findFolder(dir.file("src/pkg/.build/debug/x/kestrix"), std::nullopt),
              dir.file("src/shared/luts"));
    // The same tree with "build" instead of ".build" finds nothing, so the walk up the ancestors
    // depends on that folder name.
    EXPECT_FALSE(LutCatalog::findFolder(dir.file("src/pkg/build/debug/x/kestrix"), std::nullopt));
}

TEST(LutCatalogShipped, EveryCameraRuleIdIsThereWithAValidCube)
{
    const LutCatalog c = LutCatalog::load(QStringLiteral(KESTRIX_LUT_DIR));
    for (const char* id : {"arri-logc3-awg3", "arri-logc4-awg4", "red-log3g10-rwg", "sony-slog3-sgamut3",
                           "sony-slog3-sgamut3cine", "bmd-film-gen5"}) {
        const auto lut = c.find(QString(id));
        ASSERT_TRUE(lut) << id;
        EXPECT_FALSE(lut->name.isEmpty());
        EXPECT_TRUE(LutCatalog::isValidCube(lut->path)) << id;
    }
    // The shared catalogue finds the shipped one when running from the build folder.
    EXPECT_GE(LutCatalog::shared().luts.size(), 6u);
    EXPECT_EQ(&LutCatalog::shared(), &LutCatalog::shared());
}

TEST(LutCatalogShipped, FfmpegAcceptsTheShippedCubes)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    const LutCatalog c = LutCatalog::load(QStringLiteral(KESTRIX_LUT_DIR));
    // Guards the loop from passing without a single cube, and the dereference of c.folder inside
    // it.
    ASSERT_FALSE(c.luts.empty());
    for (const BuiltinLut& lut : c.luts) {
        // ffmpeg runs inside the catalogue folder and gets the bare file name, which keeps folder
        // names with characters such as a colon out of the filter graph.
        const auto r = tarvotest::run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                 "color=gray:s=32x32:d=0.04", "-vf", "lut3d=file=" + lut.file,
                                                 "-frames:v", "1", "-f", "null", "-"},
                                      *c.folder);
        EXPECT_EQ(r.exitCode, 0) << lut.id.toStdString() << r.err.toStdString();
    }
}
