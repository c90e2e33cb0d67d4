// The records of a card folder read by its path, as the path leads now. Only for what is this
// computer's own: its copies of a card folder's reports in the support folder, the files of tests
// and benchmarks, and the readers over many backups that still name their folders by path. A
// destination's records are read through its card folder held (the forms that take a CardFolder,
// in the files beside this one), where a link, another folder or another disk put at the path
// since is never read; those files name no path at all, so the path forms live here alone.

#include "records/CardRecordPlace.h"
#include "records/MHLReaderInternal.h"
#include "records/RecordFiles.h"
#include "records/Report.h"

#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "platform/FileCalls.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {

// ---- RecordFiles ----

namespace RecordFiles {

bool isLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QByteArray read(const QString& path)
{
    try {
        return IO::readRegularFile(path, maxBytes, IO::Links::refuse);
    } catch (const IOError& e) {
        rethrowInWords(e, path, [&path] { return isLink(path); });
    }
}

void refuseLink(const QString& path)
{
    if (isLink(path)) throw linkRefusal(path);
}

} // namespace RecordFiles

// ---- TarvoReport ----

TarvoReport TarvoReport::read(const QString& path)
{
    // A report on a disk is outside input: a FIFO or device under its name must not hang the
    // read, a link must not lead it elsewhere, and a huge file must not exhaust memory.
    return fromBytes(RecordFiles::read(path));
}

// ---- The ASC MHL history ----

namespace MHLReader {

using namespace Internal;

std::unique_ptr<XmlElement> parseXmlFile(const QString& path)
{
    try {
        return parseXml(RecordFiles::read(path));
    } catch (const IOError& e) {
        asXmlError(e, path);
    }
}

std::optional<MHLHistory> read(const QString& cardPath)
{
    const QString dir = cardPath + u'/' + Layout::mhlDirName;
    if (RecordFiles::isLink(dir)) {
        // A linked history could hold anything from anywhere; it is reported, never read.
        return refusedHistory(dir + QStringLiteral(" is a symbolic link and was not read."));
    }
    const QFileInfo dirInfo(dir);
    if (!dirInfo.exists() || !dirInfo.isDir())
        return std::nullopt;
    return readIn(HistoryFolder(dir));
}

namespace Internal {

bool HistoryFolder::hasByPath(const QString& name) const
{
    return QFileInfo::exists(pathOf(name));
}

QByteArray HistoryFolder::readByPath(const QString& name) const
{
    const QString path = pathOf(name);
    try {
        return RecordFiles::read(path);
    } catch (const IOError& e) {
        asXmlError(e, path);
    }
}

UniqueFd HistoryFolder::openByPath(const QString& name) const
{
    const QString path = pathOf(name);
    try {
        RecordFiles::refuseLink(path);
    } catch (const IOError& e) {
        throw MHLXmlError(e.description());
    }
    UniqueFd fd(FileCalls::openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd) throw MHLXmlError(IOError(QStringLiteral("open"), path, errno).description());
    return fd;
}

QStringList HistoryFolder::namesByPath() const
{
    return QDir(dir_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

} // namespace Internal

} // namespace MHLReader

// ---- CardRecord ----

namespace {

// The names in a folder, no recursion; the IOError of opendir when it cannot be listed.
QStringList listNames(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) throw IOError(QStringLiteral("opendir"), folder, errno);
    QStringList names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names.append(name);
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) throw IOError(QStringLiteral("readdir"), folder, code);
    return names;
}

// A card folder's reports read by its path, as it leads now.
class PathPlace final : public CardRecordPlace::Place {
public:
    using Place::Place;

    bool reportDirIsLink() const override { return RecordFiles::isLink(reportDir()); }
    bool has(const QString& name) const override
    {
        const QFileInfo info(reportDir() + QLatin1Char('/') + name);
        return info.exists() || info.isSymLink();
    }
    QStringList names() const override { return listNames(reportDir()); }
    TarvoReport read(const QString& name) const override
    {
        return TarvoReport::read(reportDir() + QLatin1Char('/') + name);
    }
    std::optional<QString> volumeSerial() const override { return VolumeFacts::volumeSerialText(cardPath); }
    std::optional<QString> underRoot() const override { return std::nullopt; }

private:
    QString reportDir() const { return cardPath + QLatin1Char('/') + Layout::reportDirName; }
};

} // namespace

CardRecord CardRecord::load(const QString& cardPath, std::optional<int> maxGeneration,
                            std::optional<std::optional<QString>> serial)
{
    return CardRecordPlace::loadFrom(PathPlace(cardPath), maxGeneration, serial);
}

} // namespace tarvo
