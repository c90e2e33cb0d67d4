#pragma once
// The model behind the hardware window: it runs the engine's hardware check on a serial queue of
// its own, turns the check's result into the rows the window shows (drives, advice, speeds, USB
// ports by controller), keeps the names the user gives to ports (in the settings) and publishes
// everything on the GUI thread. One object per application: the window, the top bar's button and
// the settings' hardware page all read the same one.

#include "hardware/Advisor.h"
#include "hardware/HwTest.h"
#include "hardware/UsbTopology.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo {
class SerialQueue;
}

namespace tarvoapp {

class AppModel;

// One drive of the last check: its role, the path it was reached by, how it is attached.
struct DriveRow {
    QString role;
    QString root;
    QString description;
    QString identity() const { return role + QLatin1Char('|') + root; }
    bool operator==(const DriveRow&) const = default;
};

struct AdviceRow {
    int id = 0;
    tarvo::AdviceKind kind = tarvo::AdviceKind::info;
    QString text;
    bool operator==(const AdviceRow&) const = default;
};

struct MeasureRow {
    QString role;
    QString root;
    QString read;
    QString write;
    bool operator==(const MeasureRow&) const = default;
};

struct PortRow {
    tarvo::UsbConnector connector;
    QString label;
    QString device;
    QString drives;
};

struct PortGroup {
    QString controllerId;
    QString controller;
    std::vector<PortRow> ports;
};

// The rules that turn a check's result into rows; pure.
namespace HardwareRows {
// The measurements of a check without any, taken over from earlier ones of drives the check still
// finds (the same product on the same bus at the same path); none when nothing carries over.
std::vector<tarvo::DriveMeasurement> carried(const tarvo::HwTestResult& result,
                                             const std::vector<std::pair<tarvo::DriveLink, tarvo::DriveMeasurement>>& earlier);
// "%.0f MB/s" of a measured speed; an em dash when it was not measured.
QString speed(const std::optional<double>& mbps);
std::vector<MeasureRow> measurements(const tarvo::HwTestResult& result);
std::vector<DriveRow> drives(const tarvo::HwTestResult& result, const tarvo::PortNames& names);
std::vector<AdviceRow> advice(const tarvo::HwTestResult& result, const tarvo::PortNames& names,
                              const tarvo::HwTest::Machine& machine = {});
// What is plugged into a connector: its name and link speed, or "free".
QString device(const tarvo::UsbConnector& connector);
// The roles of the check's drives that hang on the connector, joined with ", ".
QString drivesOn(const tarvo::UsbConnector& connector, const std::vector<tarvo::RoleLink>& drives);
// The connectors grouped by controller, in the order the controllers first occur; connectors the
// system marks as internal only when `showInternal`.
std::vector<PortGroup> ports(const tarvo::HwTestResult& result, bool showInternal);
// The user's name of a connector: the first non-blank name under its id, then its other ids.
QString portName(const tarvo::UsbConnector& connector, const QMap<QString, QString>& names);
// The names after renaming a connector: kept under its id only, trimmed, removed when blank.
QMap<QString, QString> renamed(const QMap<QString, QString>& names, const tarvo::UsbConnector& connector,
                               const QString& typed);
} // namespace HardwareRows

// Every text of the hardware window and of its model.
namespace HardwareText {
inline const QString title = QStringLiteral("Hardware \u2014 USB ports and disks");
inline const QString connections = QStringLiteral("Connections");
inline const QString advice = QStringLiteral("Advice");
inline const QString speed = QStringLiteral("Speed");
inline const QString usbPorts = QStringLiteral("USB ports");
inline const QString measureButton = QStringLiteral("Measure speed\u2026");
inline const QString showInternal = QStringLiteral("Show internal ports");
inline const QString portsNote = QStringLiteral(
    "Linux doesn't know where a port physically is \u2014 name it (e.g. \u201Cfront left\u201D) and the name is "
    "used everywhere.");
inline const QString namePlaceholder = QStringLiteral("custom name");
inline const QString nameTip = QStringLiteral("Your name for this port, e.g. front left");
inline const QString stop = QStringLiteral("Stop");
inline const QString checkAgain = QStringLiteral("Check again");
inline const QString close = QStringLiteral("Close");
inline const QString measureTitle = QStringLiteral("Measure speed?");
inline const QString measure = QStringLiteral("Measure");
inline const QString cancel = QStringLiteral("Cancel");
inline const QString readPrefix = QStringLiteral("read ");
inline const QString writePrefix = QStringLiteral("write ");
inline const QString freePort = QStringLiteral("free");
inline const QString notChecked = QStringLiteral("Not checked yet");

inline const QString checking = QStringLiteral("Checking connections\u2026");
inline const QString measuring = QStringLiteral("Measuring speed\u2026 (may take a few minutes)");
inline const QString measureStopped = QStringLiteral("Measurement stopped \u2014 showing what was measured.");
inline const QString stopping = QStringLiteral("Stopping\u2026");
inline const QString waiting = QStringLiteral("Waiting for the previous check to finish\u2026");
inline const QString hintByDrive = QStringLiteral("To measure, tick a card or add a destination.");
inline const QString hintCopy = QStringLiteral("No measuring during a copy \u2014 the test writes up to 1 GB to the destinations.");

// "Last check Dec 13, 2026 9:05 · 2 warnings" in local time; "Not checked yet" without a check.
QString summary(const std::optional<tarvo::HwTestResult>& last);
// The warnings the check itself advised; none without a check.
std::optional<int> lastWarnings(const std::optional<tarvo::HwTestResult>& last);
QString measureHint(bool byDrive, bool copyRunning);
QString measureQuestion(const QStringList& destinations);
// The symbol and the colour (a name of StandardColours::toMap) of an advice kind.
QString adviceSymbol(tarvo::AdviceKind kind);
QString adviceTone(tarvo::AdviceKind kind);
QString kindName(tarvo::AdviceKind kind);
} // namespace HardwareText

// The colours of the desktop's standard controls in light or dark, for the hardware window (which
// is drawn with the standard controls rather than the main window's palette).
struct StandardColours {
    QColor window, windowText, base, alternateBase, text, button, buttonText, highlight, highlightedText,
        placeholderText, mid, midlight, dark, light, shadow, toolTipBase, toolTipText, secondaryText, orange;
    static StandardColours of(bool dark);
    QVariantMap toMap() const;
};

class HardwareModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList drives READ driveList NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList advice READ adviceList NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList measurements READ measureList NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList portGroups READ portGroupList NOTIFY portsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool showInternal READ showInternal WRITE setShowInternal NOTIFY portsChanged)
    Q_PROPERTY(bool askMeasure READ askMeasure WRITE setAskMeasure NOTIFY askMeasureChanged)
    Q_PROPERTY(bool hasLastTest READ hasLastTest NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)
    // -1 without a last check.
    Q_PROPERTY(int lastWarnings READ lastWarningCount NOTIFY stateChanged)
    Q_PROPERTY(bool canMeasure READ canMeasure NOTIFY stateChanged)
    Q_PROPERTY(QString measureHint READ measureHint NOTIFY stateChanged)
    Q_PROPERTY(QString measureQuestion READ measureQuestion NOTIFY stateChanged)
    // The window's fixed texts by name.
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    // What the check runs on; the real machine and the support folder by default.
    struct Setup {
        tarvo::HwTest::Machine machine;
        QString resultsPath;                       // empty: the support folder's "hwtest.json"
        int64_t bytesPerDevice = 1'000'000'000;
        // The check itself; default: the engine's HwTest::run on `machine`.
        std::function<tarvo::HwTestResult(const QStringList& cards, const QStringList& destinations, bool measure,
                                          int64_t bytesPerDevice, const tarvo::PortNames& names, bool byDrive,
                                          const tarvo::HwTest::CancelQuery& isCancelled)>
            check;
    };

    HardwareModel(AppModel* app, Setup setup, QObject* parent = nullptr);
    ~HardwareModel() override;

    // ---- Published fields.
    const std::vector<DriveRow>& drives() const { return drives_; }
    const std::vector<AdviceRow>& advice() const { return advice_; }
    const std::vector<MeasureRow>& measurements() const { return measurements_; }
    const std::vector<PortGroup>& portGroups() const { return portGroups_; }
    bool busy() const { return busy_; }
    bool stopping() const { return stopping_; }
    QString status() const { return status_; }
    const std::optional<tarvo::HwTestResult>& lastTest() const { return lastTest_; }
    const std::optional<tarvo::HwTestResult>& result() const { return result_; }
    bool byDrive() const { return byDrive_; }
    bool showInternal() const { return showInternal_; }
    void setShowInternal(bool on);
    bool askMeasure() const { return askMeasure_; }
    void setAskMeasure(bool on);
    // The saved file has been read (or found missing).
    bool loaded() const { return loaded_; }
    QString resultsPath() const { return resultsPath_; }

    // ---- Derived.
    bool hasLastTest() const { return lastTest_.has_value(); }
    QString summary() const { return HardwareText::summary(lastTest_); }
    std::optional<int> lastWarnings() const { return HardwareText::lastWarnings(lastTest_); }
    int lastWarningCount() const { return lastWarnings().value_or(-1); }
    bool canMeasure() const;
    QString measureHint() const;
    QString measureQuestion() const;
    QVariantMap texts() const;
    QString portName(const tarvo::UsbConnector& connector) const;
    void rename(const tarvo::UsbConnector& connector, const QString& typed);

    QVariantList driveList() const;
    QVariantList adviceList() const;
    QVariantList measureList() const;
    QVariantList portGroupList() const;

    // ---- Actions.
    // A quick check, or one with speed measurement (never while a copy runs or a check runs).
    Q_INVOKABLE void run(bool measure);
    Q_INVOKABLE void stop();
    // A backup is starting: a running speed measurement stops and is not saved (a measurement
    // and a backup never share the disks); a quick check runs on.
    void stopMeasuring();
    bool measuring() const { return busy_ && measuring_; }
    // The window opened: a quick check now, or one right after the running check.
    Q_INVOKABLE void checkOnOpen();
    // The port name field came on screen: its stored name, moved under the connector's own id.
    Q_INVOKABLE QString loadPortName(const QString& connectorId);
    // The port name field changed.
    Q_INVOKABLE void renamePort(const QString& connectorId, const QString& typed);
    // The colours of the standard controls for the window's appearance.
    Q_INVOKABLE QVariantMap colours(bool dark) const { return StandardColours::of(dark).toMap(); }
    // At quit: cancels the check and waits up to `timeout` seconds for the queue; false when the
    // queue is still busy then.
    bool stopAndWait(double timeout);

