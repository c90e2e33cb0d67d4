#include "foundation/Dates.h"

#include "foundation/Json.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;

// Whatever this machine's time zone, the text names the same instant, whole seconds, digits only.
TEST(Dates, LocalIsoNamesTheSameInstant)
{
    const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"));
    for (const QDateTime& at : {QDateTime(QDate(2025, 6, 1), QTime(14, 30, 5, 999), QTimeZone::utc()),
                                QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
                                QDateTime(QDate(1999, 1, 1), QTime(0, 0, 0), QTimeZone(-9000))}) {
        const QString text = Dates::localIso(at);
        EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
        const auto back = Json::parseIsoDate(text);
        ASSERT_TRUE(back) << text.toStdString();
        EXPECT_EQ(back->toSecsSinceEpoch(), at.toSecsSinceEpoch()) << text.toStdString();
    }
    EXPECT_EQ(Dates::localIso(QDateTime()), QString());
}

// The pass over a list's many dates gives each the text localIso gives it alone, in zones with
// summer time (both sides of each change, the hour that comes twice), with offsets of half and
// quarter hours, before 1970 and on the last millisecond of a second.
TEST(Dates, APassOverManyDatesGivesEachTheTextOfLocalIso)
{
    const QList<QDateTime> dates{
        QDateTime(QDate(2025, 6, 1), QTime(14, 30, 5, 999), QTimeZone::utc()),
        QDateTime(QDate(2025, 3, 30), QTime(0, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(2025, 3, 30), QTime(1, 0, 0), QTimeZone::utc()),
        QDateTime(QDate(2025, 10, 26), QTime(0, 30, 0), QTimeZone::utc()),
        QDateTime(QDate(2025, 10, 26), QTime(1, 30, 0), QTimeZone::utc()),
        QDateTime(QDate(2025, 4, 5), QTime(15, 15, 0), QTimeZone::utc()),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), QTimeZone::utc()),
        QDateTime(QDate(1955, 7, 4), QTime(12, 0, 0), QTimeZone::utc()),
        QDateTime(QDate(1999, 1, 1), QTime(0, 0, 0), QTimeZone(-9000)),
        QDateTime()};
    for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu"}) {
        tarvotest::TimeZone pinned(zone);
        const Dates::LocalIsoPass pass;
        for (const QDateTime& at : dates)
            EXPECT_EQ(pass(at).toStdString(), Dates::localIso(at).toStdString()) << zone << " " << at.toString(Qt::ISODateWithMs).toStdString();
    }
}
