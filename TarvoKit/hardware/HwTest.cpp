/*
 * Runs the hardware check: it names the chosen cards and destinations as roles, resolves how each
 * is attached, reads the USB connectors, optionally measures speeds, and derives advice from all
 * of it. run() drives these steps on one registry snapshot, and advise() is its last step because
 * it needs the links, connectors and measurements. Cards are only read from, and destinations on a
 * card's device are left out of the write test. save() and load() keep the result as JSON, and
 * load() treats an unusable file as no result.
 */
#include "hardware/HwTest.h"

#include "foundation/AppSupport.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "hardware/Bench.h"
#include "hardware/SysfsRegistry.h"
#include "hardware/UsbScanner.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarvo {

QJsonObject DriveMeasurement::toJson() const
{
    QJsonObject o{{"role", role}, {"root", root}};
    // A speed that was not measured has no key, so it cannot be mistaken for a speed of zero.
    if (readMBps) o.insert("readMBps", *readMBps);
    if (writeMBps) o.insert("writeMBps", *writeMBps);
    return o;
}

DriveMeasurement DriveMeasurement::fromJson(const QJsonValue& value)
{
    const QJsonObject o = Json::reqObject(value, "DriveMeasurement");
    return DriveMeasurement{Json::reqString(o, "role"), Json::reqString(o, "root"),
                            Json::optDouble(o, "readMBps", Json::Mode::strict), Json::optDouble(o, "writeMBps", Json::Mode::strict)};
}

QJsonObject HwTestResult::toJson() const
{
    return QJsonObject{{"time", Json::isoDate(time)},
                       {"drives", toJsonArray(drives)},
                       {"connectors", toJsonArray(connectors)},
                       {"measurements", toJsonArray(measurements)},
                       {"advice", toJsonArray(advice)}};
}

HwTestResult HwTestResult::fromJson(const QJsonValue& value)
{
    const QJsonObject o = Json::reqObject(value, "HwTestResult");
    HwTestResult r;
    r.time = Json::reqDate(o, "time");
    r.drives = fromJsonArray<RoleLink>(Json::reqArray(o, "drives"));
    r.connectors = fromJsonArray<UsbConnector>(Json::reqArray(o, "connectors"));
    r.measurements = fromJsonArray<DriveMeasurement>(Json::reqArray(o, "measurements"));
    // Advice is restored as it was saved, not worked out again for the drives attached now.
    r.advice = fromJsonArray<Advice>(Json::reqArray(o, "advice"));
    return r;
}

