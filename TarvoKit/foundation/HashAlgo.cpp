/*
 * Builds running hashers from algorithm names, and compares and labels hashes by those names.
 * make() picks one of four wrappers; the caller then feeds it through update() and ends with
 * value(), which returns text. The three xxHash wrappers format the library's number as hex, while
 * Kit passes a finished Qt digest to a function, so MD5, SHA-1 and C4 differ only in digest and
 * text form. known(), make() and label() each spell out the same six names, so a new algorithm has
 * to be entered in all three.
 */
#include "foundation/HashAlgo.h"

#include "foundation/C4.h"
#include "foundation/IO.h"

#include <QByteArrayView>
#include <QHash>
#include <QtGlobal>

#include <xxhash.h>

namespace tarvo {
namespace HashAlgo {

const QStringList& known()
{
    static const QStringList names = {QStringLiteral("xxh64"), QStringLiteral("md5"),
                                      QStringLiteral("sha1"),  QStringLiteral("xxh3"),
                                      QStringLiteral("xxh128"), QStringLiteral("c4")};
    return names;
}

// ---- X64 ----

void X64::update(const void* bytes, int64_t count)
{
    // The test comes before the cast: a negative count turned into size_t would become a huge
    // length.
    if (count > 0) s.update(bytes, size_t(count));
}

QString X64::value()
{
    return hex64(s.digest());
}

// ---- X3 ----

X3::X3() : state(XXH3_createState())
{
    // qFatal ends the program, so the other methods use state without a null check.
    if (!state) qFatal("XXH3_createState failed");
    XXH3_64bits_reset(state);
}

X3::~X3()
{
    XXH3_freeState(state);
}

void X3::update(const void* bytes, int64_t count)
{
    if (count > 0) XXH3_64bits_update(state, bytes, size_t(count));
}

QString X3::value()
{
    return hex64(XXH3_64bits_digest(state));
}

// ---- X128 ----

void X128::update(const void* bytes, int64_t count)
{
    if (count > 0) s.update(bytes, size_t(count));
}

QString X128::value()
{
    return s.hexDigest();
}

// ---- Kit ----

Kit::Kit(QCryptographicHash::Algorithm algorithm, std::function<QString(const QByteArray&)> finish)
    : h(algorithm), finish(std::move(finish))
{
}

void Kit::update(const void* bytes, int64_t count)
{
    // The view only points at the caller's memory, so the bytes are hashed without a copy.
    if (count > 0) h.addData(QByteArrayView(static_cast<const char*>(bytes), qsizetype(count)));
}

QString Kit::value()
{
    return finish(h.result());
}

// ---- by name ----

std::unique_ptr<RunningHash> make(const QString& name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("xxh64")) return std::make_unique<X64>();
    if (n == QLatin1String("xxh3")) return std::make_unique<X3>();
    if (n == QLatin1String("xxh128")) return std::make_unique<X128>();
    if (n == QLatin1String("md5"))
        return std::make_unique<Kit>(QCryptographicHash::Md5,
                                     [](const QByteArray& d) { return hexBytes(d); });
    if (n == QLatin1String("sha1"))
        return std::make_unique<Kit>(QCryptographicHash::Sha1,
                                     [](const QByteArray& d) { return hexBytes(d); });
    // Here the SHA-512 digest becomes text through C4::ofSHA512 instead of hex.
    if (n == QLatin1String("c4"))
        return std::make_unique<Kit>(QCryptographicHash::Sha512,
                                     [](const QByteArray& d) { return C4::ofSHA512(d); });
    return nullptr;
}

bool equal(const QString& algorithm, const QString& a, const QString& b)
{
    // "AB12" and "ab12" are equal under "md5" but differ under "c4"; a name not known is compared
    // like "md5".
    if (algorithm.toLower() == QLatin1String("c4")) return a == b;
    return a.toLower() == b.toLower();
}

QString label(const QString& name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("xxh64")) return QStringLiteral("xxHash64");
    if (n == QLatin1String("md5")) return QStringLiteral("MD5");
    if (n == QLatin1String("sha1")) return QStringLiteral("SHA-1");
    if (n == QLatin1String("xxh3")) return QStringLiteral("xxHash3");
    if (n == QLatin1String("xxh128")) return QStringLiteral("xxHash128");
    if (n == QLatin1String("c4")) return QStringLiteral("C4");
    return name;
}

} // namespace HashAlgo
} // namespace tarvo
