/*
 * Holds the fixed wording of the proxy page once, as C++ constants, and hands most of it to QML
 * through a singleton. The constants in the namespace are the source; each ProxyText object copies
 * them into its members when it is built, and the properties read those members. A text that QML
 * needs therefore has three entries: the constant, the member and the property. Nothing here
 * changes at run time, so the properties carry no change signal.
 */
#pragma once
// The fixed texts of the proxy settings page: the form, the LUT block, the burn-in aside and its
// preview. The texts that depend on the settings come from ProxySettingsModel.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Forward declarations are enough, because create() takes these two as pointers and never looks
// inside them.
class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

namespace ProxyTexts {
inline const QString title = QStringLiteral("Proxy");
// This tells the user in which order the work is done, so it has to stay true to the job's own
// order of steps.
inline const QString subtitle = QStringLiteral("Rendered after verification \u2014 the originals always come first.");
inline const QString codec = QStringLiteral("Codec");
inline const QString height = QStringLiteral("Height");
inline const QString bitrate = QStringLiteral("Bitrate");
// This is the minus sign U+2212, not the keyboard's hyphen, so comparing it with "-" fails.
inline const QString minus = QStringLiteral("\u2212");
inline const QString plus = QStringLiteral("+");
// The bare signs above do not say what they change; this name and the next one put it in words, as
// smallerFrame and largerFrame do for the frame lines.
inline const QString bitrateDownName = QStringLiteral("Lower bitrate");
inline const QString bitrateUpName = QStringLiteral("Higher bitrate");
inline const QString more = QStringLiteral("More");
inline const QString audio = QStringLiteral("Audio in proxies");
inline const QString skipCameraProxies = QStringLiteral("Skip proxies the camera recorded (SUB / PROXY)");
inline const QString skipLighter = QStringLiteral("No proxy when the original is lighter (H.264/HEVC proxies only)");
// The label above gives only the short form of the rule; the conditions are spelled out here, and
// both must be edited if the rule changes. As worded, an H.264 original of the proxy's size at 8
// Mbit/s gets no proxy when the proxy is set to 10 Mbit/s, but gets one as soon as a LUT is used.
inline const QString skipLighterTip = QStringLiteral(
    "An H.264/HEVC original no bigger than the proxy and at most its bitrate gets no proxy \u2014 only when no LUT "
    "and no frame-lines crop is used. A ProRes proxy is always rendered.");
inline const QString copyToAll = QStringLiteral("Copy proxies to every destination");
inline const QString alsoCopyTo = QStringLiteral("Also copy proxies to");
// This text has no property in ProxyText, so QML cannot read it from the singleton; the same goes
// for chooseFolderTitle.
inline const QString noFolder = QStringLiteral("no folder");
inline const QString choose = QStringLiteral("Choose\u2026");
inline const QString chooseFolderTitle = QStringLiteral("Choose a folder for proxies");
inline const QString clearFolderTip = QStringLiteral("Don't copy to a folder");

inline const QString lutTitle = QStringLiteral("LUT");
inline const QString customCube = QStringLiteral("Custom .cube\u2026");
inline const QString use = QStringLiteral("Use");
// The two choices that name no particular LUT. Neither is a property of ProxyText, so they are
// reached from C++ only, like notInstalled() below.
inline const QString byCamera = QStringLiteral("By camera (automatic)");
inline const QString noLut = QStringLiteral("No LUT (log)");
// The picker's entry for a chosen built-in LUT that is no longer installed.
inline QString notInstalled(const QString& name) { return name + QStringLiteral(" (not installed)"); }
// Explains both ways a LUT is picked: by each clip's metadata, or fixed by a click on a row.
inline const QString autoExplain =
    QStringLiteral("Picked per clip from the camera's metadata. Click a row to always use that LUT.");
// The colon belongs to the text, so a view that puts the choice after it must not add another.
inline const QString unknownCamera = QStringLiteral("If the camera is unknown:");
// Also without a property in ProxyText, while inUse on the next line has one.
inline const QString notChosen = QStringLiteral("not chosen");
inline const QString inUse = QStringLiteral("in use");
// Says the same as unknownCamera but as a name that can stand alone, without the colon.
inline const QString lutFallbackName = QStringLiteral("LUT for unknown cameras");

inline const QString previewTitle = QStringLiteral("Burn-in preview");
inline const QString placeholder = QStringLiteral("[frame from the clip]");
// A fixed clip name and timecode let the preview show the burn-in without reading a clip.
inline const QString sampleName = QStringLiteral("A035C010_261007_R2KQ");
// Hours, minutes, seconds and frames: the last pair is frame 13 of that second, not hundredths.
inline const QString sampleTimecode = QStringLiteral("14:22:07:13");
inline const QString clipName = QStringLiteral("Clip name");
inline const QString timecode = QStringLiteral("Timecode");
inline const QString bottomLeft = QStringLiteral("bottom left");
inline const QString bottomRight = QStringLiteral("bottom right");
inline const QString cropToFrameLines = QStringLiteral("Crop to frame lines");
// The last of the texts kept out of ProxyText; a view that needs it there has to be given a member
// and a property first.
inline const QString fullImage = QStringLiteral("full image");
// The overscan is what the frame lines leave of the image: 100 - 90 = 10 %. On an image 1920
// pixels wide, lines at 90 % span 1728 pixels and leave 192.
inline const QString frameScaleTip = QStringLiteral("Frame lines size relative to the image \u2014 90 % = 10 % overscan");
inline const QString smallerFrame = QStringLiteral("Smaller frame lines");
inline const QString largerFrame = QStringLiteral("Larger frame lines");
// The wording is fixed and names Linux itself, so it does not adapt to the platform or to what the
// renderer can do; it must be edited when either changes.
inline const QString rawNote = QStringLiteral(
    "Canon Cinema RAW Light and Sony X-OCN are copied and verified; proxies for them can't be made on Linux yet.");
} // namespace ProxyTexts