Q_SIGNALS:
    void rowsChanged();
    void portsChanged();
    void stateChanged();
    void askMeasureChanged();
    // A check ended (cancelled or not) and its rows are published.
    void checkFinished();
    // The saved file was read at creation.
    void savedLoaded();
    // The advice was worded again with new port names.
    void adviceReworded();
    // A finished check was written to the results file (or the write failed).
    void saved(bool ok);

private:
    void finished(const tarvo::HwTestResult& result, bool byDrive, bool measured, bool cancelled);
    void rebuild();
    void rebuildNamed();
    void reword();
    void buildPorts();
    tarvo::PortNames names() const;
    std::optional<tarvo::UsbConnector> connector(const QString& id) const;
    void setStatus(const QString& status);

    QPointer<AppModel> app_;
    Setup setup_;
    QString resultsPath_;
    std::vector<DriveRow> drives_;
    std::vector<AdviceRow> advice_;
    std::vector<MeasureRow> measurements_;
    std::vector<PortGroup> portGroups_;
    bool busy_ = false;
    bool measuring_ = false;
    bool stopping_ = false;
    QString status_;
    std::optional<tarvo::HwTestResult> lastTest_;
    bool showInternal_ = false;
    bool askMeasure_ = false;
    std::optional<tarvo::HwTestResult> result_;
    bool byDrive_ = false;
    bool savedMeasured_ = false;
    bool loaded_ = false;
    std::shared_ptr<tarvo::CancelFlag> flag_;
    bool rerunQuick_ = false;
    // What this session measured, per drive, with the drive as it was found then: a quick check
    // (the one each opening of the window runs) shows it again for as long as the same drive is
    // still there.
    std::vector<std::pair<tarvo::DriveLink, tarvo::DriveMeasurement>> sessionMeasured_;
    // The port names the shown advice is worded with, and the rewording asked last.
    tarvo::PortNames adviceNames_;
    int rewordGeneration_ = 0;
    std::unique_ptr<tarvo::SerialQueue> queue_;
    // Rewords the advice after a rename: the advice asks which volume each drive is on, a disk
    // question that never runs on the GUI thread nor waits behind a measurement.
    std::unique_ptr<tarvo::SerialQueue> namesQueue_;
};

} // namespace tarvoapp
