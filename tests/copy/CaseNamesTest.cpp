// Which names of a card one disk that ignores letter case would take for one, and the question to
// a disk whether it does.

#include "copy/CaseNames.h"
#include "platform/ExfatFuseVolume.h"
#include "platform/FileCalls.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(CaseNames, TheFirstTwoNamesThatDifferOnlyInCase)
{
    const struct {
        const char* what;
        QStringList files;
        QStringList dirs;
        std::optional<std::pair<QString, QString>> pair;
    } cases[] = {
        {"names that differ in more than case", {"CLIPS/A.MOV", "CLIPS/B.MOV", "A.MOV"}, {"CLIPS"}, std::nullopt},
        {"one folder: the first as listed first", {"CLIPS/A.MOV", "CLIPS/B.MOV", "CLIPS/a.mov"}, {"CLIPS"},
         std::pair<QString, QString>("CLIPS/A.MOV", "CLIPS/a.mov")},
        {"folders alike hold other names: the folders are the pair", {"CLIPS/A.MOV", "clips/B.MOV"}, {"CLIPS", "clips"},
         std::pair<QString, QString>("CLIPS", "clips")},
        {"a folder deeper down", {"DCIM/100CANON/X.CR3", "DCIM/100canon/Y.CR3"}, {},
         std::pair<QString, QString>("DCIM/100CANON", "DCIM/100canon")},
        {"a file and a folder", {"CLIP", "clip/A.MOV"}, {"clip"}, std::pair<QString, QString>("CLIP", "clip")},
        {"an empty folder and a file", {"NOTES"}, {"notes"}, std::pair<QString, QString>("NOTES", "notes")},
        {"letters beyond ASCII", {"CLIPS/\u00C9T\u00C9.MOV", "CLIPS/\u00E9t\u00E9.MOV"}, {},
         std::pair<QString, QString>("CLIPS/\u00C9T\u00C9.MOV", "CLIPS/\u00E9t\u00E9.MOV")},
        {"a folder that the files name again is no pair", {"A/B/C.MOV", "A/B/D.MOV", "A/E.MOV"}, {"A", "A/B"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<SourceFile> files;
        for (const QString& f : c.files) files.append(SourceFile(f, 1, 0, 0));
        EXPECT_EQ(CaseNames::firstPair(files, c.dirs), c.pair);
    }
}

// The probe's answer on a disk that keeps case and on one that ignores it, without a trace left;
// no answer where no file can be made.
TEST(CaseNames, TheDiskIsAskedWhetherItFoldsCase)
{
    tarvotest::TempDir tmp;
    EXPECT_EQ(FileCalls::foldsCase(tmp.path()), std::optional<bool>(false));
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(FileCalls::foldsCase(tmp.file("missing")), std::nullopt);

    tarvotest::ExfatFuseVolume exfat;
    if (!exfat.ready())
        GTEST_SKIP() << exfat.why().toStdString();
    const QString folder = exfat.file("DEST");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(FileCalls::foldsCase(folder), std::optional<bool>(true));
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Which two names each kind of disk takes for one: exFAT through its up-case table keeps apart
// what Unicode case folding joins (the Kelvin sign, the long s, the micro sign), FAT folds A to Z
// alone, a folder with case folding on folds Unicode's way, composed or not.
TEST(CaseNames, EachKindOfDiskFoldsItsOwnWay)
{
    const struct {
        const char* what;
        QString first, second;
        bool ascii, exfat, unicode;
    } cases[] = {
        {"a and A", "clip.mov", "CLIP.MOV", true, true, true},
        {"\u00e9 and \u00c9", "\u00e9t\u00e9.mov", "\u00c9T\u00c9.mov", false, true, true},
        {"\u03c3 and \u03c2 (both \u03a3 up)", "\u03c3", "\u03c2", false, true, true},
        {"k and the Kelvin sign", "k.mov", "\u212a.mov", false, false, true},
        {"s and the long s", "s.mov", "\u017f.mov", false, false, true},
        {"the micro sign and mu", "\u00b5s.mov", "\u03bcs.mov", false, false, true},
        {"i and the dotless \u0131", "i.mov", "\u0131.mov", false, false, false},
        {"\u00e9 composed and not", "\u00e9.mov", "e\u0301.mov", false, false, true},
        {"names that differ in more", "a.mov", "b.mov", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<SourceFile> files{SourceFile("CLIPS/" + c.first, 1, 0, 0), SourceFile("CLIPS/" + c.second, 1, 0, 0)};
        const std::pair<CaseFold, bool> folds[] = {{CaseFold::none, false},
                                                   {CaseFold::ascii, c.ascii},
                                                   {CaseFold::exfat, c.exfat},
                                                   {CaseFold::unicode, c.unicode}};
        for (const auto& [fold, joined] : folds) {
            SCOPED_TRACE(int(fold));
            EXPECT_EQ(CaseNames::firstPair(files, {}, fold).has_value(), joined);
            EXPECT_EQ(CaseFolds::key(c.first, fold) == CaseFolds::key(c.second, fold), joined);
        }
    }
}

namespace {

// The up-case table of an exFAT volume image, unit by unit (its run-length form undone); empty
// when the image holds none.
QList<char16_t> upcaseTableOf(const QByteArray& image)
{
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    if (image.size() < 512 || image.mid(3, 8) != "EXFAT   ") return {};
    const qint64 sector = qint64(1) << quint8(image[108]);
    const qint64 cluster = sector << quint8(image[109]);
    const qint64 heap = qint64(u32(88)) * sector;
    const auto clusterAt = [&](quint32 n) { return heap + qint64(n - 2) * cluster; };
    const qint64 root = clusterAt(u32(96));
    for (qint64 at = root; at + 32 <= root + cluster && at + 32 <= image.size(); at += 32) {
        if (quint8(image[at]) != 0x82) continue;
        const qint64 from = clusterAt(u32(at + 20));
        const qint64 length = qFromLittleEndian<quint64>(image.constData() + at + 24);
        QList<char16_t> table;
        for (qint64 i = from; i + 1 < from + length; i += 2) {
            const char16_t unit = qFromLittleEndian<quint16>(image.constData() + i);
            // 0xFFFF then a count: that many units that map to themselves.
            if (unit == 0xFFFF && i + 3 < from + length) {
                const int same = qFromLittleEndian<quint16>(image.constData() + i + 2);
                for (int n = 0; n < same; ++n) table.append(char16_t(table.size()));
                i += 2;
                continue;
            }
            table.append(unit);
        }
        return table;
    }
    return {};
}

} // namespace

// The table the exFAT fold uses is the one mkfs.exfat writes onto a new volume, unit by unit.
TEST(CaseNames, TheExFatFoldIsTheTableMkfsWrites)
{
    if (!tarvotest::hasTool("mkfs.exfat"))
        GTEST_SKIP() << "exfatprogs not installed";
    tarvotest::TempDir tmp;
    const QString img = tmp.file("disk.img");
    {
        QFile f(img);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(8 << 20));
    }
    ASSERT_EQ(tarvotest::run("mkfs.exfat", {img}).exitCode, 0);
    QFile f(img);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<char16_t> table = upcaseTableOf(f.readAll());
    ASSERT_EQ(table.size(), 65536);
    int differ = 0;
    for (int u = 0; u < 65536; ++u)
        if (CaseFolds::exfatUpper(char16_t(u)) != table[u] && ++differ <= 10)
            ADD_FAILURE() << std::hex << "unit " << u << ": ours " << int(CaseFolds::exfatUpper(char16_t(u)))
                          << ", the volume's " << int(table[u]);
    EXPECT_EQ(differ, 0);
}

// The disk itself agrees: on a real exFAT volume, a file made under one name is found under the
// other exactly where the exFAT fold joins the two; the question to the disk tells its kind.
TEST(CaseNames, AnExFatDiskJoinsTheNamesItsFoldJoins)
{
    tarvotest::ExfatFuseVolume exfat;
    if (!exfat.ready())
        GTEST_SKIP() << exfat.why().toStdString();
    const QString folder = exfat.file("DEST");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(FileCalls::caseFold(folder), std::optional<CaseFold>(CaseFold::exfat));
    const std::pair<QString, QString> pairs[] = {
        {"a.mov", "A.MOV"},       {"\u00e9t\u00e9", "\u00c9T\u00c9"}, {"\u03c3", "\u03c2"},
        {"k.mov", "\u212a.mov"}, {"s.mov", "\u017f.mov"},           {"\u00b5s", "\u03bcs"},
        {"i.mov", "\u0131.mov"}, {"\u00fe", "\u00de"},              {"\u0434", "\u0414"},
    };
    int n = 0;
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first.toStdString() + " / " + second.toStdString());
        const QString dir = folder + "/" + QString::number(++n);
        ASSERT_TRUE(QDir().mkpath(dir));
        tarvotest::writeFile(dir + "/" + first, "x");
        EXPECT_EQ(QFileInfo::exists(dir + "/" + second),
                  CaseFolds::key(first, CaseFold::exfat) == CaseFolds::key(second, CaseFold::exfat));
    }
    tarvotest::TempDir kept;
    EXPECT_EQ(FileCalls::caseFold(kept.path()), std::optional<CaseFold>(CaseFold::none));
}
