#pragma once
// A card copied with its read-back deferred to several destinations inside one temporary folder,
// and what a verification session needs of that copy.

#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "platform/PauseGate.h"
#include "records/Report.h"
#include "support/CopyTampering.h"
#include "support/TestSupport.h"
#include "verify/VerifySession.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <thread>

namespace sessiontest {

constexpr int64_t kBlock = 64 * 1024;

// Files of a small card: clips the proxy pass can verify (QuickTime, MP4, a two-part RAW clip)
// and plain files, around the block size.
inline QMap<QString, QByteArray> standardCard()
{
    QMap<QString, QByteArray> files;
    uint64_t seed = 11;
    auto add = [&](const QString& rel, int64_t size) { files.insert(rel, tarvotest::randomBytes(size, seed++)); };
    add("EMPTY.BIN", 0);
    add("ONE.BIN", 1);
    add("BIG.BIN", 5 * kBlock + 777);
    add("A001/A001C001.mov", 3 * kBlock + 10);
    add("A001/A001C002.MP4", 2 * kBlock);
    add("A001/A001C003.avi", kBlock + 5);
    add("BRAW/A002_C001.braw", 4 * kBlock + 3);
    return files;
}

struct Copied {
    QString card;
    QStringList roots;
    QStringList cardPaths;
    tarvo::TarvoReport report;
    std::vector<std::vector<uint64_t>> blocks;
    std::vector<double> rates;
    std::shared_ptr<tarvo::PauseGate> gate;
    tarvo::VerifySession::CopyIds copies; // each copy's identity as the copy wrote it
    tarvo::VerifySession::HeldFolders folders; // each card folder as the run holds it

    int fileIndex(const QString& rel) const
    {
        for (int i = 0; i < report.files.size(); ++i)
            if (report.files[i].path == rel) return i;
        return -1;
    }
    QString destFile(int d, const QString& rel) const { return cardPaths[d] + "/" + rel; }
};

// Writes the card under <tmp>/card and copies it to <tmp>/d1 … d<n> with the read-back deferred.
inline Copied deferredCopy(const tarvotest::TempDir& tmp, int destinations,
                           const QMap<QString, QByteArray>& files = standardCard())
{
    Copied c;
    c.card = tmp.file("card");
    QDir().mkpath(c.card);
    for (auto it = files.begin(); it != files.end(); ++it) tarvotest::writeFile(c.card + "/" + it.key(), it.value());
    for (int d = 0; d < destinations; ++d) {
        c.roots.append(tmp.file(QStringLiteral("d%1").arg(d + 1)));
        QDir().mkpath(c.roots.last());
    }
    tarvo::TarvoOptions o;
    o.chunkSize = kBlock;
    o.bufferCount = 4;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    o.verify = true;
    o.deferVerify = true;
    tarvo::TarvoEngine engine(o);
    const tarvo::SourceScan scan = tarvo::Scanner::scan(c.card);
    const tarvo::TarvoPlan plan(c.card, scan, "2024-05-01", "CARD01", c.roots);
    c.report = engine.run(plan);
    c.cardPaths = engine.plan()->cardPaths();
    c.blocks = engine.fileBlocks();
    c.rates = engine.writeRates();
    c.gate = engine.pauses();
    c.copies = engine.copyIds();
    const auto ran = engine.plan();
    c.folders = ran->cardFolders;
    return c;
}

// A session over the copy. classicWhy: per destination why it is read back (none: it may be
// the primary); by default every destination has a reason, so there is no primary.
inline std::shared_ptr<tarvo::VerifySession> sessionFor(
    const Copied& c, std::optional<QList<std::optional<QString>>> classicWhy = std::nullopt,
    std::optional<int> preferred = std::nullopt, tarvo::VerifySession::CardBlockReader cardBlock = {})
{
    QList<std::optional<QString>> why;
    if (classicWhy)
        why = *classicWhy;
    else
        for (int d = 0; d < c.cardPaths.size(); ++d) why.append(QStringLiteral("read back in this test"));
    return tarvo::VerifySession::make(c.report, c.cardPaths, c.blocks, kBlock, c.rates, preferred, why, c.gate,
                                      std::move(cardBlock),
                                      [](int d) { return QStringLiteral("Disk%1").arg(d + 1); }, c.copies,
                                      c.folders);
}

// Polls a condition for up to ten seconds (the condition is expected to come true much sooner).
inline bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Polls a condition for up to two minutes: a watchdog only, for a wait that ends when the code
// under test does what it must and would otherwise last for good.
inline bool eventuallyOrWatchdog(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Flips one byte of a file in place (the copy on a destination going bad after the copy).
inline void flipByte(const QString& path, int64_t offset) { tarvotest::flipByte(path, offset, 0x5a); }

} // namespace sessiontest
