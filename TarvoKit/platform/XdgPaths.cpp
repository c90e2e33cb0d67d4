#include "platform/XdgPaths.h"

#include "platform/PathText.h"

#include <QDir>
#include <QFile>

namespace tarvo::XdgPaths {

namespace {

// The value of one line `XDG_DOCUMENTS_DIR="$HOME/Documents"` of user-dirs.dirs: either
// "$HOME/…" or an absolute path, in double quotes, with backslash escapes. Empty when the line
// does not have that form.
QString userDirValue(const QString& raw, const QString& home)
{
    QString value = raw.trimmed();
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return {};
    value = value.mid(1, value.size() - 2);
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    if (unescaped == QLatin1String("$HOME") || unescaped.startsWith(QLatin1String("$HOME/")))
        return trimmingTrailingSlash(home + unescaped.mid(5));
    if (unescaped.startsWith(QLatin1Char('/'))) return trimmingTrailingSlash(unescaped);
    return {};
}

} // namespace

QString dataHome()
{
    return dataHome(QProcessEnvironment::systemEnvironment(), QDir::homePath());
}

QString dataHome(const QProcessEnvironment& env, const QString& home)
{
    // Relative values are invalid and must be ignored.
    const QString value = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (value.startsWith(QLatin1Char('/'))) return trimmingTrailingSlash(value);
    return trimmingTrailingSlash(home) + QStringLiteral("/.local/share");
}

QString documentsDir()
{
    return documentsDir(QProcessEnvironment::systemEnvironment(), QDir::homePath());
}

QString documentsDir(const QProcessEnvironment& env, const QString& home)
{
    const QString cleanHome = trimmingTrailingSlash(home);
    QString configHome = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (!configHome.startsWith(QLatin1Char('/'))) configHome = cleanHome + QStringLiteral("/.config");
    QFile file(trimmingTrailingSlash(configHome) + QStringLiteral("/user-dirs.dirs"));
    QString found;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& bytes : lines) {
            const QString line = QString::fromUtf8(bytes).trimmed();
            if (line.startsWith(QLatin1Char('#'))) continue;
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0 || line.left(eq).trimmed() != QLatin1String("XDG_DOCUMENTS_DIR")) continue;
            found = userDirValue(line.mid(eq + 1), cleanHome); // the last line wins, as in a shell
        }
    }
    // A documents folder set to the home folder itself means the user switched it off.
    if (!found.isEmpty() && found != cleanHome) return found;
    return cleanHome + QStringLiteral("/Documents");
}

} // namespace tarvo::XdgPaths
