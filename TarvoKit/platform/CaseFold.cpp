/*
 * Turns a file name into a key under one of four case rules, so that names differing only in what
 * the rule ignores get the same key. The exFAT rule works from a full table of 65536 units,
 * expanded from the compact runs on first use and then shared by every call. The other rules need
 * no table.
 */
#include "platform/CaseFold.h"

#include <array>
#include <memory>

namespace tarvo::CaseFolds {

namespace {

// exFAT's default up-case table, as runs: `count` units from `first`, `step` apart, each mapped to
// itself plus `shift`. Every unit not named maps to itself. Read from a volume as mkfs.exfat makes
// it (the test compares the two unit by unit).
struct UpcaseRun {
    // The units covered are first, first + step and so on, count of them in all; a step of 2 skips
    // the units in between, which stay as they are.
    char16_t first;
    int count;
    int step;
    int shift;
};

// For example, {0x0101, 24, 2, -1} maps 0x0101 to 0x0100, 0x0103 to 0x0102, and so on up to 0x012F
// to 0x012E. Shifts go both ways: 0x1FB3 rises to 0x1FBC, while 0x1FCC falls to 0x1FC3, so a
// general upper-casing function is no substitute.
constexpr UpcaseRun upcaseRuns[] = {
    {0x0061, 26, 1, -32}, {0x00E0, 23, 1, -32}, {0x00F8, 7, 1, -32}, {0x00FF, 1, 1, 121},
    {0x0101, 24, 2, -1}, {0x0133, 3, 2, -1}, {0x013A, 8, 2, -1}, {0x014B, 23, 2, -1},
    {0x017A, 3, 2, -1}, {0x0180, 1, 1, 195}, {0x0183, 2, 2, -1}, {0x0188, 1, 1, -1},
    {0x018C, 1, 1, -1}, {0x0192, 1, 1, -1}, {0x0195, 1, 1, 97}, {0x0199, 1, 1, -1},
    {0x019A, 1, 1, 163}, {0x019E, 1, 1, 130}, {0x01A1, 3, 2, -1}, {0x01A8, 1, 1, -1},
    {0x01AD, 1, 1, -1}, {0x01B0, 1, 1, -1}, {0x01B4, 2, 2, -1}, {0x01B9, 1, 1, -1},
    {0x01BD, 1, 1, -1}, {0x01BF, 1, 1, 56}, {0x01C6, 1, 1, -2}, {0x01C9, 1, 1, -2},
    {0x01CC, 1, 1, -2}, {0x01CE, 8, 2, -1}, {0x01DD, 1, 1, -79}, {0x01DF, 9, 2, -1},
    {0x01F3, 1, 1, -2}, {0x01F5, 1, 1, -1}, {0x01F9, 20, 2, -1}, {0x0223, 9, 2, -1},
    {0x023A, 1, 1, 10795}, {0x023C, 1, 1, -1}, {0x023E, 1, 1, 10792}, {0x0242, 1, 1, -1},
    {0x0247, 5, 2, -1}, {0x0253, 1, 1, -210}, {0x0254, 1, 1, -206}, {0x0256, 2, 1, -205},
    {0x0259, 1, 1, -202}, {0x025B, 1, 1, -203}, {0x0260, 1, 1, -205}, {0x0263, 1, 1, -207},
    {0x0268, 1, 1, -209}, {0x0269, 1, 1, -211}, {0x026B, 1, 1, 10743}, {0x026F, 1, 1, -211},
    {0x0272, 1, 1, -213}, {0x0275, 1, 1, -214}, {0x027D, 1, 1, 10727}, {0x0280, 1, 1, -218},
    {0x0283, 1, 1, -218}, {0x0288, 1, 1, -218}, {0x0289, 1, 1, -69}, {0x028A, 2, 1, -217},
    {0x028C, 1, 1, -71}, {0x0292, 1, 1, -219}, {0x037B, 3, 1, 130}, {0x03AC, 1, 1, -38},
    {0x03AD, 3, 1, -37}, {0x03B1, 17, 1, -32}, {0x03C2, 1, 1, -31}, {0x03C3, 9, 1, -32},
    {0x03CC, 1, 1, -64}, {0x03CD, 2, 1, -63}, {0x03D9, 12, 2, -1}, {0x03F2, 1, 1, 7},
    {0x03F8, 1, 1, -1}, {0x03FB, 1, 1, -1}, {0x0430, 32, 1, -32}, {0x0450, 16, 1, -80},
    {0x0461, 17, 2, -1}, {0x048B, 27, 2, -1}, {0x04C2, 7, 2, -1}, {0x04CF, 1, 1, -15},
    {0x04D1, 34, 2, -1}, {0x0561, 38, 1, -48}, {0x1D7D, 1, 1, 3814}, {0x1E01, 75, 2, -1},
    {0x1EA1, 45, 2, -1}, {0x1F00, 8, 1, 8}, {0x1F10, 6, 1, 8}, {0x1F20, 8, 1, 8},
    {0x1F30, 8, 1, 8}, {0x1F40, 6, 1, 8}, {0x1F51, 4, 2, 8}, {0x1F60, 8, 1, 8},
    {0x1F70, 2, 1, 74}, {0x1F72, 4, 1, 86}, {0x1F76, 2, 1, 100}, {0x1F78, 2, 1, 128},
    {0x1F7A, 2, 1, 112}, {0x1F7C, 2, 1, 126}, {0x1F80, 8, 1, 8}, {0x1F90, 8, 1, 8},
    {0x1FA0, 8, 1, 8}, {0x1FB0, 2, 1, 8}, {0x1FB3, 1, 1, 9}, {0x1FCC, 1, 1, -9},
    {0x1FD0, 2, 1, 8}, {0x1FE0, 2, 1, 8}, {0x1FE5, 1, 1, 7}, {0x1FFC, 1, 1, -9},
    {0x214E, 1, 1, -28}, {0x2170, 16, 1, -16}, {0x2184, 1, 1, -1}, {0x24D0, 26, 1, -26},
    {0x2C30, 47, 1, -48}, {0x2C61, 1, 1, -1}, {0x2C68, 3, 2, -1}, {0x2C76, 1, 1, -1},
    {0x2C81, 50, 2, -1}, {0x2D00, 38, 1, -7264}, {0xFF41, 26, 1, -32},
};

const std::array<char16_t, 65536>& upcaseTable()
{
    // Built once, even when several threads ask first together, as the language guarantees for a
    // local static. It is never changed afterwards, so reading needs no lock. The 128 KiB lie on
    // the heap.
    static const std::unique_ptr<const std::array<char16_t, 65536>> table = [] {
        auto t = std::make_unique<std::array<char16_t, 65536>>();
        // Starts with each unit mapped to itself, so the runs need to name only the exceptions.
        for (int u = 0; u < 65536; ++u) (*t)[size_t(u)] = char16_t(u);
        for (const UpcaseRun& r : upcaseRuns)
            for (int n = 0; n < r.count; ++n) {
                // The target is computed from the unit itself, not from its present table entry,
                // so mappings never chain.
                const int u = int(r.first) + n * r.step;
                (*t)[size_t(u)] = char16_t(u + r.shift);
            }
        return std::unique_ptr<const std::array<char16_t, 65536>>(std::move(t));
    }();
    return *table;
}

} // namespace

char16_t exfatUpper(char16_t unit)
{
    // No range check is needed: a char16_t cannot exceed the table's last index, 65535.
    return upcaseTable()[unit];
}

QString key(const QString& name, CaseFold fold)
{
    switch (fold) {
    case CaseFold::none:
        return name;
    case CaseFold::ascii: {
        QString out = name;
        // Only a to z move, by 32, so "é" keeps its case here.
        for (QChar& c : out)
            if (c.unicode() >= u'a' && c.unicode() <= u'z') c = QChar(char16_t(c.unicode() - (u'a' - u'A')));
        return out;
    }
    case CaseFold::exfat: {
        // Unit by unit, surrogates included: the table maps a surrogate to itself.
        QString out = name;
        const std::array<char16_t, 65536>& table = upcaseTable();
        for (QChar& c : out) c = QChar(table[c.unicode()]);
        return out;
    }
    case CaseFold::unicode:
        // Decomposed first, so that a composed "Ä" and an "A" with a separate combining mark both
        // end as "a" plus that mark. The key may be longer than the name and is for comparing, not
        // for use as a path.
        return name.normalized(QString::NormalizationForm_D).toCaseFolded();
    }
    // Reached only when fold holds none of the values above; the name then stays as it is.
    return name;
}

} // namespace tarvo::CaseFolds
