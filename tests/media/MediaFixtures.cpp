#include "MediaFixtures.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mediatest {

QString script(const QString& dir, const QString& name, const QString& body)
{
    const QString path = dir + "/" + name;
    tarvotest::writeFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::ExeOther);
    return path;
}

bool haveFfmpeg() { return tarvotest::hasTool("ffmpeg") && tarvotest::hasTool("ffprobe"); }

bool makeClip(const QString& path, const QStringList& extra, double seconds, const QString& rate)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args{"-hide_banner", "-loglevel", "error", "-y",
                     "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + rate,
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                     "-t", QString::number(seconds)};
    args += extra;
    args << path;
    return tarvotest::run("ffmpeg", args).exitCode == 0;
}

} // namespace mediatest
