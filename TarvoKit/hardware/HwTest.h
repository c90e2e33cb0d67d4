#pragma once
// The check behind the hardware window: for the chosen cards and destinations (or every mounted
// volume) it finds how each drive is attached, reads the machine's USB connectors, optionally
// measures each drive, and turns it all into setup advice. The outcome is kept in "hwtest.json"
// in the support folder, so that the last check is still there at the next start.

#include "hardware/Advisor.h"
#include "hardware/DriveLinks.h"
#include "hardware/UsbTopology.h"

#include "platform/Mounts.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tarvo {

struct DriveMeasurement {
    QString role;
    QString root;
    std::optional<double> readMBps;
    std::optional<double> writeMBps;

    QJsonObject toJson() const;
    static DriveMeasurement fromJson(const QJsonValue& value);   // throws RecordDecodeError
    bool operator==(const DriveMeasurement&) const = default;
};

struct HwTestResult {
    QDateTime time;
    std::vector<RoleLink> drives;
    std::vector<UsbConnector> connectors;
    std::vector<DriveMeasurement> measurements;
    std::vector<Advice> advice;

    QJsonObject toJson() const;
    static HwTestResult fromJson(const QJsonValue& value);   // throws RecordDecodeError
    bool operator==(const HwTestResult&) const = default;
};

// Set once by whoever stops a check; read by the check between blocks.
class CancelFlag {
public:
    void cancel()
    {
        std::lock_guard<std::mutex> lock(lock_);
        value_ = true;
    }
    bool isCancelled() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return value_;
    }

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

namespace HwTest {

// Where the machine's facts come from; the real machine by default (tests give fake trees).
struct Machine {
    SystemRoots roots;
};

struct Targets {
    QStringList destinations;
    bool byDrive = false;
};

struct Role {
    QString role;
    QString root;
    bool operator==(const Role&) const = default;
};

using CancelQuery = std::function<bool()>;

QString defaultPath();
Targets targets(const QStringList& cards, const QStringList& destinations, bool byDrive,
                const Machine& machine = {});
HwTestResult run(const QStringList& cards, const QStringList& destinations, bool measure, int64_t bytesPerDevice,
                 const PortNames& portNames, bool rolesByDrive, const CancelQuery& isCancelled,
                 const Machine& machine = {});
std::vector<Advice> advise(const std::vector<RoleLink>& drives, const std::vector<UsbConnector>& connectors,
                           const std::vector<DriveMeasurement>& measurements, const PortNames& portNames,
                           const Machine& machine = {});
// Throws IOError when the folder or the file cannot be written.
void save(const HwTestResult& result, const QString& path);
// None when the file is missing, unreadable, not JSON or lacks one of its keys.
std::optional<HwTestResult> load(const QString& path);
std::vector<Role> roles(const QStringList& cards, const QStringList& destinations, bool rolesByDrive,
                        const Machine& machine = {});
QString volumeName(const QString& path, const Machine& machine = {});
// The device of the mount that holds the path (or its nearest existing folder) in the machine's
// mount table; none when that cannot be told.
std::optional<dev_t> volumeDevice(const QString& path, const Machine& machine = {});
// Whether both paths lie on one mounted file system of the machine's mount table (its device and
// source); false when either cannot be told.
bool sameVolume(const QString& a, const QString& b, const Machine& machine = {});
QStringList allVolumes(const Machine& machine = {});

} // namespace HwTest
} // namespace tarvo
