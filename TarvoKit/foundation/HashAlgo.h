#pragma once
// Running hashers chosen by algorithm name, for checking earlier backups against the hashes their
// histories and hash lists record under whatever names those carry.

#include "foundation/Hashing.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo {

// A hasher chosen by name: fed any number of times, finished once by value().
class RunningHash {
public:
    virtual ~RunningHash() = default;
    virtual void update(const void* bytes, int64_t count) = 0;
    void update(const QByteArray& bytes) { update(bytes.constData(), bytes.size()); }
    // The finished hash as text. Called once.
    virtual QString value() = 0;
};

namespace HashAlgo {

// The algorithm names this system can hash: "xxh64", "md5", "sha1", "xxh3", "xxh128", "c4".
const QStringList& known();

// XXH64, seed 0; value "%016llx".
class X64 final : public RunningHash {
public:
    void update(const void* bytes, int64_t count) override;
    using RunningHash::update;
    QString value() override;

private:
    XXH64Stream s;
};

// XXH3 64-bit, default secret, no seed; value "%016llx".
class X3 final : public RunningHash {
public:
    X3();
    ~X3() override;
    X3(const X3&) = delete;
    X3& operator=(const X3&) = delete;
    void update(const void* bytes, int64_t count) override;
    using RunningHash::update;
    QString value() override;

private:
    XXH3_state_s* state;
};

// XXH3 128-bit; value "%016llx%016llx", high 64 bits first.
class X128 final : public RunningHash {
public:
    void update(const void* bytes, int64_t count) override;
    using RunningHash::update;
    QString value() override;

private:
    XXH128Stream s;
};

// A platform digest and the function that turns its finished digest into text.
class Kit final : public RunningHash {
public:
    Kit(QCryptographicHash::Algorithm algorithm, std::function<QString(const QByteArray&)> finish);
    void update(const void* bytes, int64_t count) override;
    using RunningHash::update;
    QString value() override;

private:
    QCryptographicHash h;
    std::function<QString(const QByteArray&)> finish;
};

// A new hasher for the algorithm name (matched lower-cased), or null for a name not known.
std::unique_ptr<RunningHash> make(const QString& name);

// Whether two hash texts denote the same hash: exact for "c4" (C4 ids are case-sensitive),
// otherwise without regard to letter case.
bool equal(const QString& algorithm, const QString& a, const QString& b);

// The display label of an algorithm name ("xxHash64", "MD5", …); an unknown name unchanged.
QString label(const QString& name);

} // namespace HashAlgo
} // namespace tarvo
