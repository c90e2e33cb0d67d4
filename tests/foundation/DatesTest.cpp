#include "foundation/Dates.h"

#include "foundation/Json.h"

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
