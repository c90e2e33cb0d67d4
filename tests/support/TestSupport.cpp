#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <random>

namespace tarvotest {

TempDir::TempDir() : dir_(QDir::tempPath() + "/kestrix-test-XXXXXX")
{
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write " + path).toStdString());
    if (f.write(bytes) != bytes.size()) throw std::runtime_error(("short write " + path).toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return f.readAll();
}

QByteArray randomBytes(qint64 size, quint64 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    std::mt19937_64 gen(seed);
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint64 v = gen();
        memcpy(out.data() + i, &v, 8);
    }
    const quint64 v = gen();
    memcpy(out.data() + i, &v, size_t(size - i));
    return out;
}

bool hasTool(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

RunResult run(const QString& program, const QStringList& args, const QString& workingDir,
              const QByteArray& stdinBytes)
{
    QProcess p;
    if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(10000)) return r;
    if (!stdinBytes.isEmpty()) p.write(stdinBytes);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString sharedDir()
{
    return QDir::cleanPath(QStringLiteral(KESTRIX_SHARED_DIR));
}

namespace {

QString hashOfLine(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line).trimmed();
    const qsizetype eq = text.lastIndexOf(QLatin1String(" = "));
    if (eq >= 0) return text.mid(eq + 3);
    return text.section(QLatin1Char(' '), 0, 0);
}

} // namespace

QStringList toolHashes(const QString& tool, const QStringList& options, const QStringList& files,
                       const QString& dir)
{
    const RunResult r = run(tool, options + files, dir);
    EXPECT_EQ(r.exitCode, 0) << tool.toStdString() << ": " << r.err.toStdString();
    QStringList hashes;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty()) hashes << hashOfLine(line);
    return hashes;
}

QList<QPair<QByteArray, QString>> c4Vectors()
{
    QList<QPair<QByteArray, QString>> vectors;
    QFile f(sharedDir() + "/asc-mhl/c4-vectors.txt");
    if (!f.open(QIODevice::ReadOnly)) return vectors;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty() || raw.startsWith('#')) continue;
        const QList<QByteArray> parts = raw.split('\t');
        if (parts.size() != 2) {
            ADD_FAILURE() << "bad C4 vector line: " << raw.toStdString();
            continue;
        }
        QByteArray content;
        if (parts[0] != "empty") {
            EXPECT_TRUE(parts[0].startsWith("text:")) << raw.toStdString();
            content = parts[0].mid(5);
            content.replace("\\n", "\n");
        }
        vectors.append({content, QString::fromUtf8(parts[1])});
    }
    return vectors;
}

} // namespace tarvotest
