/*
 * Runs the hardware check away from the GUI thread and turns its result into rows, texts and maps
 * for the views. A run copies what the worker needs, works on a serial queue and posts the result
 * to the main thread, where finished() stores it, rebuilds the rows and queues the saving. The
 * worker closures read no model fields, and a posted answer is dropped once its QPointer is null.
 * Advice is worded again on a second queue, so a rename need not wait behind a running check.
 * stateChanged, rowsChanged and portsChanged tell the views which part to read again.
 */
#include "model/HardwareModel.h"

#include "model/AppModel.h"
#include "platform/MainThread.h"

#include "foundation/AppSupport.h"
#include "hardware/PortLabels.h"
#include "hardware/UsbSpeeds.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <QLocale>

#include <condition_variable>
#include <mutex>

namespace tarvoapp {

// ---- Rows

namespace HardwareRows {

// A drive can have one speed without the other, so a missing value becomes a dash instead of a
// zero. The number is rounded to whole megabytes: 187.6 gives "188 MB/s".
QString speed(const std::optional<double>& mbps)
{
    if (!mbps) return QStringLiteral("\u2014");
    return QString::asprintf("%.0f MB/s", *mbps);
}

std::vector<MeasureRow> measurements(const tarvo::HwTestResult& result)
{
    std::vector<MeasureRow> out;
    for (const tarvo::DriveMeasurement& m : result.measurements)
        out.push_back(MeasureRow{m.role, m.root, speed(m.readMBps), speed(m.writeMBps)});
    return out;
}

// Picks earlier speeds for the drives of a result that has none of its own. A result with
// measurements gets an empty list back, so old figures are not mixed with new ones. Each drive
// takes the first entry that matches in mount point, product and bus.
std::vector<tarvo::DriveMeasurement> carried(const tarvo::HwTestResult& result,
                                             const std::vector<std::pair<tarvo::DriveLink, tarvo::DriveMeasurement>>& earlier)
{
    std::vector<tarvo::DriveMeasurement> out;
    if (!result.measurements.empty()) return out;
    for (const tarvo::RoleLink& d : result.drives) {
        for (const auto& [link, speeds] : earlier) {
            // Another disk at the same mount point is another disk: its speed was never measured.
            if (link.root != d.link.root || link.product != d.link.product || link.bus != d.link.bus) continue;
            tarvo::DriveMeasurement m = speeds;
            // The disk may serve in another role than when it was measured, so the role comes from
            // the present result.
            m.role = d.role;
            out.push_back(m);
            break;
        }
    }
    return out;
}

std::vector<DriveRow> drives(const tarvo::HwTestResult& result, const tarvo::PortNames& names)
{
    std::vector<DriveRow> out;
    for (const tarvo::RoleLink& d : result.drives)
        out.push_back(DriveRow{d.role, d.link.root, d.link.describe(result.connectors, names)});
    return out;
}

std::vector<AdviceRow> advice(const tarvo::HwTestResult& result, const tarvo::PortNames& names,
                              const tarvo::HwTest::Machine& machine)
{
    const auto list = tarvo::HwTest::advise(result.drives, result.connectors, result.measurements, names, machine);
    std::vector<AdviceRow> out;
    // The id is the row's index, because the size is read before the push: 0, 1, 2 and so on.
    for (const tarvo::Advice& a : list) out.push_back(AdviceRow{int(out.size()), a.kind, a.text});
    return out;
}

QString device(const tarvo::UsbConnector& connector)
{
    if (!connector.device) return HardwareText::freePort;
    return connector.device->name + QStringLiteral(" \u2014 ") + tarvo::UsbSpeeds::label(connector.device->link);
}

// Joins the roles of the drives plugged into this port, such as "A, B" for two drives. A drive
// without USB data matches no port, and a port without drives gives an empty string.
QString drivesOn(const tarvo::UsbConnector& connector, const std::vector<tarvo::RoleLink>& drives)
{
    QStringList roles;
    for (const tarvo::RoleLink& d : drives)
        if (d.link.usb && connector.has(d.link.usb->connectorId)) roles << d.role;
    return roles.join(QStringLiteral(", "));
}

// Groups the ports by controller, in the order in which each controller first appears among the
// ports shown. A controller whose ports are all hidden gets no group, because the filter comes
// before the grouping.
std::vector<PortGroup> ports(const tarvo::HwTestResult& result, bool showInternal)
{
    std::vector<PortGroup> groups;
    for (const tarvo::UsbConnector& c : result.connectors) {
        if (!c.userVisible && !showInternal) continue;
        PortRow row{c, c.defaultLabel(), device(c), drivesOn(c, result.drives)};
        // The search covers all groups so far, so ports of one controller need not stand next to
        // each other: controllers A, B, A give group A with two ports and group B with one.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const PortGroup& g) { return g.controllerId == c.controllerId; });
        if (it == groups.end())
            groups.push_back(PortGroup{c.controllerId, tarvo::PortLabels::shortController(c.controllerName), {row}});
        else
            it->ports.push_back(row);
    }
    return groups;
}

// Looks under the port's own id first, then under its alternative ids in order. A blank entry is
// passed over, so it cannot hide a real name kept under a later id. The name comes back as stored,
// untrimmed, or empty when there is none.
QString portName(const tarvo::UsbConnector& connector, const QMap<QString, QString>& names)
{
    QStringList keys{connector.id};
    keys += connector.altIds;
    for (const QString& key : keys) {
        const auto it = names.constFind(key);
        if (it != names.cend() && !it->trimmed().isEmpty()) return *it;
    }
    return {};
}

// Works on a copy and leaves the given map as it was. With "Left" stored under an alternative id,
// typing " Right " gives a single entry, "Right", under the port's own id. Typing only blanks
// removes the name.
QMap<QString, QString> renamed(const QMap<QString, QString>& names, const tarvo::UsbConnector& connector,
                               const QString& typed)
{
    QMap<QString, QString> out = names;
    // The alternative ids are cleared even when the name is being removed; otherwise portName()
    // would find the old name under one of them and bring it back.
    for (const QString& alt : connector.altIds) out.remove(alt);
    const QString name = typed.trimmed();
    if (name.isEmpty())
        out.remove(connector.id);
    else
        out.insert(connector.id, name);
    return out;
}

} // namespace HardwareRows

// ---- Texts

namespace HardwareText {

// No value means that there was no check, while 0 means a check without warnings; summary() words
// the two differently.
std::optional<int> lastWarnings(const std::optional<tarvo::HwTestResult>& last)
{
    if (!last) return std::nullopt;
    int n = 0;
    for (const tarvo::Advice& a : last->advice)
        if (a.kind == tarvo::AdviceKind::warning) ++n;
    return n;
}

QString summary(const std::optional<tarvo::HwTestResult>& last)
{
    const auto warnings = lastWarnings(last);
    if (!warnings) return notChecked;
    // The C locale keeps the month name in English, like the text around it, whatever the system
    // language is.
    const QString when = QLocale::c().toString(last->time.toLocalTime(), QStringLiteral("MMM d, yyyy H:mm"));
    // 0 gives "no warnings", 1 gives "1 warning" and 3 gives "3 warnings".
    const QString tail = *warnings == 0 ? QStringLiteral("no warnings")
                                        : QString::number(*warnings) + (*warnings == 1 ? QStringLiteral(" warning")
                                                                                       : QStringLiteral(" warnings"));
    return QStringLiteral("Last check ") + when + QStringLiteral(" \u00B7 ") + tail;
}

// The reason that lies in the drives comes first: with both true, the end of the copy would still
// not make measuring possible.
QString measureHint(bool byDrive, bool copyRunning)
{
    if (byDrive) return hintByDrive;
    if (copyRunning) return hintCopy;
    return {};
}

QString measureQuestion(const QStringList& destinations)
{
    QStringList lines;
    for (const QString& d : destinations) lines << QStringLiteral("   ") + d;
    // An empty list is shown as "(none)", so the sentence before it still has something to refer
    // to.
    const QString list = lines.isEmpty() ? QStringLiteral("   (none)") : lines.join(QLatin1Char('\n'));
    return QStringLiteral("Cards are only read (up to 1 GB each).\n"
                          "A temporary file of up to 1 GB (at most half the free space) is written to and read from "
                          "each destination, then deleted:\n")
           + list + QStringLiteral("\n\nDepending on the disks this can take a few minutes.");
}

QString adviceSymbol(tarvo::AdviceKind kind)
{
    // The switch has no default, so a compiler that checks enum switches can point out a new kind
    // without a case. The return after it covers such a value as plain information.
    switch (kind) {
    case tarvo::AdviceKind::warning: return QStringLiteral("exclamationmark.triangle.fill");
    case tarvo::AdviceKind::info: return QStringLiteral("info.circle");
    case tarvo::AdviceKind::tip: return QStringLiteral("lightbulb");
    }
    return QStringLiteral("info.circle");
}

// The tones are keys of StandardColours::toMap(), so a key renamed there must be renamed here too.
QString adviceTone(tarvo::AdviceKind kind)
{
    switch (kind) {
    case tarvo::AdviceKind::warning: return QStringLiteral("orange");
    case tarvo::AdviceKind::info: return QStringLiteral("windowText");
    case tarvo::AdviceKind::tip: return QStringLiteral("secondaryText");
    }
    return QStringLiteral("windowText");
}

QString kindName(tarvo::AdviceKind kind)
{
    switch (kind) {
    case tarvo::AdviceKind::warning: return QStringLiteral("warning");
    case tarvo::AdviceKind::info: return QStringLiteral("info");
    case tarvo::AdviceKind::tip: return QStringLiteral("tip");
    }
    return QStringLiteral("info");
}

} // namespace HardwareText

// ---- Colours of the standard controls

StandardColours StandardColours::of(bool dark)
{
    // Both branches fill the same set of colours. A new colour needs a value in each branch and an
    // entry in toMap().
    StandardColours c;
    if (dark) {
        c.window = QColor(0x2b, 0x2b, 0x2b);
        c.windowText = QColor(0xed, 0xed, 0xed);
        c.base = QColor(0x1e, 0x1e, 0x1e);
        c.alternateBase = QColor(0x26, 0x26, 0x26);
        c.text = QColor(0xed, 0xed, 0xed);
        c.button = QColor(0x3a, 0x3a, 0x3a);
        c.buttonText = QColor(0xed, 0xed, 0xed);
        c.highlight = QColor(0x3d, 0x7a, 0xd6);
        c.highlightedText = QColor(0xff, 0xff, 0xff);
        c.placeholderText = QColor(0x8a, 0x8a, 0x8a);
        c.mid = QColor(0x50, 0x50, 0x50);
        c.midlight = QColor(0x48, 0x48, 0x48);
        c.dark = QColor(0x1a, 0x1a, 0x1a);
        c.light = QColor(0x5a, 0x5a, 0x5a);
        c.shadow = QColor(0x10, 0x10, 0x10);
        c.toolTipBase = QColor(0x3a, 0x3a, 0x3a);
        c.toolTipText = QColor(0xed, 0xed, 0xed);
        c.secondaryText = QColor(0xa8, 0xa8, 0xa8);
        // adviceTone() names this colour for warnings, so it has to stand out from the window
        // colour of its own branch: bright on the dark one, deep on the light one.
        c.orange = QColor(0xff, 0x9f, 0x0a);
    } else {
        c.window = QColor(0xef, 0xef, 0xef);
        c.windowText = QColor(0x1a, 0x1a, 0x1a);
        c.base = QColor(0xff, 0xff, 0xff);
        c.alternateBase = QColor(0xf7, 0xf7, 0xf7);
        c.text = QColor(0x1a, 0x1a, 0x1a);
        c.button = QColor(0xef, 0xef, 0xef);
        c.buttonText = QColor(0x1a, 0x1a, 0x1a);
        c.highlight = QColor(0x30, 0x8c, 0xc6);
        c.highlightedText = QColor(0xff, 0xff, 0xff);
        c.placeholderText = QColor(0x8c, 0x8c, 0x8c);
        c.mid = QColor(0xb8, 0xb8, 0xb8);
        c.midlight = QColor(0xca, 0xca, 0xca);
        c.dark = QColor(0x9f, 0x9f, 0x9f);
        c.light = QColor(0xff, 0xff, 0xff);
        c.shadow = QColor(0x76, 0x76, 0x76);
        c.toolTipBase = QColor(0xff, 0xff, 0xdc);
        c.toolTipText = QColor(0x1a, 0x1a, 0x1a);
        c.secondaryText = QColor(0x5e, 0x5e, 0x5e);
        c.orange = QColor(0xc2, 0x5e, 0x00);
    }
    return c;
}

QVariantMap StandardColours::toMap() const
{
    return {{QStringLiteral("window"), window},
            {QStringLiteral("windowText"), windowText},
            {QStringLiteral("base"), base},
            {QStringLiteral("alternateBase"), alternateBase},
            {QStringLiteral("text"), text},
            {QStringLiteral("button"), button},
            {QStringLiteral("buttonText"), buttonText},
            {QStringLiteral("highlight"), highlight},
            {QStringLiteral("highlightedText"), highlightedText},
            {QStringLiteral("placeholderText"), placeholderText},
            {QStringLiteral("mid"), mid},
            {QStringLiteral("midlight"), midlight},
            {QStringLiteral("dark"), dark},
            {QStringLiteral("light"), light},
            {QStringLiteral("shadow"), shadow},
            {QStringLiteral("toolTipBase"), toolTipBase},
            {QStringLiteral("toolTipText"), toolTipText},
            {QStringLiteral("secondaryText"), secondaryText},
            {QStringLiteral("orange"), orange}};
}

// ---- The model

HardwareModel::HardwareModel(AppModel* app, Setup setup, QObject* parent)
    : QObject(parent), app_(app), setup_(std::move(setup))
{
    // An empty path in the setup selects the default file in the application's support folder.
    resultsPath_ = setup_.resultsPath.isEmpty() ? tarvo::AppSupport::folder() + QStringLiteral("/hwtest.json")
                                                : setup_.resultsPath;
    // A check given in the setup is kept, which lets a caller replace the real one. The default
    // captures the machine by value, because it runs on the worker and must not reach into the
    // model.
    if (!setup_.check) {
        const tarvo::HwTest::Machine machine = setup_.machine;
        setup_.check = [machine](const QStringList& cards, const QStringList& destinations, bool measure,
                                 int64_t bytes, const tarvo::PortNames& names, bool byDrive,
                                 const tarvo::HwTest::CancelQuery& isCancelled) {
            return tarvo::HwTest::run(cards, destinations, measure, bytes, names, byDrive, isCancelled, machine);
        };
    }
    // Comes before the first queued job, since that job already posts its answer to the main
    // thread.
    tarvo::prepareMainThread();
    // Whether a copy runs decides the measuring button and its note.
    if (app_) {
        connect(app_, &AppModel::copyRunningChanged, this, &HardwareModel::stateChanged);
        connect(app_, &AppModel::stateChanged, this, &HardwareModel::stateChanged);
    }
    // Loading, checking and saving share this queue and so follow one another: the stored result
    // is read before a check started later can write over it.
    queue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.hwtest"));
    namesQueue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.hwnames"));

    QPointer<HardwareModel> guard(this);
    const QString path = resultsPath_;
    queue_->async([guard, path] {
        std::optional<tarvo::HwTestResult> read = tarvo::HwTest::load(path);
        tarvo::postToMain([guard, read = std::move(read)] {
            if (!guard) return;
            guard->lastTest_ = read;
            // Remembers whether the file holds measured speeds; finished() uses this to keep a
            // quick check from replacing them.
            guard->savedMeasured_ = read && !read->measurements.empty();
            guard->loaded_ = true;
            Q_EMIT guard->stateChanged();
            Q_EMIT guard->savedLoaded();
        });
    });
}

// Cancelling only sets a flag that the check polls. Answers posted after this point find their
// guard null and do nothing.
HardwareModel::~HardwareModel()
{
    // A check still running is told to stop; the queues finish what they hold before they go.
    if (flag_) flag_->cancel();
}

tarvo::PortNames HardwareModel::names() const
{
    if (!app_) return std::nullopt;
    return app_->settings().portNames;
}

void HardwareModel::setStatus(const QString& status)
{
    if (status_ == status) return;
    status_ = status;
    Q_EMIT stateChanged();
}

// Filters the kept result again; no new check is needed, because the result holds the internal
// ports as well.
void HardwareModel::setShowInternal(bool on)
{
    if (showInternal_ == on) return;
    showInternal_ = on;
    buildPorts();
}

void HardwareModel::setAskMeasure(bool on)
{
    if (askMeasure_ == on) return;
    askMeasure_ = on;
    Q_EMIT askMeasureChanged();
}

// Asks for an earlier result because byDrive_ is known only once a check has finished. run() tests
// busy and copying again for itself, and leaves out the measuring if the targets turn out to be by
// drive.
bool HardwareModel::canMeasure() const
{
    return !busy_ && !byDrive_ && result_.has_value() && app_ && !app_->copyRunning();
}

QString HardwareModel::measureHint() const { return HardwareText::measureHint(byDrive_, app_ && app_->copyRunning()); }

QString HardwareModel::measureQuestion() const
{
    return HardwareText::measureQuestion(app_ ? app_->hardwareRoles().destinations : QStringList());
}

// Starts a check and returns at once; the outcome arrives through finished() on the main thread. A
// call during a check, without an app, or for measuring while a copy runs is ignored.
void HardwareModel::run(bool measure)
{
    // busy_ stays set until finished() clears it. A second run in between would replace flag_, and
    // stop() could no longer reach the first one.
    if (busy_ || !app_) return;
    if (measure && app_->copyRunning()) return;
    const QString text = measure ? HardwareText::measuring : HardwareText::checking;
    const AppModel::HardwareRoles roles = app_->hardwareRoles();
    const tarvo::PortNames portNames = names();
    // Each run gets a fresh flag, as one already cancelled would end the new check at once. It is
    // shared, so the worker can go on polling it after the model is gone.
    auto flag = std::make_shared<tarvo::CancelFlag>();
    flag_ = flag;
    busy_ = true;
    measuring_ = measure;
    status_ = text;
    Q_EMIT stateChanged();

    QPointer<HardwareModel> guard(this);
    const tarvo::HwTest::Machine machine = setup_.machine;
    const int64_t bytes = setup_.bytesPerDevice;
    const auto check = setup_.check;
    // The session's measurements are copied here, on the calling thread, because finished() may
    // change the list later.
    queue_->async([guard, roles, portNames, flag, measure, machine, bytes, check, earlier = sessionMeasured_] {
        const tarvo::HwTest::Targets targets =
            tarvo::HwTest::targets(roles.cards, roles.destinations, roles.byDrive, machine);
        // Speeds are measured only when asked for and when the targets are not by drive.
        tarvo::HwTestResult result = check(roles.cards, targets.destinations, measure && !targets.byDrive, bytes,
                                           portNames, targets.byDrive, [flag] { return flag->isCancelled(); });
        // A quick check knows nothing of speed: what this session measured of the same drives
        // stands, and the advice is given again with it (the advice asks the disks, here, off
        // the GUI thread).
        if (!measure && !targets.byDrive) {
            std::vector<tarvo::DriveMeasurement> kept = HardwareRows::carried(result, earlier);
            if (!kept.empty()) {
                result.measurements = std::move(kept);
                result.advice = tarvo::HwTest::advise(result.drives, result.connectors, result.measurements,
                                                      portNames, machine);
            }
        }
        tarvo::postToMain([guard, result = std::move(result), byDrive = targets.byDrive, measure, flag, portNames] {
            if (!guard) return;
            // Must be set before finished(), whose rebuild() compares these names with the current
            // ones to decide whether the advice needs new wording.
            guard->adviceNames_ = portNames;
            // The flag is read on arrival, so a stop requested after the check ended but before
            // this point still counts as cancelled.
            guard->finished(result, byDrive, measure, flag->isCancelled());
        });
    });
}

// Takes over a result on the main thread. A cancelled result is shown too, but it neither becomes
// the last test nor is saved. The rows are rebuilt before the signals go out, so that listeners
// find them up to date.
void HardwareModel::finished(const tarvo::HwTestResult& result, bool byDrive, bool measured, bool cancelled)
{
    busy_ = false;
    measuring_ = false;
    stopping_ = false;
    result_ = result;
    byDrive_ = byDrive;
    // Only a stopped measurement leaves a note; after any other check the line is cleared.
    status_ = measured && cancelled ? HardwareText::measureStopped : QString();
    if (measured) {
        // What was measured now replaces what this session knew of those drives.
        for (const tarvo::DriveMeasurement& m : result.measurements) {
            // An entry with neither speed would wipe out a real figure from earlier. One with only
            // a read or only a write speed is kept.
            if (!m.readMBps && !m.writeMBps) continue;
            for (const tarvo::RoleLink& d : result.drives) {
                // The drive is looked up by mount point to get its link, whose product and bus
                // carried() later compares.
                if (d.link.root != m.root) continue;
                // Removing before adding keeps one entry per mount point: after 180 and then 210
                // MB/s, only 210 remains.
                std::erase_if(sessionMeasured_, [&](const auto& e) { return e.first.root == m.root; });
                sessionMeasured_.emplace_back(d.link, m);
                break;
            }
        }
    } else if (!cancelled) {
        // A drive the check no longer finds (or finds another disk at its place) is gone, and so
        // is its measurement.
        std::erase_if(sessionMeasured_, [&](const auto& e) {
            // An entry stays while some drive matches it in mount point, product and bus, the same
            // test as in carried(). A cancelled quick check does not get here, since a drive
            // missing from it proves nothing.
            for (const tarvo::RoleLink& d : result.drives)
                if (d.link.root == e.first.root && d.link.product == e.first.product && d.link.bus == e.first.bus)
                    return false;
            return true;
        });
    }
    rebuild();
    if (!cancelled) {
        lastTest_ = result;
        // Measurements carried over from earlier in the session are saved already.
        if ((measured && !result.measurements.empty()) || !savedMeasured_) {
            // With speeds in the file, a quick check is not written. Without them, any completed
            // check is, and a measurement with figures is written in both cases.
            savedMeasured_ = !result.measurements.empty();
            QPointer<HardwareModel> guard(this);
            const QString path = resultsPath_;
            queue_->async([guard, result, path] {
                // The exception is caught on the worker, so that an answer is posted either way
                // and a failed write is reported as saved(false).
                bool ok = true;
                try {
                    tarvo::HwTest::save(result, path);
                } catch (const std::exception& e) {
                    ok = false;
                    tarvo::systemLog(QStringLiteral("hwtest save: ") + QString::fromUtf8(e.what()));
                }
                tarvo::postToMain([guard, ok] {
                    if (guard) Q_EMIT guard->saved(ok);
                });
            });
        }
    }
    Q_EMIT stateChanged();
    Q_EMIT checkFinished();
    if (rerunQuick_) {
        // Cleared before the new run; left set, it would make each finished check start another
        // without end.
        rerunQuick_ = false;
        run(false);
    }
}

// Shows the advice that came with the result at once, even when a port was renamed meanwhile. In
// that case reword() follows and replaces the rows when its answer arrives.
void HardwareModel::rebuild()
{
    if (!result_) return;
    measurements_ = HardwareRows::measurements(*result_);
    // The check worded its advice with the names it was given; that is the advice to show unless
    // a port was renamed while it ran.
    drives_ = HardwareRows::drives(*result_, names());
    advice_.clear();
    for (const tarvo::Advice& a : result_->advice) advice_.push_back(AdviceRow{int(advice_.size()), a.kind, a.text});
    Q_EMIT rowsChanged();
    if (adviceNames_ != names()) reword();
    buildPorts();
}

// Refreshes what depends on port names after a rename. Drive rows are rebuilt at once, the advice
// later through reword(). Port rows are left alone, as they hold the default label and not the
// given name.
void HardwareModel::rebuildNamed()
{
    if (!result_) return;
    drives_ = HardwareRows::drives(*result_, names());
    Q_EMIT rowsChanged();
    reword();
}

// Has the advice worded again with the current names on the names queue, because composing it may
// ask the disks. The job works on copies, so a new result can arrive meanwhile.
void HardwareModel::reword()
{
    if (!result_) return;
    // Each request takes the next number. If renames 4 and 5 follow quickly, the answer to 4 finds
    // the counter at 5 and is dropped.
    const int generation = ++rewordGeneration_;
    const tarvo::PortNames portNames = names();
    QPointer<HardwareModel> guard(this);
    namesQueue_->async([guard, generation, portNames, result = *result_, machine = setup_.machine] {
        std::vector<AdviceRow> rows = HardwareRows::advice(result, portNames, machine);
        tarvo::postToMain([guard, generation, portNames, rows = std::move(rows)] {
            // Only the answer to the last rename, and only for the check it was asked about.
            if (!guard || generation != guard->rewordGeneration_) return;
            guard->adviceNames_ = portNames;
            // Unchanged rows cause no redraw, yet adviceReworded is still sent, so a listener
            // learns that the request is done.
            if (guard->advice_ != rows) {
                guard->advice_ = rows;
                Q_EMIT guard->rowsChanged();
            }
            Q_EMIT guard->adviceReworded();
        });
    });
}

// Without a result the groups become empty, and portsChanged is sent in that case too.
void HardwareModel::buildPorts()
{
    portGroups_ = result_ ? HardwareRows::ports(*result_, showInternal_) : std::vector<PortGroup>{};
    Q_EMIT portsChanged();
}

// Only asks the check to stop. The model stays busy until the worker returns and finished() runs,
// and further calls until then do nothing.
void HardwareModel::stop()
{
    if (!busy_ || stopping_ || !flag_) return;
    stopping_ = true;
    // Gives up a check waiting behind this one; otherwise finished() would start it straight after
    // the stop.
    rerunQuick_ = false;
    flag_->cancel();
    status_ = HardwareText::stopping;
    Q_EMIT stateChanged();
}

// Unlike stop(), leaves a quick check running.
void HardwareModel::stopMeasuring()
{
    if (measuring()) stop();
}

// During a running check the request is only noted. However often this is called meanwhile, one
// quick check follows, started at the end of finished().
void HardwareModel::checkOnOpen()
{
    if (busy_) {
        rerunQuick_ = true;
        setStatus(HardwareText::waiting);
    } else {
        run(false);
    }
}

// Cancels the check and waits up to the given number of seconds for the queue to run dry. It does
// so by queueing a last job, which gets its turn only after those before it. Returns false when
// the time runs out.
bool HardwareModel::stopAndWait(double timeout)
{
    if (flag_) flag_->cancel();
    rerunQuick_ = false;
    struct Signal {
        std::mutex mutex;
        std::condition_variable done;
        bool signalled = false;
    };
    // Shared with the job, because after a timeout this function returns while the job may still
    // signal later.
    auto s = std::make_shared<Signal>();
    queue_->async([s] {
        std::lock_guard lock(s->mutex);
        s->signalled = true;
        s->done.notify_all();
    });
    std::unique_lock lock(s->mutex);
    // The condition covers both a signal given before the wait began and a wake-up without one.
    const bool ended = s->done.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return s->signalled; });
    if (!ended) {
        tarvo::systemLog(QStringLiteral("hwtest: still running at exit"));
        // Its worker may hang in a disk call for good: the queues are left to the end of the
        // process rather than joined, so that quitting goes on.
        (void)queue_.release();
        (void)namesQueue_.release();
    }
    return ended;
}