namespace HwTest {

QString defaultPath()
{
    return AppSupport::folder() + "/hwtest.json";
}

// Lists the root and the mount points for which splitUnderBase() leaves no rest, in the order of
// the mount table.
QStringList allVolumes(const Machine& machine)
{
    QStringList out;
    for (const MountEntry& m : Mounts::read(machine.roots)) {
        // One mount point can appear several times in the table when file systems are mounted over
        // each other; it is listed once.
        if (out.contains(m.mountPoint)) continue;
        if (m.mountPoint == QLatin1String("/")) {
            out.append(m.mountPoint);
            continue;
        }
        const auto split = Mounts::splitUnderBase(m.mountPoint, machine.roots);
        if (split && split->rest.isEmpty()) out.append(m.mountPoint);
    }
    return out;
}

// Falls back to all volumes when drives were asked for, or when neither a card nor an existing
// destination folder is given. One card and a missing destination give an empty list with byDrive
// false; the missing destination alone gives all volumes with byDrive true. Cards are only counted
// here, not checked for existence.
Targets targets(const QStringList& cards, const QStringList& destinations, bool byDrive, const Machine& machine)
{
    QStringList kept;
    for (const QString& d : destinations)
        if (QFileInfo(d).isDir()) kept.append(d);
    if (!byDrive && (!cards.isEmpty() || !kept.isEmpty())) return Targets{kept, false};
    return Targets{allVolumes(machine), true};
}

QString volumeName(const QString& path, const Machine& machine)
{
    const auto name = VolumeFacts::volumeName(path, machine.roots);
    const auto mount = Mounts::mountOf(path, machine.roots);
    // The volume's name fits only when the path is the mount point itself. A folder deeper in the
    // volume gets its own last component, so that it is not shown as the whole drive. cleanPath()
    // keeps a trailing slash from spoiling the comparison.
    if (name && !name->isEmpty() && mount &&
        QDir::cleanPath(mount->mountPoint) == QDir::cleanPath(VolumeFacts::realPath(path)))
        return *name;
    return lastComponent(path);
}

// Cards come first, then destinations, each in the given order. A single card has the plain card
// role; with two, the roles end in " 1" and " 2".
std::vector<Role> roles(const QStringList& cards, const QStringList& destinations, bool rolesByDrive,
                        const Machine& machine)
{
    std::vector<Role> out;
    for (int i = 0; i < cards.size(); ++i)
        out.push_back(Role{cards.size() == 1 ? RoleLink::card : RoleLink::card + " " + QString::number(i + 1), cards[i]});
    for (int i = 0; i < destinations.size(); ++i) {
        const QString role = rolesByDrive ? volumeName(destinations[i], machine) : RoleLink::destination(i + 1);
        out.push_back(Role{role, destinations[i]});
    }
    return out;
}

namespace {

// The machine's mount that holds the path, or its nearest existing folder (a folder not made yet
// is on the volume of the folder it will be made in).
std::optional<MountEntry> volumeMount(const QString& path, const Machine& machine)
{
    QString current = path;
    for (;;) {
        struct stat st {};
        if (!current.isEmpty() && ::stat(QFile::encodeName(current).constData(), &st) == 0) break;
        const QString parent = current.isEmpty() ? QString() : parentFolder(current);
        // Ends the climb when there is no further parent, which would otherwise loop forever on a
        // path with no existing folder above it.
        if (parent.isEmpty() || parent == current) return std::nullopt;
        current = parent;
    }
    return Mounts::mountOf(current, machine.roots);
}

} // namespace

std::optional<dev_t> volumeDevice(const QString& path, const Machine& machine)
{
    const auto mount = volumeMount(path, machine);
    if (!mount) return std::nullopt;
    // Packs the two numbers into a dev_t, so that volumes can be compared as one value.
    return makedev(mount->dev.major, mount->dev.minor);
}

bool sameVolume(const QString& a, const QString& b, const Machine& machine)
{
    // One file system mounted twice (a bind mount) is one volume: the same device and source.
    const auto ma = volumeMount(a, machine), mb = volumeMount(b, machine);
    // Both mounts must be known; two unknown ones do not count as the same volume.
    return ma && mb && ma->dev == mb->dev && ma->source == mb->source;
}

// Puts its own warnings about destinations on a card's volume ahead of what Advisor finds, then
// hands the joined list to Advisor::stable(). Volumes are looked up again here, so the warnings
// also appear when no measuring was done.
std::vector<Advice> advise(const std::vector<RoleLink>& drives, const std::vector<UsbConnector>& connectors,
                           const std::vector<DriveMeasurement>& measurements, const PortNames& portNames,
                           const Machine& machine)
{
    std::vector<RoleLink> cardDrives;
    for (const RoleLink& d : drives)
        if (d.isCard()) cardDrives.push_back(d);
    std::vector<Advice> notes;
    for (const RoleLink& d : drives) {
        if (d.isCard()) continue;
        for (const RoleLink& c : cardDrives) {
            if (!sameVolume(d.link.root, c.link.root, machine)) continue;
            notes.push_back(Advice{AdviceKind::warning,
                                   d.role + " is on the same volume as " + c.role +
                                       QStringLiteral(" \u2014 nothing is written to a card, so writing is not measured; "
                                                      "pick another destination drive.")});
            // One warning is enough for a destination, even if several cards share its volume.
            break;
        }
    }
    QMap<QString, double> measured;
    for (const DriveMeasurement& m : measurements) {
        // The speed that matters is the one used in a copy: cards are read, destinations are
        // written.
        const auto speed = RoleLink::isCardRole(m.role) ? m.readMBps : m.writeMBps;
        // Missing and zero speeds stay out of the map, so Advisor sees no rate for that role.
        if (speed && *speed > 0) measured.insert(m.role, *speed);
    }
    std::vector<Advice> all = notes;
    const auto advice = Advisor::advise(drives, connectors, measured.isEmpty() ? MeasuredSpeeds() : MeasuredSpeeds(measured),
                                        portNames);
    all.insert(all.end(), advice.begin(), advice.end());
    return Advisor::stable(all);
}

namespace {

// The saved check holds a few drives and ports; anything larger is not one we wrote.
constexpr int64_t kMaxResultsBytes = int64_t(16) << 20;

// Gives decimal megabytes per second: 1,000,000,000 bytes in 4 seconds are 250. A time that is
// zero, negative or not finite gives no rate, which avoids dividing by zero.
std::optional<double> rateOf(const Bench::Line& line)
{
    if (!std::isfinite(line.seconds) || !(line.seconds > 0)) return std::nullopt;
    return double(line.bytes) / line.seconds / 1'000'000.0;
}

// 16 MiB, used for both the card and the destination test so that their rates are taken with the
// same block size.
constexpr int64_t measureBlock = 16'777'216;

} // namespace

namespace {

// The size of the test file on a destination: the given size, but never more than half of what
// is free there. A destination late in a shooting day may hold less than a full test file; filled
// up by a speed test it would make the next backup fail, and refused it would go unmeasured.
int64_t testFileSize(const QString& root, int64_t wanted)
{
    // With 3 GB free and 4 GB wanted the file is 1.5 GB. A negative free value is raised to 0, and
    // when the space cannot be told the wanted size stands.
    const std::optional<SpaceInfo> space = Mounts::space(root);
    return space ? std::min(wanted, std::max<int64_t>(space->free / 2, 0)) : wanted;
}

} // namespace

// A cancelled check does not throw: it returns the links, the connectors, the drives measured so
// far and the advice drawn from them.
HwTestResult run(const QStringList& cards, const QStringList& destinations, bool measure, int64_t bytesPerDevice,
                 const PortNames& portNames, bool rolesByDrive, const CancelQuery& isCancelled, const Machine& machine)
{
    const std::vector<Role> list = roles(cards, destinations, rolesByDrive, machine);
    // One snapshot serves all drives and the connector scan, so they describe the same moment even
    // if something is plugged in meanwhile.
    const auto registry = SysfsRegistry::read(machine.roots.sys);
    HwTestResult result;
    for (const Role& r : list) result.drives.push_back(RoleLink{r.role, DriveLinks::resolve(r.root, machine.roots, registry)});
    result.connectors = UsbScanner::scan(registry).connectors();

    // Destinations on the same device as a card. This must be complete before measuring begins, as
    // it is what keeps the write test off the card. The device alone decides here, while
    // sameVolume() also compares the source.
    QStringList skipped;
    for (const Role& r : list) {
        if (RoleLink::isCardRole(r.role)) continue;
        const auto dev = volumeDevice(r.root, machine);
        for (const Role& c : list) {
            if (!RoleLink::isCardRole(c.role)) continue;
            const auto cardDev = volumeDevice(c.root, machine);
            if (dev && cardDev && *dev == *cardDev) skipped.append(r.root);
        }
    }
    if (measure) {
        for (const Role& r : list) {
            if (isCancelled && isCancelled()) break;
            // Both speeds start empty; a skipped destination is still listed, in that state.
            DriveMeasurement m{r.role, r.root, std::nullopt, std::nullopt};
            try {
                if (RoleLink::isCardRole(r.role)) {
                    const auto lines = Bench::read(r.root, bytesPerDevice, {measureBlock}, isCancelled);
                    // One block size was asked for, so the first line holds the whole answer.
                    m.readMBps = rateOf(lines.front());
                } else if (!skipped.contains(r.root)) {
                    const auto lines = Bench::write(r.root, testFileSize(r.root, bytesPerDevice), measureBlock, isCancelled);
                    // The first line is the write pass and the second the read pass.
                    m.writeMBps = rateOf(lines[0]);
                    m.readMBps = rateOf(lines[1]);
                }
            } catch (const CancelledError&) {
                // The interrupted drive is not added. This handler has to stay ahead of the
                // general one, which would record an empty measurement and go on to the next
                // drive.
                break;
            } catch (const std::exception&) {
                // A failure on one drive clears both its speeds, so no half result is kept, and
                // the remaining drives are still measured.
                m.readMBps.reset();
                m.writeMBps.reset();
            }
            result.measurements.push_back(m);
        }
    }
    // Whole seconds, as the saved file holds them, so that a saved check reads back equal.
    result.time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    result.advice = advise(result.drives, result.connectors, result.measurements, portNames, machine);
    return result;
}

void save(const HwTestResult& result, const QString& path)
{
    // The folder has to exist before the file can be written into it.
    IO::mkdirs(parentFolder(path));
    IO::writeFileDurably(path, Json::pretty(result.toJson()));
}

// A file over the size limit, bad JSON and a record that does not decode all end as no result, so
// the caller needs no error handling of its own.
std::optional<HwTestResult> load(const QString& path)
{
    try {
        const auto object = Json::parseObject(IO::readRegularFile(path, kMaxResultsBytes));
        if (!object) return std::nullopt;
        return HwTestResult::fromJson(*object);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace HwTest
} // namespace tarvo