// The face of the constants above towards QML. Each property is tied by MEMBER to the field of the
// same name, so renaming one without the other breaks the build. CONSTANT makes the properties
// read-only for QML and lets bindings read them without a change signal.
class ProxyText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
    Q_PROPERTY(QString codec MEMBER codec CONSTANT)
    Q_PROPERTY(QString height MEMBER height CONSTANT)
    Q_PROPERTY(QString bitrate MEMBER bitrate CONSTANT)
    Q_PROPERTY(QString minus MEMBER minus CONSTANT)
    Q_PROPERTY(QString plus MEMBER plus CONSTANT)
    Q_PROPERTY(QString bitrateDownName MEMBER bitrateDownName CONSTANT)
    Q_PROPERTY(QString bitrateUpName MEMBER bitrateUpName CONSTANT)
    Q_PROPERTY(QString more MEMBER more CONSTANT)
    Q_PROPERTY(QString audio MEMBER audio CONSTANT)
    Q_PROPERTY(QString skipCameraProxies MEMBER skipCameraProxies CONSTANT)
    Q_PROPERTY(QString skipLighter MEMBER skipLighter CONSTANT)
    Q_PROPERTY(QString skipLighterTip MEMBER skipLighterTip CONSTANT)
    Q_PROPERTY(QString copyToAll MEMBER copyToAll CONSTANT)
    Q_PROPERTY(QString alsoCopyTo MEMBER alsoCopyTo CONSTANT)
    Q_PROPERTY(QString choose MEMBER choose CONSTANT)
    Q_PROPERTY(QString clearFolderTip MEMBER clearFolderTip CONSTANT)
    Q_PROPERTY(QString lutTitle MEMBER lutTitle CONSTANT)
    Q_PROPERTY(QString customCube MEMBER customCube CONSTANT)
    Q_PROPERTY(QString use MEMBER use CONSTANT)
    Q_PROPERTY(QString autoExplain MEMBER autoExplain CONSTANT)
    Q_PROPERTY(QString unknownCamera MEMBER unknownCamera CONSTANT)
    Q_PROPERTY(QString inUse MEMBER inUse CONSTANT)
    Q_PROPERTY(QString lutFallbackName MEMBER lutFallbackName CONSTANT)
    Q_PROPERTY(QString previewTitle MEMBER previewTitle CONSTANT)
    Q_PROPERTY(QString placeholder MEMBER placeholder CONSTANT)
    Q_PROPERTY(QString sampleName MEMBER sampleName CONSTANT)
    Q_PROPERTY(QString sampleTimecode MEMBER sampleTimecode CONSTANT)
    Q_PROPERTY(QString clipName MEMBER clipName CONSTANT)
    Q_PROPERTY(QString timecode MEMBER timecode CONSTANT)
    Q_PROPERTY(QString bottomLeft MEMBER bottomLeft CONSTANT)
    Q_PROPERTY(QString bottomRight MEMBER bottomRight CONSTANT)
    Q_PROPERTY(QString cropToFrameLines MEMBER cropToFrameLines CONSTANT)
    Q_PROPERTY(QString frameScaleTip MEMBER frameScaleTip CONSTANT)
    Q_PROPERTY(QString smallerFrame MEMBER smallerFrame CONSTANT)
    Q_PROPERTY(QString largerFrame MEMBER largerFrame CONSTANT)
    Q_PROPERTY(QString rawNote MEMBER rawNote CONSTANT)

