#pragma once
// A generated card and destinations in a temporary folder, and small helpers the copy tests share.

#include "copy/CopyFaults.h"
#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/mount.h>

namespace copytest {

constexpr int64_t kChunk = 64 * 1024;

inline tarvo::TarvoOptions smallOptions()
{
    tarvo::TarvoOptions o;
    o.chunkSize = kChunk;
    o.bufferCount = 4;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    o.fullSyncThreshold = 4 * kChunk;
    o.checkpointBlocks = 4;
    return o;
}

// A card with every size that matters around the chunk size, nested folders, hidden junk and a
// symbolic link. Returns the files that the scanner keeps (relative path → bytes).
inline QMap<QString, QByteArray> makeCard(const QString& card, uint64_t seed = 7)
{
    QMap<QString, QByteArray> files;
    auto add = [&](const QString& rel, int64_t size) {
        const QByteArray bytes = tarvotest::randomBytes(size, seed + uint64_t(files.size()) * 31);
        tarvotest::writeFile(card + "/" + rel, bytes);
        files.insert(rel, bytes);
    };
    add("EMPTY.BIN", 0);
    add("ONE.BIN", 1);
    add("DCIM/100CANON/IMG_0001.CR3", kChunk);
    add("DCIM/100CANON/IMG_0002.CR3", kChunk + 1);
    add("DCIM/100CANON/IMG_0003.CR3", 3 * kChunk);
    add("DCIM/100CANON/IMG_0004.CR3", 3 * kChunk + 1);
    add("PRIVATE/M4ROOT/CLIP/C0001.MP4", 9 * kChunk + 12345);
    add("PRIVATE/M4ROOT/CLIP/C0002.MP4", 5000);
    add("A001/A001C001.mov", 2 * kChunk - 1);
    // Hidden junk the scanner leaves out.
    tarvotest::writeFile(card + "/.DS_Store", "junk");
    tarvotest::writeFile(card + "/DCIM/._IMG_0001.CR3", "junk");
    tarvotest::writeFile(card + "/.Spotlight-V100/Store-V2/x", "junk");
    tarvotest::writeFile(card + "/.fseventsd/fseventsd-uuid", "junk");
    QFile::link(card + "/ONE.BIN", card + "/LINK.BIN");
    return files;
}

// A plan for the card to the destination roots (no preflight: the tests own their folders).
inline tarvo::TarvoPlan planFor(const QString& card, const QStringList& roots, const QString& name = "CARD01")
{
    tarvo::SourceScan scan = tarvo::Scanner::scan(card);
    return tarvo::TarvoPlan(card, scan, "2024-05-01", name, roots);
}

inline QStringList partFilesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(".tarvo-part")) found.append(p);
    }
    return found;
}

// A size-limited tmpfs mounted at dir for the life of the object (root only).
class TmpfsMount {
public:
    TmpfsMount(const QString& dir, const QString& options)
        : dir_(dir)
    {
        QDir().mkpath(dir);
        const QByteArray d = QFile::encodeName(dir);
        const QByteArray o = options.toUtf8();
        ok_ = ::mount("tmpfs", d.constData(), "tmpfs", 0, o.constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (ok_) ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
    }
    bool ok() const { return ok_; }
    bool remountReadOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(dir_).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QString dir_;
    bool ok_ = false;
};

// The faults of a copy run as plain functions, each asked only when set.
struct Faults : tarvo::CopyFaults {
    std::function<void(int)> beforeFile;
    std::function<void(int)> afterChunk;
    std::function<bool(int, int64_t)> crashAfter;
    std::function<void(int, int)> beforeWriteOf;
    std::function<double(int)> stallAheadOf;
    std::function<int(int, int)> writeErrorOf;
    std::function<int(int)> flushErrorOf;
    std::function<void(int, const QString&)> beforeRenameTo;
    std::function<void(int, const QString&)> beforePartOpenOf;
    std::function<void()> beforeRead;
    std::function<void(int)> afterVerify;
    std::function<void()> beforePending;
    std::function<std::optional<int64_t>(const QString&)> freeBytes;
    bool skipReports = false;

    void beforeFileCopy(int file) override { if (beforeFile) beforeFile(file); }
    void afterChunkRead(int file) override { if (afterChunk) afterChunk(file); }
    bool crashAfterBlock(int file, int64_t block) override { return crashAfter && crashAfter(file, block); }
    void beforeWrite(int dest, int file) override { if (beforeWriteOf) beforeWriteOf(dest, file); }
    double stallClockAhead(int dest) override { return stallAheadOf ? stallAheadOf(dest) : 0; }
    int writeError(int dest, int file) override { return writeErrorOf ? writeErrorOf(dest, file) : 0; }
    int flushError(int dest) override { return flushErrorOf ? flushErrorOf(dest) : 0; }
    void beforeRename(int dest, const QString& path) override { if (beforeRenameTo) beforeRenameTo(dest, path); }
    void beforePartOpen(int dest, const QString& path) override { if (beforePartOpenOf) beforePartOpenOf(dest, path); }
    void beforeReadBack() override { if (beforeRead) beforeRead(); }
    void afterVerifyChunk(int dest) override { if (afterVerify) afterVerify(dest); }
    void beforePendingReports() override { if (beforePending) beforePending(); }
    bool replaceReports(const tarvo::TarvoReport&, const tarvo::TarvoPlan&, bool) override { return skipReports; }
    std::optional<int64_t> freeSpace(const QString& path) override
    {
        return freeBytes ? freeBytes(path) : std::nullopt;
    }
};

// The faults of the engine, made and set on first use.
inline Faults& faultsOf(tarvo::TarvoEngine& engine, std::shared_ptr<Faults>& holder)
{
    if (!holder) {
        holder = std::make_shared<Faults>();
        engine.setFaults(holder);
    }
    return *holder;
}

// An engine that writes no reports (the tests that do not look at them run faster).
inline std::shared_ptr<Faults> noReports(tarvo::TarvoEngine& engine)
{
    auto faults = std::make_shared<Faults>();
    faults->skipReports = true;
    engine.setFaults(faults);
    return faults;
}

} // namespace copytest
