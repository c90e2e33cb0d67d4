#pragma once
// Hand-made card reports shared by the record tests.

#include "foundation/Messages.h"
#include "records/Report.h"

#include <QDateTime>

namespace reportfixtures {

inline QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// A two-destination report with a bit of everything: a failed file, clips with frame rates and
// content warnings, pauses, notes, skipped entries, set-aside copies and proxy settings.
inline tarvo::TarvoReport fullReport()
{
    using namespace tarvo;
    TarvoReport::Destination a("/media/a", "/media/a/2024-05-01/A001", "ext4", 2, 1);
    a.verifyMethod = "read-back";
    a.volumeSerial = "1234-ABCD";
    a.verifyNote = "cache";
    TarvoReport::Destination b("/media/b", "/media/b/2024-05-01/A001", "exfat", 1, 2);
    QList<TarvoReport::FileEntry> files{
        {"DCIM/A001.mov", 2000000000, utc("2024-04-30T08:00:00Z"), QString("00000000000000ff"),
         std::nullopt, QString("d41d8cd98f00b204e9800998ecf8427e"), std::nullopt,
         {"verified", "verified"}, {std::nullopt, std::nullopt}, std::nullopt},
        {"DCIM/A002.mov", 500000000, utc("2024-04-30T08:01:00Z"), QString("1111111111111111"),
         std::nullopt, std::nullopt, std::nullopt, {"verified", "failed"},
         {std::nullopt, QString("write failed")}, QList<bool>{false, true}},
        {"DCIM/A003.mov", 0, utc("2024-04-30T08:02:00Z"), std::nullopt, std::nullopt,
         std::nullopt, QString("read error"), {"failed", "failed"}, {QString("e1"), QString("e2")},
         std::nullopt},
    };
    TarvoReport r("A001", "2024-05-01", "/media/card/A001", "exfat", utc("2024-05-01T10:00:00Z"),
                  utc("2024-05-01T10:00:22Z"), utc("2024-05-01T10:00:33Z"), true, 3, 2500000000LL,
                  {a, b}, files, {".Trashes", ".DS_Store"});
    r.hashAlgorithms = QStringList{"xxh64", "md5"};
    r.copyPausedSeconds = 2.0;
    r.verifyPausedSeconds = 0.5;
    r.safeToFormatSeconds = 31.0;
    r.verifyIncomplete = true;
    r.verifyNotes = QStringList{"Verified by reading through the Linux page cache: b (2 reads)"};
    r.project = "Feature";
    r.setAside = QList<SetAsideCopy>{{1, "DCIM/A002.mov", "DCIM/.A002.mov.aside"}};
    r.proxy = ProxySettings{};

    auto clip = [](const QString& name, const std::optional<QString>& rate,
                   const std::optional<QString>& capture, bool cameraProxy) {
        ClipEntry e(Clip{name, "DCIM/" + name + ".mov", ClipFormat::video, {"DCIM/" + name + ".mov"},
                         1000, cameraProxy});
        ClipInfo info;
        info.frameRate = rate;
        info.captureFrameRate = capture;
        info.codec = "h264 High";
        e.info = info;
        return e;
    };
    ClipEntry c1 = clip("A001", QString("25"), std::nullopt, false);
    c1.proxyStatus = ProxyStatus::done;
    c1.proxyPath = "_PROXY/A001.mov";
    c1.proxySeconds = 3.5;
    c1.lut = LutUse::off(LutUse::offInSettings());
    ClipEntry c2 = clip("A002", QString("24000/1001"), std::nullopt, false);
    c2.content = ClipContent(ClipContent::warn);
    c2.content->timecode = "10:00:01:05";
    c2.content->kind = "decode";
    ClipEntry c3 = clip("A003", QString("25"), QString("50"), false);
    c3.content = ClipContent(ClipContent::warn);
    c3.probeError = "probe failed";
    ClipEntry c4 = clip("A004S03", QString("25"), std::nullopt, true);
    c4.proxyNote = "camera proxy";
    r.clips = {c1, c2, c3, c4};
    return r;
}

// The smallest verified report with one destination.
inline tarvo::TarvoReport plainReport()
{
    using namespace tarvo;
    TarvoReport::Destination a("/media/a", "/media/a/2024-05-01/A001", "ext4", 1, 0);
    QList<TarvoReport::FileEntry> files{
        {"A001.mov", 1500000, utc("2024-04-30T08:00:00Z"), QString("00000000000000ff"),
         std::nullopt, std::nullopt, std::nullopt, {"verified"}, {std::nullopt}, std::nullopt}};
    return TarvoReport("A001", "2024-05-01", "/media/card", "vfat", utc("2024-05-01T10:00:00Z"),
                       utc("2024-05-01T10:00:10Z"), utc("2024-05-01T10:00:12Z"), true, 1, 1500000,
                       {a}, files, {});
}

// A report of a backup onto two disks, FLOWDST1 holding the card and FLOWDST2 not, as the job
// writes it at its end onto the disk that holds the card: FLOWDST2 failed (unmounted during the
// copy: it is listed first or second) or was left out of an append for a refusal before. What the
// run knew before it judged the disks stays in it, as the old records had it: a time the card
// became safe to format, a verification result missing where the failed disk was, and the cache
// check the failed disk answered from its empty mount point.
struct DiskOutCase {
    const char* what;
    bool leftOut;      // left out of an append (refused for letter case before), else failed
    bool failedFirst;  // the failed disk is the first destination
};

inline const DiskOutCase diskOutCases[] = {
    {"a disk that failed, listed first", false, true},
    {"a disk that failed, listed second", false, false},
    {"a disk left out of an append, refused for letter case before", true, false},
};

inline const QString goodRoot = QStringLiteral("/media/FLOWDST1");
inline const QString outRoot = QStringLiteral("/media/FLOWDST2");
inline QString cardPathOn(const QString& root) { return root + QStringLiteral("/2024-05-01/FLOWN"); }
inline const QString probeNote = QStringLiteral(
    "cannot check reads past the cache (open /media/FLOWDST2/2024-05-01/FLOWN/.tarvo-probe: No such file or directory) "
    "\u2014 verified by reading back");

// Why the disk holds nothing of the run: its failure, or its refusal.
inline QString outReason(const DiskOutCase& c)
{
    return c.leftOut ? QStringLiteral("its file system ignores letter case and cannot keep both CLIPS/A.MOV and "
                                      "CLIPS/a.mov, names on the card that differ only by case")
                     : tarvo::Msg::rootOnAnotherDisk(outRoot);
}

inline tarvo::TarvoReport reportWithDiskOut(const DiskOutCase& c)
{
    using namespace tarvo;
    TarvoReport::Destination good(goodRoot, cardPathOn(goodRoot), "ext4", 1, 0);
    good.verifyMethod = QStringLiteral("read-back");
    good.volumeSerial = QStringLiteral("1234-ABCD");
    TarvoReport::Destination out(outRoot, cardPathOn(outRoot), "exfat", 0, 1);
    out.verifyMethod = QStringLiteral("read-back");
    out.verifyNote = probeNote;
    out.failure = outReason(c);
    TarvoReport::FileEntry file{"CLIPS/B.MOV", 1500000, utc("2024-04-30T08:00:00Z"), QString("00000000000000ff"),
                                std::nullopt, std::nullopt, std::nullopt, {"verified"}, {std::nullopt}, std::nullopt};
    QList<TarvoReport::Destination> dests{good};
    if (!c.leftOut) {
        const QString error = QStringLiteral("open ") + cardPathOn(outRoot) + QStringLiteral("/CLIPS/B.MOV: No such file or directory");
        dests.insert(c.failedFirst ? 0 : 1, out);
        file.destinations.insert(c.failedFirst ? 0 : 1, QStringLiteral("failed"));
        file.errors.insert(c.failedFirst ? 0 : 1, error);
    }
    TarvoReport r("FLOWN", "2024-05-01", "/media/card", "exfat", utc("2024-05-01T10:00:00Z"),
                  utc("2024-05-01T10:00:20Z"), utc("2024-05-01T10:00:31Z"), true, 1, 1500000, dests, {file}, {});
    if (c.leftOut) {
        r.generation = 3;
        r.leftOut = {{outRoot, cardPathOn(outRoot), outReason(c)}};
    } else {
        r.verifyIncomplete = true;
    }
    r.safeToFormatSeconds = 31.3;
    return r;
}

} // namespace reportfixtures
