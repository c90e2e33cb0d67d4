// A card backed up verified and read again in the reader while it holds files no disk has (here
// a folder added by hand whose files were written again since): its backup's rows in Today and in the history tab stop calling it safe to
// format, as its tile does, their days' headers stop saying "all verified" over them, and both say
// so again once the card is gone. Read as the window reads them: the day groups the window takes
// each time the model says the history changed.

#include "ModelAppHarness.h"

#include "cards/HistoryRecorder.h"
#include "copy/Scanner.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using namespace modelapp;

namespace {

// Every row of the entry the window shows, in Today and in the history tab.
QList<QVariantMap> rowsOf(AppModel& m, const QString& id)
{
    QList<QVariantMap> out;
    QVariantList days = m.property("historyDayList").toList();
    days.prepend(m.property("todayDay").toMap());
    for (const QVariant& day : days) {
        const QVariantList rows = day.toMap().value("rows").toList();
        for (const QVariant& r : rows)
            if (r.toMap().value("id").toString() == id) out << r.toMap();
    }
    return out;
}

// The header of every day that lists the entry, in Today and in the history tab.
QStringList headersOf(AppModel& m, const QString& id)
{
    QStringList out;
    QVariantList days = m.property("historyDayList").toList();
    days.prepend(m.property("todayDay").toMap());
    for (const QVariant& day : days) {
        const QVariantList rows = day.toMap().value("rows").toList();
        if (std::any_of(rows.begin(), rows.end(), [&](const QVariant& r) { return r.toMap().value("id").toString() == id; }))
            out << day.toMap().value("summary").toString();
    }
    return out;
}

QString statuses(const QList<QVariantMap>& rows)
{
    QStringList out;
    for (const QVariantMap& r : rows) out << r.value("status").toString() + " (" + r.value("tone").toString() + ")";
    return out.join(" | ");
}

bool anySafe(const QList<QVariantMap>& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const QVariantMap& r) {
        return r.value("status").toString().contains("safe to format") || r.value("tone").toString() == "success";
    });
}

struct CardCase {
    const char* name;
    // What happens to the card after its backup, before it is read again.
    std::function<void(const QString& card)> change;
    // What its rows say then; empty: they still call it safe.
    QString says;
    // What its day's header says then.
    QString header;
};

} // namespace

TEST(HistoryCardOnNoDisk, ABackupsRowsStopSayingSafeWhileItsCardHoldsFilesOnNoDisk)
{
    // A folder added by hand is known by the paths and sizes of its files: a file written again
    // at its size since the backup (a new take over an old one) is a file no disk has.
    const auto rewrite = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(600),
                                  QFileDevice::FileModificationTime));
    };
    const QList<CardCase> cases = {
        {"the same card", [](const QString&) {}, QString(), "1 card \u00b7 4.00 KB \u00b7 all verified"},
        {"a file written again",
         [&](const QString& card) { rewrite(card + "/CLIPS/A001C002.MOV"); },
         "! 2 copies verified \u00b7 1 file on the card is on no disk \u00b7 do not format",
         "1 card \u00b7 4.00 KB \u00b7 1 card with files on no disk"},
        {"two files written again",
         [&](const QString& card) {
             rewrite(card + "/CLIPS/A001C001.MOV");
             rewrite(card + "/CLIPS/A001C002.MOV");
         },
         "! 2 copies verified \u00b7 2 files on the card are on no disk \u00b7 do not format",
         "1 card \u00b7 4.00 KB \u00b7 1 card with files on no disk"},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const QString card = folder(h.tmp, "footage/A001");
        tarvotest::writeFile(card + "/CLIPS/A001C001.MOV", QByteArray(2000, 'a'));
        tarvotest::writeFile(card + "/CLIPS/A001C002.MOV", QByteArray(2000, 'b'));
        const QDateTime finished = QDateTime::currentDateTimeUtc();
        const QString date = finished.toString("yyyy-MM-dd");
        tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), card, "A001", date, finished);
        e.success = e.verified = true;
        for (const QString disk : {"D1", "D2"}) {
            const QString cardFolder = folder(h.tmp, QString("dest/%1/%2/A001").arg(disk, date));
            e.destinations << tarvo::HistoryDestination(h.tmp.file("dest/" + disk), cardFolder);
        }
        auto [done, list] = tarvo::HistoryRecorder::withCard(e, std::nullopt, tarvo::Scanner::scan(card), std::nullopt);
        const tarvo::HistoryStore store(h.tmp.file("support"), 5, 5000);
        ASSERT_EQ(store.update(done.id, std::nullopt,
                               [done = done, list = list](const auto&) {
                                   return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                       {done, list});
                               }),
                  tarvo::HistoryWrite::written);
        const QString id = done.id;

        AppModel& m = h.make();
        ASSERT_FALSE(rowsOf(m, id).isEmpty());
        EXPECT_TRUE(anySafe(rowsOf(m, id))) << statuses(rowsOf(m, id)).toStdString();
        const QString verified = "1 card \u00b7 4.00 KB \u00b7 all verified";
        const QStringList twice {verified, verified};
        EXPECT_EQ(headersOf(m, id).join(" | ").toStdString(), twice.join(" | ").toStdString());

        // What the window shows: the rows and their days' headers as read at each word that the
        // history changed.
        QList<QVariantMap> shown = rowsOf(m, id);
        QStringList headers = headersOf(m, id);
        QObject::connect(&m, &AppModel::historyChanged, [&] {
            shown = rowsOf(m, id);
            headers = headersOf(m, id);
        });

        c.change(card);
        h.pickers->folders.push_back(card);
        m.addManualSource();
        ASSERT_TRUE(waitFor([&] { return m.insights().contains(card) && !m.isInspecting(card); }));
        ASSERT_TRUE(m.insights().value(card).match.has_value());
        ASSERT_FALSE(shown.isEmpty());
        // Today's header and the history tab's day count the card as its rows call it.
        EXPECT_EQ(headers.join(" | ").toStdString(), QStringList({c.header, c.header}).join(" | ").toStdString());
        if (QString(c.says).isEmpty()) {
            EXPECT_TRUE(anySafe(shown)) << statuses(shown).toStdString();
            continue;
        }
        for (const QVariantMap& r : shown) {
            EXPECT_EQ(r.value("status").toString().toStdString(), c.says.toStdString());
            EXPECT_EQ(r.value("tone").toString(), "warn");
        }
        EXPECT_FALSE(anySafe(shown)) << statuses(shown).toStdString();
        // Read from the card's own reading, as its tile is.
        EXPECT_EQ(m.insights().value(card).match->kind, tarvo::HistoryMatchKind::changed);

        // The card gone from the reader, nothing is known against the backup any more.
        m.removeManualSource(card);
        ASSERT_TRUE(waitFor([&] { return !m.insights().contains(card); }));
        EXPECT_TRUE(anySafe(shown)) << statuses(shown).toStdString();
        EXPECT_EQ(headers.join(" | ").toStdString(), twice.join(" | ").toStdString());
    }
}