// Compares the port's own id only, not the alternative ones. The caller gets a copy, which stays
// valid when the next check replaces the result.
std::optional<tarvo::UsbConnector> HardwareModel::connector(const QString& id) const
{
    if (!result_) return std::nullopt;
    for (const tarvo::UsbConnector& c : result_->connectors)
        if (c.id == id) return c;
    return std::nullopt;
}

QString HardwareModel::portName(const tarvo::UsbConnector& connector) const
{
    if (!app_) return {};
    return HardwareRows::portName(connector, app_->settings().portNames);
}

void HardwareModel::rename(const tarvo::UsbConnector& connector, const QString& typed)
{
    if (!app_) return;
    const QMap<QString, QString> next = HardwareRows::renamed(app_->settings().portNames, connector, typed);
    // The settings are written only if the names differ, so confirming an unchanged name stores
    // nothing. The rows are refreshed in both cases.
    if (next != app_->settings().portNames) {
        tarvo::AppSettings settings = app_->settings();
        settings.portNames = next;
        app_->setSettings(settings);
    }
    rebuildNamed();
}

// More than a getter: it can write the settings, and it has the drive rows and the advice
// refreshed. An id not in the current result gives an empty string and changes nothing.
QString HardwareModel::loadPortName(const QString& connectorId)
{
    const auto c = connector(connectorId);
    if (!c) return {};
    const QString name = portName(*c);
    // Loading counts as a change: a name kept under another identity of the port moves to its own.
    rename(*c, name);
    return name;
}

