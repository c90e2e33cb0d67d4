/*
 * Offers the same colours to QML as properties and to C++ as methods. PaletteColours.inc is
 * expanded twice here, once into a reader for each colour and once into the index that reader
 * uses. The values enter through the private constructor and are only read from then on. The
 * Q_PROPERTY lines are written by hand: one whose reader is not in the list does not compile,
 * while a colour without such a line compiles but cannot be read as a property in QML.
 */
#pragma once
// The palette of the windows: 69 named colours, one fixed set for the dark and one for the light
// appearance. Views name colours only by field (Theme.p.bg, Theme.p.accent, ...); the theme picks
// which of the two palettes is current.
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace tarvoapp {

// The properties are CONSTANT and have no change signal, so a view changes colour only when the
// theme hands out the other palette. A colour altered in place would go unnoticed by QML bindings.
class Palette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The theme hands out the two palettes")
    Q_PROPERTY(QColor bg READ bg CONSTANT)
    Q_PROPERTY(QColor bgHeader READ bgHeader CONSTANT)
    Q_PROPERTY(QColor panel READ panel CONSTANT)
    Q_PROPERTY(QColor raised READ raised CONSTANT)
    Q_PROPERTY(QColor raisedAlt READ raisedAlt CONSTANT)
    Q_PROPERTY(QColor input READ input CONSTANT)
    Q_PROPERTY(QColor line READ line CONSTANT)
    Q_PROPERTY(QColor lineSoft READ lineSoft CONSTANT)
    Q_PROPERTY(QColor lineStrong READ lineStrong CONSTANT)
    Q_PROPERTY(QColor lineInput READ lineInput CONSTANT)
    Q_PROPERTY(QColor track READ track CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor text2 READ text2 CONSTANT)
    Q_PROPERTY(QColor text3 READ text3 CONSTANT)
    Q_PROPERTY(QColor textSoft READ textSoft CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentHover READ accentHover CONSTANT)
    Q_PROPERTY(QColor accentText READ accentText CONSTANT)
    Q_PROPERTY(QColor accentBar READ accentBar CONSTANT)
    Q_PROPERTY(QColor accentSoft READ accentSoft CONSTANT)
    Q_PROPERTY(QColor accentSoft2 READ accentSoft2 CONSTANT)
    Q_PROPERTY(QColor accentBorder READ accentBorder CONSTANT)
    Q_PROPERTY(QColor pillRunText READ pillRunText CONSTANT)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor successFill READ successFill CONSTANT)
    Q_PROPERTY(QColor onSuccess READ onSuccess CONSTANT)
    Q_PROPERTY(QColor successBg READ successBg CONSTANT)
    Q_PROPERTY(QColor successBorder READ successBorder CONSTANT)
    Q_PROPERTY(QColor successLine READ successLine CONSTANT)
    Q_PROPERTY(QColor successText2 READ successText2 CONSTANT)
    Q_PROPERTY(QColor successLabel READ successLabel CONSTANT)
    Q_PROPERTY(QColor successBtnBg READ successBtnBg CONSTANT)
    Q_PROPERTY(QColor successBtnBorder READ successBtnBorder CONSTANT)
    Q_PROPERTY(QColor checkBg READ checkBg CONSTANT)
    Q_PROPERTY(QColor warn READ warn CONSTANT)
    Q_PROPERTY(QColor warnFill READ warnFill CONSTANT)
    Q_PROPERTY(QColor onWarn READ onWarn CONSTANT)
    Q_PROPERTY(QColor warnBg READ warnBg CONSTANT)
    Q_PROPERTY(QColor warnBorder READ warnBorder CONSTANT)
    Q_PROPERTY(QColor warnText2 READ warnText2 CONSTANT)
    Q_PROPERTY(QColor warnListBg READ warnListBg CONSTANT)
    Q_PROPERTY(QColor warnListBorder READ warnListBorder CONSTANT)
    Q_PROPERTY(QColor warnSoftBg READ warnSoftBg CONSTANT)
    Q_PROPERTY(QColor warnSoftBorder READ warnSoftBorder CONSTANT)
    Q_PROPERTY(QColor warnSoftText READ warnSoftText CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor dangerText READ dangerText CONSTANT)
    Q_PROPERTY(QColor dangerText2 READ dangerText2 CONSTANT)
    Q_PROPERTY(QColor dangerBorder READ dangerBorder CONSTANT)
    Q_PROPERTY(QColor dangerBg READ dangerBg CONSTANT)
    Q_PROPERTY(QColor dangerCardBorder READ dangerCardBorder CONSTANT)
    Q_PROPERTY(QColor diskUsed READ diskUsed CONSTANT)
    Q_PROPERTY(QColor chip READ chip CONSTANT)
    Q_PROPERTY(QColor tabActive READ tabActive CONSTANT)
    Q_PROPERTY(QColor dashedLine READ dashedLine CONSTANT)
    Q_PROPERTY(QColor runBorder READ runBorder CONSTANT)
    Q_PROPERTY(QColor runBg READ runBg CONSTANT)
    Q_PROPERTY(QColor rowLine READ rowLine CONSTANT)
    Q_PROPERTY(QColor flowLine READ flowLine CONSTANT)
    Q_PROPERTY(QColor navActive READ navActive CONSTANT)
    Q_PROPERTY(QColor segmentBg READ segmentBg CONSTANT)
    Q_PROPERTY(QColor segmentActive READ segmentActive CONSTANT)
    Q_PROPERTY(QColor thumbBg READ thumbBg CONSTANT)
    Q_PROPERTY(QColor hoverBg READ hoverBg CONSTANT)
    Q_PROPERTY(QColor previewBg READ previewBg CONSTANT)
    Q_PROPERTY(QColor previewText READ previewText CONSTANT)
    Q_PROPERTY(QColor shade READ shade CONSTANT)
    Q_PROPERTY(QColor frameLine READ frameLine CONSTANT)

