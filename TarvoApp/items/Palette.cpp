/*
 * Fills the palettes from PaletteColours.inc, the list the header also expands for its readers and
 * indices. As one list sets the order everywhere, entries[i], colours_[i] and fieldNames()[i]
 * belong to the same colour.
 */
#include "items/Palette.h"

namespace tarvoapp {

namespace {
struct Entry {
    const char* name;
    QRgb dark;
    QRgb light;
};
constexpr Entry entries[] = {
#define KESTRIX_PALETTE_COLOUR(name, dark, light) {#name, dark, light},
#include "items/PaletteColours.inc"
#undef KESTRIX_PALETTE_COLOUR
};
// A line added to the list without raising count stops the build here; otherwise colours_ would
// have no slot for it.
static_assert(std::size(entries) == Palette::count);
} // namespace

Palette::Palette(Scheme scheme) : scheme_(scheme)
{
    for (int i = 0; i < count; ++i)
        colours_[i] = QColor::fromRgba(scheme == Scheme::dark ? entries[i].dark : entries[i].light);
}

const Palette& Palette::dark()
{
    static const Palette* p = new Palette(Scheme::dark);  // shared for the whole run, never freed
    return *p;
}

const Palette& Palette::light()
{
    static const Palette* p = new Palette(Scheme::light);
    return *p;
}

const Palette& Palette::of(Scheme scheme) { return scheme == Scheme::dark ? dark() : light(); }

const QStringList& Palette::fieldNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const auto& e : entries) out << QString::fromLatin1(e.name);
        return out;
    }();
    return names;
}

QColor Palette::color(const QString& field) const
{
    // indexOf() gives -1 for an unknown name, which becomes an invalid QColor.
    const int i = fieldNames().indexOf(field);
    return i < 0 ? QColor() : colours_[i];
}

} // namespace tarvoapp
