#pragma once
// A generated card and destinations in a temporary folder, and small helpers the copy tests share.

#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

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

inline void noReports(tarvo::TarvoEngine& engine)
{
    engine.reportWriter = [](const tarvo::TarvoReport&, const tarvo::TarvoPlan&, bool) {};
}

} // namespace copytest