public:
    // The constructor and of() test for dark and take anything else as light, so a third scheme
    // needs both changed.
    enum class Scheme { dark, light };
    // Sizes colours_ and bounds the constructor's loop; Palette.cpp checks it against the length
    // of the list while compiling.
    static constexpr int count = 69;

    // The two shared palettes, built once on first use; they never change.
    static const Palette& dark();
    // Like dark(), it keeps its object until the process ends, so a reference or pointer to it may
    // be stored freely. The QObject belongs to the thread that made the first call.
    static const Palette& light();
    static const Palette& of(Scheme scheme);

    Scheme scheme() const { return scheme_; }
    // The field names in declaration order, and a colour by field name (invalid when unknown).
    static const QStringList& fieldNames();
    // Searches the names one by one and matches case exactly: "bg" gives the same colour as bg(),
    // "BG" an invalid one. Code that knows the field when it is written is better served by the
    // reader, which indexes directly.
    QColor color(const QString& field) const;

// For accent this yields QColor accent() const, returning colours_[index_accent]. The two colour
// values go unused here. The macro is undefined after each use so that the same list can be
// included again with another meaning, which also means the list must carry no include guard.
#define KESTRIX_PALETTE_COLOUR(name, dark, light) \
    QColor name() const { return colours_[index_##name]; }
#include "items/PaletteColours.inc"
#undef KESTRIX_PALETTE_COLOUR

private:
    explicit Palette(Scheme scheme);
    // Left unscoped, so that its values convert to array positions without a cast.
    enum Index {
// The values count up from 0 in list order: the third colour gets 2, the place it also has in the
// entries of Palette.cpp. Reordering the list moves all of them together.
#define KESTRIX_PALETTE_COLOUR(name, dark, light) index_##name,
#include "items/PaletteColours.inc"
#undef KESTRIX_PALETTE_COLOUR
    };
    Scheme scheme_;
    // Converted to QColor once, alpha included, so a reader only copies a finished value.
    std::array<QColor, count> colours_;
};

} // namespace tarvoapp
