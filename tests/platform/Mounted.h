#pragma once
// Disks of a test's own: a tmpfs (another disk to the program) mounted for the test, or a folder
// bound elsewhere; gone, lazily, in every path out of the test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <utility>

namespace tarvotest {

inline QByteArray enc(const QString& path) { return QFile::encodeName(path); }

struct Mounted {
    QString at;
    bool ok = false;
    static Mounted tmpfs(const QString& at)
    {
        Mounted m;
        m.at = at;
        QDir().mkpath(at);
        m.ok = ::mount("tmpfs", enc(at).constData(), "tmpfs", 0, "size=4m") == 0;
        return m;
    }
    static Mounted bind(const QString& from, const QString& at)
    {
        Mounted m;
        m.at = at;
        QDir().mkpath(at);
        m.ok = ::mount(enc(from).constData(), enc(at).constData(), nullptr, MS_BIND, nullptr) == 0;
        return m;
    }
    Mounted() = default;
    Mounted(Mounted&& o) noexcept : at(o.at), ok(o.ok) { o.ok = false; }
    Mounted& operator=(Mounted&& o) noexcept
    {
        std::swap(at, o.at);
        std::swap(ok, o.ok);
        return *this;
    }
    void unmount()
    {
        if (ok) ::umount2(enc(at).constData(), MNT_DETACH);
        ok = false;
    }
    ~Mounted() { unmount(); }
};

} // namespace tarvotest