// The id is looked up in the latest result, so a rename for a port that has since disappeared is
// ignored.
void HardwareModel::renamePort(const QString& connectorId, const QString& typed)
{
    if (const auto c = connector(connectorId)) rename(*c, typed);
}

// ---- For the views

QVariantMap HardwareModel::texts() const
{
    using namespace HardwareText;
    // Inside a member function the class's own names hide those brought in by the using directive.
    // A bare stop would mean the method, hence the qualified HardwareText::stop.
    return {{QStringLiteral("title"), title},
            {QStringLiteral("connections"), connections},
            {QStringLiteral("advice"), HardwareText::advice},
            {QStringLiteral("speed"), HardwareText::speed},
            {QStringLiteral("usbPorts"), usbPorts},
            {QStringLiteral("measureButton"), measureButton},
            {QStringLiteral("showInternal"), HardwareText::showInternal},
            {QStringLiteral("portsNote"), portsNote},
            {QStringLiteral("namePlaceholder"), namePlaceholder},
            {QStringLiteral("nameTip"), nameTip},
            {QStringLiteral("stop"), HardwareText::stop},
            {QStringLiteral("checkAgain"), checkAgain},
            {QStringLiteral("close"), HardwareText::close},
            {QStringLiteral("measureTitle"), measureTitle},
            {QStringLiteral("measure"), measure},
            {QStringLiteral("cancel"), cancel}};
}

