#include "foundation/C4.h"

#include <QCryptographicHash>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo::C4 {

namespace {
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr int kDigits = 88;
} // namespace

QString ofSHA512(const QByteArray& digest)
{
    // The digest is one big-endian number; divide it by 58 until nothing is left, collecting
    // the remainders as digits from the least significant end.
    std::vector<unsigned char> number(digest.begin(), digest.end());
    size_t start = 0;
    while (start < number.size() && number[start] == 0) ++start;

    std::string digits; // least significant first
    while (start < number.size()) {
        unsigned remainder = 0;
        for (size_t i = start; i < number.size(); ++i) {
            const unsigned value = (remainder << 8) | number[i];
            number[i] = static_cast<unsigned char>(value / 58);
            remainder = value % 58;
        }
        digits.push_back(kAlphabet[remainder]);
        while (start < number.size() && number[start] == 0) ++start;
    }

    QString id = QStringLiteral("c4");
    id.reserve(2 + std::max<qsizetype>(kDigits, qsizetype(digits.size())));
    for (size_t i = digits.size(); i < size_t(kDigits); ++i) id.append(QLatin1Char('1'));
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) id.append(QLatin1Char(*it));
    return id;
}

QString of(const QByteArray& bytes)
{
    return ofSHA512(QCryptographicHash::hash(bytes, QCryptographicHash::Sha512));
}

} // namespace tarvo::C4
