/*
 * Holds the list of RAW backends and the file handling they share. A backend takes a work folder
 * from freshDir, lets its decoder write there, can pick the result with newestFile, and names the
 * folder in FrameSource::cleanup. Whoever runs ffmpeg calls removeIntermediates afterwards.
 */
#include "media/RawBackends.h"

#include "media/ARRIRAWBackend.h"
#include "media/BRAWBackend.h"
#include "media/CanonRawBackend.h"
#include "media/R3DBackend.h"

#include "foundation/IO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>

namespace tarvo {

// isDir follows links, hence the extra test: for a link to a folder only the link is deleted, not
// the folder it points to.
void FrameSource::removeIntermediates() const
{
    for (const QString& path : cleanup) {
        const QFileInfo fi(path);
        if (fi.isDir() && !fi.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

RawDecoderError::RawDecoderError(QString note, ToolError decoderError)
    : note(std::move(note)), decoderError(std::move(decoderError))
{
    // what() returns a pointer into this copy, so it has to live as long as the exception. The
    // parameter has been moved from by now, hence this->note.
    what_ = this->note.toStdString();
}

namespace RawBackends {

const std::vector<std::shared_ptr<const RawBackend>>& all()
{
    static const std::vector<std::shared_ptr<const RawBackend>> backends{
        std::make_shared<BRAWBackend>(), std::make_shared<R3DBackend>(),
        std::make_shared<ARRIRAWBackend>(), std::make_shared<CanonRawBackend>()};
    return backends;
}

QString freshDir(const QString& base, const QString& tag)
{
    IO::mkdirs(base);
    // A folder of our own: created here, never one that was already there.
    for (;;) {
        const QString path = base + QLatin1Char('/') + tag + QLatin1Char('-')
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
        // mkdir tests and creates in one step, so two callers can't both get the same folder. A
        // taken name leads to another draw; other errors are thrown.
        if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0) return path;
        if (errno != EEXIST) throw IOError(QStringLiteral("mkdir"), path, errno);
    }
}

std::optional<QString> newestFile(const QString& folder, const QString& ext)
{
    std::optional<QString> best;
    QDateTime bestTime;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System,
                                                     QDir::Unsorted);
    for (const QString& name : names) {
        if (QFileInfo(name).suffix().toLower() != ext) continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QDateTime time = QFileInfo(path).lastModified();
        // A file without a valid time is kept only until one with a valid time turns up.
        if (!best || (time.isValid() && (!bestTime.isValid() || time > bestTime))) {
            best = path;
            bestTime = time;
        }
    }
    return best;
}

} // namespace RawBackends

} // namespace tarvo