// Hands the rows out as plain maps. The key comes from the row's identity and not from its place
// in the list, unlike the id in adviceList().
QVariantList HardwareModel::driveList() const
{
    QVariantList out;
    for (const DriveRow& d : drives_)
        out << QVariantMap{{QStringLiteral("key"), d.identity()},
                           {QStringLiteral("role"), d.role},
                           {QStringLiteral("root"), d.root},
                           {QStringLiteral("description"), d.description}};
    return out;
}

QVariantList HardwareModel::adviceList() const
{
    QVariantList out;
    for (const AdviceRow& a : advice_)
        out << QVariantMap{{QStringLiteral("id"), a.id},
                           {QStringLiteral("kind"), HardwareText::kindName(a.kind)},
                           {QStringLiteral("symbol"), HardwareText::adviceSymbol(a.kind)},
                           {QStringLiteral("tone"), HardwareText::adviceTone(a.kind)},
                           {QStringLiteral("text"), a.text}};
    return out;
}

// The speeds are already formatted, so a missing one appears as its prefix followed by a dash.
QVariantList HardwareModel::measureList() const
{
    QVariantList out;
    for (const MeasureRow& m : measurements_)
        out << QVariantMap{{QStringLiteral("role"), m.role},
                           {QStringLiteral("root"), m.root},
                           {QStringLiteral("read"), HardwareText::readPrefix + m.read},
                           {QStringLiteral("write"), HardwareText::writePrefix + m.write}};
    return out;
}

// Builds a list of controllers, each with its own list of ports. A port's map carries the default
// label; the name given by the user is fetched separately by id through loadPortName().
QVariantList HardwareModel::portGroupList() const
{
    QVariantList out;
    for (const PortGroup& g : portGroups_) {
        QVariantList ports;
        for (const PortRow& p : g.ports)
            ports << QVariantMap{{QStringLiteral("id"), p.connector.id},
                                 {QStringLiteral("label"), p.label},
                                 {QStringLiteral("device"), p.device},
                                 {QStringLiteral("drives"), p.drives}};
        out << QVariantMap{{QStringLiteral("controllerId"), g.controllerId},
                           {QStringLiteral("controller"), g.controller},
                           {QStringLiteral("ports"), ports}};
    }
    return out;
}

} // namespace tarvoapp
