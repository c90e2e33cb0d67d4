#pragma once
// Real earlier backups made by the copy engine in a temporary folder: a card, destinations, a
// first backup with its reports, hash lists and ASC MHL history, and appends into it.

#include "backups/AppendPlanner.h"
#include "copy/CopyFixture.h"
#include "copy/Engine.h"
#include "foundation/Errors.h"
#include "copy/Scanner.h"
#include "support/HeldFolder.h"
#include "support/CopyTampering.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace backuptest {

using tarvotest::flipByte;

constexpr int64_t kChunk = copytest::kChunk;

// The copy tests' small chunks, with no file synced on its own: a file's manifest record then
// waits for the device flush at the end of the run, as most files do on real cards.
inline tarvo::TarvoOptions options()
{
    tarvo::TarvoOptions o = copytest::smallOptions();
    o.fullSyncThreshold = 1LL << 40;
    return o;
}

// A card, destination roots and the card folders of the first backup.
struct Earlier {
    tarvotest::TempDir tmp;
    QString card = tmp.file("card");
    QStringList roots{tmp.file("d1"), tmp.file("d2")};
    QString date = QStringLiteral("2024-05-01");
    QString name = QStringLiteral("CARD01");

    Earlier()
    {
        for (const QString& r : roots) QDir().mkpath(r);
    }
    QString cardPath(int d) const { return roots[d] + "/" + date + "/" + name; }
    QStringList cardPaths() const
    {
        QStringList out;
        for (int d = 0; d < roots.size(); ++d) out << cardPath(d);
        return out;
    }
    void addFile(const QString& rel, int64_t size, uint64_t seed)
    {
        tarvotest::writeFile(card + "/" + rel, tarvotest::randomBytes(size, seed));
    }
    // The first backup of the card to every root, with reports and ASC MHL.
    tarvo::TarvoReport backup()
    {
        tarvo::TarvoEngine engine(options());
        const tarvo::SourceScan scan = tarvo::Scanner::scan(card);
        return engine.run(tarvo::TarvoPlan(card, scan, date, name, roots));
    }
    tarvo::AppendPlan plan() const
    {
        return tarvo::AppendPlanner::plan(card, tarvotest::hereDisks(cardPaths()), QStringLiteral("ext4"), {}, kChunk);
    }
    tarvo::TarvoReport append(const std::function<void(tarvo::TarvoEngine&)>& adjust = {})
    {
        tarvo::TarvoEngine engine(options());
        if (adjust) adjust(engine);
        return engine.run(plan().copyPlan());
    }
};

// A standard card: two clips in folders and one at the top.
inline void standardCard(Earlier& s)
{
    s.addFile("DCIM/100/A001.MOV", 3 * kChunk + 17, 1);
    s.addFile("DCIM/100/A002.MOV", kChunk, 2);
    s.addFile("TOP.XML", 300, 3);
}

// Edits a JSON report in place.
inline void editReport(const QString& path, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject o = QJsonDocument::fromJson(tarvotest::readFile(path)).object();
    edit(o);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson());
}

// Sets a file's state on one destination column of a report.
inline void setState(const QString& reportPath, const QString& rel, int column, const QString& state)
{
    editReport(reportPath, [&](QJsonObject& o) {
        QJsonArray files = o.value("files").toArray();
        for (qsizetype i = 0; i < files.size(); ++i) {
            QJsonObject f = files[i].toObject();
            if (f.value("path").toString() != rel) continue;
            QJsonArray d = f.value("destinations").toArray();
            d[column] = state;
            f["destinations"] = d;
            files[i] = f;
        }
        o["files"] = files;
    });
}

inline QString reportFile(const QString& cardPath, int generation = 1)
{
    return cardPath + "/_REPORT/" + tarvo::TarvoReport::jsonName(generation);
}

// The TarvoError a call throws, or none.
template <typename F>
std::optional<tarvo::TarvoError> refusal(F&& call)
{
    try {
        call();
    } catch (const tarvo::TarvoError& e) {
        return e;
    }
    return std::nullopt;
}

inline QStringList mhlFiles(const QString& cardPath)
{
    return QDir(cardPath + "/ascmhl").entryList({"*.mhl"}, QDir::Files, QDir::Name);
}

// The ASC MHL schema of the shared folder, when it is there.
inline std::optional<QString> schema(const QString& name)
{
    const QString path = tarvotest::ascMhlDir() + "/" + name;
    if (!QFileInfo::exists(path)) return std::nullopt;
    return path;
}

} // namespace backuptest