public:
    using QObject::QObject;
    // Neither engine is needed, since the texts depend on nothing outside this header. Each call
    // gives a new object without a parent, so its ownership passes to the caller.
    static ProxyText* create(QQmlEngine*, QJSEngine*) { return new ProxyText; }

    // The members are public and not const, but must not be assigned after construction: with no
    // change signal, a binding that has already read a text would go on showing the old one.
    // Copying the constants is cheap, as QString shares its data until one side is modified.
    QString title = ProxyTexts::title;
    QString subtitle = ProxyTexts::subtitle;
    QString codec = ProxyTexts::codec;
    QString height = ProxyTexts::height;
    QString bitrate = ProxyTexts::bitrate;
    QString minus = ProxyTexts::minus;
    QString plus = ProxyTexts::plus;
    QString bitrateDownName = ProxyTexts::bitrateDownName;
    QString bitrateUpName = ProxyTexts::bitrateUpName;
    QString more = ProxyTexts::more;
    QString audio = ProxyTexts::audio;
    QString skipCameraProxies = ProxyTexts::skipCameraProxies;
    QString skipLighter = ProxyTexts::skipLighter;
    QString skipLighterTip = ProxyTexts::skipLighterTip;
    QString copyToAll = ProxyTexts::copyToAll;
    QString alsoCopyTo = ProxyTexts::alsoCopyTo;
    QString choose = ProxyTexts::choose;
    QString clearFolderTip = ProxyTexts::clearFolderTip;
    QString lutTitle = ProxyTexts::lutTitle;
    QString customCube = ProxyTexts::customCube;
    QString use = ProxyTexts::use;
    QString autoExplain = ProxyTexts::autoExplain;
    QString unknownCamera = ProxyTexts::unknownCamera;
    QString inUse = ProxyTexts::inUse;
    QString lutFallbackName = ProxyTexts::lutFallbackName;
    QString previewTitle = ProxyTexts::previewTitle;
    QString placeholder = ProxyTexts::placeholder;
    QString sampleName = ProxyTexts::sampleName;
    QString sampleTimecode = ProxyTexts::sampleTimecode;
    QString clipName = ProxyTexts::clipName;
    QString timecode = ProxyTexts::timecode;
    QString bottomLeft = ProxyTexts::bottomLeft;
    QString bottomRight = ProxyTexts::bottomRight;
    QString cropToFrameLines = ProxyTexts::cropToFrameLines;
    QString frameScaleTip = ProxyTexts::frameScaleTip;
    QString smallerFrame = ProxyTexts::smallerFrame;
    QString largerFrame = ProxyTexts::largerFrame;
    QString rawNote = ProxyTexts::rawNote;
};

} // namespace tarvoapp
