#pragma once
// Shared pieces of the card-history tests: a lock folder of the test's own, entries and files.

#include "cards/HistoryEntry.h"
#include "copy/Scanner.h"

#include "platform/FakeVolumes.h"
#include "platform/Mounts.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

namespace tarvotest {

// Moves the support folder (and with it the lock folder) into a temporary folder for one test.
class HistoryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        had_ = qEnvironmentVariableIsSet("KESTRIX_SETTINGS_DIR");
        old_ = qgetenv("KESTRIX_SETTINGS_DIR");
        qputenv("KESTRIX_SETTINGS_DIR", tmp.file("support").toUtf8());
    }
    void TearDown() override
    {
        if (had_) qputenv("KESTRIX_SETTINGS_DIR", old_);
        else qunsetenv("KESTRIX_SETTINGS_DIR");
    }
    QString folder() const { return tmp.file("hist"); }

    TempDir tmp;

private:
    bool had_ = false;
    QByteArray old_;
};

// A path under the first removable-media base of this machine's user ("/media/<user>/").
inline QString underBase(const QString& rest)
{
    return tarvo::Mounts::defaultMountBases().value(0) + rest;
}

inline QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, minute, second), Qt::UTC);
}

inline tarvo::HistoryEntry entry(const QString& id, const QDateTime& finished, const QString& cardPath = {})
{
    tarvo::HistoryEntry e(id, "/media/u/" + id, id, "2025-03-14", finished);
    if (!cardPath.isEmpty()) e.destinations.append(tarvo::HistoryDestination("/dest", cardPath));
    return e;
}

} // namespace tarvotest
