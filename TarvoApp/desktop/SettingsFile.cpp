#include "desktop/SettingsFile.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "platform/SystemLog.h"
#include "settings/SettingsDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>

namespace tarvoapp {

namespace {

// A settings file of a few KiB; anything far larger is not ours.
constexpr int64_t maxSettingsBytes = int64_t(16) << 20;

// Whether the INI text names the record's key at all (then a value that does not read is damage,
// not absence).
bool namesTheKey(const QByteArray& bytes)
{
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.startsWith("settings") && l.mid(8).trimmed().startsWith('=')) return true;
    }
    return false;
}

} // namespace

SettingsFile::SettingsFile() : path_(tarvo::SettingsDefaults().path()) {}

SettingsFile::SettingsFile(const QString& path) : path_(path) {}

QString SettingsFile::setAsideText(const QString& keptAs)
{
    return QStringLiteral("Your settings file could not be read; the defaults are in use. The old file is kept as ")
        + keptAs + QLatin1Char('.');
}

QString SettingsFile::folderText(const QString& path)
{
    return QStringLiteral("Settings cannot be saved: ") + path + QStringLiteral(" is a folder.");
}

QString SettingsFile::notSavedText(const QString& path)
{
    return QStringLiteral("Settings cannot be saved to ") + path
        + QStringLiteral("; changes last only until the program ends.");
}

void SettingsFile::say(const QString& text)
{
    tarvo::systemLog(QStringLiteral("settings: ") + text);
    notice_ = text;
}

std::optional<QString> SettingsFile::takeNotice()
{
    std::optional<QString> n = std::move(notice_);
    notice_.reset();
    return n;
}

std::optional<QString> SettingsFile::setAside()
{
    const QString base = path_ + QStringLiteral(".damaged-")
        + QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    // A file set aside earlier in the same second stays: the next free number wins.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        try {
            // A rename never opens what it moves: a FIFO or a file nobody may read moves as well.
            tarvo::IO::renameNoReplace(path_, target);
            return target;
        } catch (const tarvo::FileExists&) {
            continue;
        } catch (const tarvo::IOError& e) {
            tarvo::systemLog(QStringLiteral("settings: ") + e.description());
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> SettingsFile::read()
{
    folder_ = keepOff_ = false;
    QByteArray bytes;
    try {
        // Bounded and never waiting: a FIFO or a device at the path is refused, not opened.
        bytes = tarvo::IO::readRegularFile(path_, maxSettingsBytes);
    } catch (const tarvo::IOError& e) {
        if (e.code == ENOENT) return std::nullopt;  // the first start: nothing stored yet
        if (e.code == EISDIR) {
            folder_ = true;
            say(folderText(path_));
            return std::nullopt;
        }
        tarvo::systemLog(QStringLiteral("settings: ") + e.description());
        if (const auto kept = setAside()) say(setAsideText(*kept));
        else {
            keepOff_ = true;
            say(notSavedText(path_));
        }
        return std::nullopt;
    }
    if (bytes.isEmpty()) return std::nullopt;
    const std::optional<QByteArray> record = tarvo::SettingsDefaults(path_).read();
    // A record that is there but no JSON object would give the defaults, and the first change
    // would write them over the person's choices: it is kept aside instead.
    // Bytes that are no settings text at all (random bytes) hold no choice to keep in place, and
    // every save would fail on them: they are kept aside too.
    const bool damaged = record ? !tarvo::Json::parseObject(*record).has_value()
                                : namesTheKey(bytes) || !tarvo::SettingsDefaults::isSettingsText(bytes);
    if (!damaged) return record;
    if (const auto kept = setAside()) say(setAsideText(*kept));
    else {
        keepOff_ = true;
        say(notSavedText(path_));
    }
    return std::nullopt;
}

void SettingsFile::write(const QByteArray& bytes)
{
    if (folder_ || keepOff_) return;
    if (tarvo::SettingsDefaults(path_).write(bytes)) {
        writeFailed_ = false;
        return;
    }
    if (QFileInfo(path_).isDir()) {
        folder_ = true;
        say(folderText(path_));
    } else if (!writeFailed_) {
        writeFailed_ = true;
        say(notSavedText(path_));
    }
}

} // namespace tarvoapp
