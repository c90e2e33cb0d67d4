// A rate that has no duration to be measured over is written "-" (U+002D) in every report that is
// stored (the card's text and HTML reports, the verification report), as those files have always
// written it; the window keeps its "—" for the same rate.

#include "backups/VerifyReport.h"
#include "foundation/IO.h"
#include "records/HTMLReport.h"
#include "records/Report.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>

using namespace tarvo;

namespace {

const QDateTime at = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);

// A verified card report whose copy and verification took no time that can be measured.
TarvoReport instantReport()
{
    TarvoReport::Destination a("/media/a", "/media/a/2024-05-01/A001", "ext4", 1, 0);
    const QList<TarvoReport::FileEntry> files{{"A001.mov", 1500000, at, QString("00000000000000ff"), std::nullopt,
                                               std::nullopt, std::nullopt, {"verified"}, {std::nullopt},
                                               std::nullopt}};
    return TarvoReport("A001", "2024-05-01", "/media/card", "vfat", at, at, at, true, 1, 1500000, {a}, files, {});
}

// A verification of a backup that read its bytes in no measurable time.
VerifyResult instantVerification()
{
    VerifyResult r("/media/a/2024-05-01/A001");
    r.started = at;
    r.finished = at;
    r.generations = 1;
    r.hashAlgorithms = {"xxh64"};
    r.ok = 1;
    r.totalFiles = 1;
    r.checked = 1;
    r.bytesRead = 1500000;
    return r;
}

} // namespace

TEST(StoredRates, ARateWithoutDurationIsAHyphenInEveryStoredReport)
{
    tarvotest::TimeZone utc("UTC");
    struct Case {
        const char* report;
        std::function<QString()> text;
        QStringList rates; // each place a rate stands, as the stored file writes it
    };
    const QList<Case> cases{
        {"card text report", [] { return instantReport().summary(); }, {"\nCopy:       0.0 s  -\n", "\nVerify:      0.0 s  -\n"}},
        {"card HTML report", [] { return HTMLReport::render(instantReport(), false); },
         {"<span>copy \u00b7 -</span>", "<span>verification \u00b7 -</span>"}},
        {"verification report", [] { return VerifyReport::html(instantVerification(), false, at); },
         {"verification \u00b7 -<"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        const QString text = c.text();
        for (const QString& rate : c.rates)
            EXPECT_TRUE(text.contains(rate)) << rate.toStdString() << "\nin:\n" << text.toStdString();
        // The window's sign for the same missing rate is in no stored file.
        EXPECT_FALSE(text.contains(QStringLiteral("\u00b7 ") + noRateText())) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("  ") + noRateText() + QLatin1Char('\n'))) << text.toStdString();
    }
    // The window keeps its own: the same rate reads "—" there.
    EXPECT_EQ(formatRate(1500000, 0), QStringLiteral("\u2014"));
    EXPECT_EQ(formatStoredRate(1500000, 0), QStringLiteral("-"));
    EXPECT_EQ(formatStoredRate(1500000, 1.0), formatRate(1500000, 1.0));
}
