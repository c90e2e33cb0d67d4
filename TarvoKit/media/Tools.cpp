#include "media/Tools.h"

#include "foundation/Json.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

const QString kFfmpeg = QStringLiteral("ffmpeg");
const QString kFfprobe = QStringLiteral("ffprobe");
const QString kRedline = QStringLiteral("REDline");
const QString kArtCmd = QStringLiteral("art-cmd");
const QString kBraw = QStringLiteral("braw-decode");

// The running program's own file, links resolved.
QString executablePath()
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!link.isEmpty())
        return QFileInfo(link).canonicalFilePath().isEmpty() ? link : QFileInfo(link).canonicalFilePath();
    return QString();
}

// The folder part of a path: everything before its last slash ("/" for a top-level entry).
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

} // namespace

const QStringList& ExternalTools::fieldNames()
{
    static const QStringList names{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                                   QStringLiteral("redline"), QStringLiteral("artCmd"),
                                   QStringLiteral("brawDecoder")};
    return names;
}

QJsonObject ExternalTools::toJson() const
{
    QJsonObject o;
    const std::optional<QString>* fields[] = {&ffmpeg, &ffprobe, &redline, &artCmd, &brawDecoder};
    for (int i = 0; i < 5; ++i)
        if (*fields[i])
            o.insert(fieldNames().at(i), **fields[i]);
    return o;
}

ExternalTools ExternalTools::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw Json::DecodeError(QStringLiteral("tools: not an object"));
    const QJsonObject o = value.toObject();
    ExternalTools t;
    std::optional<QString>* fields[] = {&t.ffmpeg, &t.ffprobe, &t.redline, &t.artCmd, &t.brawDecoder};
    for (int i = 0; i < 5; ++i) {
        const QString& key = fieldNames().at(i);
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString())
            throw Json::DecodeError(QStringLiteral("tools: \"%1\" is not a text").arg(key));
        *fields[i] = v.toString();
    }
    return t;
}

ExternalTools ExternalTools::resolved() const
{
    return resolved(searchDirs(), knownPaths());
}

ExternalTools ExternalTools::resolved(const QStringList& dirs,
                                      const std::map<QString, QStringList>& known) const
{
    ExternalTools out = *this;
    const std::pair<std::optional<QString>*, const QString*> fields[] = {
        {&out.ffmpeg, &kFfmpeg},   {&out.ffprobe, &kFfprobe},  {&out.redline, &kRedline},
        {&out.artCmd, &kArtCmd},   {&out.brawDecoder, &kBraw}};
    for (const auto& [field, name] : fields) {
        if (*field && !(*field)->isEmpty() && isUsable(**field))
            continue;
        *field = find(*name, dirs, known);
    }
    return out;
}

std::optional<QString> ExternalTools::find(const QString& name)
{
    return find(name, searchDirs(), knownPaths());
}

std::optional<QString> ExternalTools::find(const QString& name, const QStringList& dirs,
                                           const std::map<QString, QStringList>& known)
{
    for (const QString& dir : dirs) {
        const QString candidate = dir + QLatin1Char('/') + name;
        if (isUsable(candidate))
            return candidate;
    }
    const auto it = known.find(name);
    if (it != known.end())
        for (const QString& path : it->second)
            if (isUsable(path))
                return path;
    return std::nullopt;
}

QStringList ExternalTools::searchDirs()
{
    QStringList dirs;
    const QString exe = executablePath();
    if (!exe.isEmpty()) {
        QString folder = parentOf(exe);
        if (!folder.isEmpty()) {
            dirs << folder;
            // Tools shipped beside the program in a "Tools/bin" folder a few levels up.
            QString ancestor = folder;
            for (int i = 0; i < 5; ++i) {
                ancestor = parentOf(ancestor);
                if (ancestor.isEmpty())
                    break;
                dirs << (ancestor == QLatin1String("/") ? QString() : ancestor) + QStringLiteral("/Tools/bin");
            }
        }
    }
    for (const QString& support : supportDirs())
        dirs << support + QStringLiteral("/bin");
    dirs << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin");
    return dirs;
}

QStringList ExternalTools::supportDirs()
{
    const QString base = XdgPaths::dataHome();
    return {base + QStringLiteral("/Kestrix"), base + QStringLiteral("/Brellum"),
            base + QStringLiteral("/Tarvo")};
}

const std::map<QString, QStringList>& ExternalTools::knownPaths()
{
    static const std::map<QString, QStringList> paths{
        {kRedline,
         {QStringLiteral("/opt/REDCINE-X PRO/REDline"), QStringLiteral("/opt/red/REDline"),
          QStringLiteral("/usr/local/bin/REDline")}},
        {kArtCmd,
         {QStringLiteral("/opt/ARRI Reference Tool/art-cmd"), QStringLiteral("/opt/arri/art-cmd"),
          QStringLiteral("/usr/local/bin/art-cmd")}},
    };
    return paths;
}

bool ExternalTools::isTrusted(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return false;
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool ExternalTools::isUsable(const QString& path)
{
    // Never relative to the current folder, where anyone could have put a program of that name.
    if (!path.startsWith(QLatin1Char('/')) || !isExecutable(path))
        return false;
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString file = real.isEmpty() ? path : real;
    return isTrusted(file) && isTrusted(parentOf(file)) && isTrusted(parentOf(path));
}

bool ExternalTools::isExecutable(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::access(native.constData(), X_OK) == 0;
}

} // namespace tarvo
