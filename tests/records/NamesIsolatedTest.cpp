// Names in the human-read card reports are isolated, so that a name holding a right-to-left
// override cannot turn the report's own words around it; the machine-read files keep every name
// byte for byte.

#include "ReportFixtures.h"

#include "records/HTMLReport.h"
#include "records/Report.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

const QChar kOverride(0x202E);

// "exe.mov" shown backwards: a name that pretends to be a movie.
QString hostile(const QString& start)
{
    return start + kOverride + "vom.exe";
}

TarvoReport hostileReport()
{
    TarvoReport r = reportfixtures::fullReport();
    r.cardName = hostile("A001");
    r.source = "/media/" + hostile("card");
    r.destinations[0].root = "/media/" + hostile("a");
    r.destinations[0].cardPath = "/media/a/2024-05-01/" + hostile("A001");
    for (auto& f : r.files) f.path = "DCIM/" + hostile(f.path.mid(5, 4));
    r.skipped = {hostile(".Trashes")};
    for (auto& c : r.clips) {
        c.clip.name = hostile(c.clip.name);
        c.clip.path = "DCIM/" + c.clip.name + ".mov";
    }
    r.proxy->extraFolder = "/media/" + hostile("extra");
    return r;
}

} // namespace

TEST(ReportNames, EveryNameInAHumanReadReportIsIsolated)
{
    const TarvoReport r = hostileReport();
    const QDateTime now = reportfixtures::utc("2024-05-01T11:00:00Z");
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"card report", HTMLReport::render(r, false, now)},
        {"printed card report", HTMLReport::render(r, true, now)},
        {"text report", r.summary()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.text.contains(kOverride)) << "names are shown as they are";
        EXPECT_EQ(tarvotest::unisolatedDirectionControl(c.text), QString());
    }
    // The isolates are the standard ones; the override inside the name is closed at once by POP
    // DIRECTIONAL FORMATTING, so that it turns nothing and the name reads as it is stored.
    const QString drawn = QString("A001") + kOverride + QChar(0x202C) + "vom.exe";
    EXPECT_TRUE(cases[0].text.contains("<h1><bdi>" + drawn + "</bdi></h1>"));
    EXPECT_TRUE(cases[2].text.contains(QString("\nCard:        ") + QChar(0x2068) + drawn + QChar(0x2069) + "\n"));
}

TEST(ReportNames, MachineReadRecordsKeepNamesByteForByte)
{
    const TarvoReport r = hostileReport();
    const QByteArray json = r.jsonData();
    EXPECT_TRUE(json.contains(hostile("A001").toUtf8()));
    EXPECT_FALSE(json.contains(QString(QChar(0x2068)).toUtf8()));
    EXPECT_FALSE(json.contains("<bdi>"));
}
