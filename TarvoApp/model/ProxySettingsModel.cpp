/*
 * Presents the proxy part of the application settings as values a settings page can show, and
 * turns the page's actions into settings changes. It keeps no copy: getters read the current
 * settings through proxy(), and the setters here go through edit(), which hands the changed
 * settings back to AppModel. The choice of the main LUT and its file goes to AppModel directly.
 * The static rules at the top hold the texts, steps and limits, so that a shown value and the
 * action that changes it follow the same arithmetic. AppModel's own change signals are passed on
 * as `changed`.
 */
#include "model/ProxySettingsModel.h"

#include "model/AppModel.h"
#include "texts/ProxyText.h"
#include "texts/SetupTexts.h"

#include "media/LutChoice.h"
#include "settings/SettingsStore.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tarvoapp {

namespace {

// One entry of a choice list: `value` is what the matching choose action takes back, `label` is
// the text for the person.
QVariantMap item(const QString& value, const QString& label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

} // namespace

// ---- Rules

QString ProxySettingsModel::codecShort(tarvo::ProxyCodec codec)
{
    switch (codec.value) {
    case tarvo::ProxyCodec::h264: return QStringLiteral("H.264");
    case tarvo::ProxyCodec::hevc: return QStringLiteral("H.265");
    case tarvo::ProxyCodec::proresProxy: return QStringLiteral("ProRes Proxy");
    case tarvo::ProxyCodec::proresLT: return QStringLiteral("ProRes LT");
    case tarvo::ProxyCodec::prores422: return QStringLiteral("ProRes 422");
    case tarvo::ProxyCodec::prores422HQ: return QStringLiteral("ProRes HQ");
    }
    return QString();
}

QString ProxySettingsModel::heightLabel(int64_t height)
{
    return QString::number(height) + QStringLiteral("p");
}

// Only H.264 and H.265 are given a target bitrate; the data rate of ProRes follows from its
// profile, the picture size and the frame rate.
bool ProxySettingsModel::bitrateApplies(tarvo::ProxyCodec codec)
{
    return codec == tarvo::ProxyCodec::h264 || codec == tarvo::ProxyCodec::hevc;
}

// Each step checks only the limit it moves towards: at minBitrate a step down returns the same
// number, which edit() then drops as no change.
int64_t ProxySettingsModel::bitrateDown(int64_t mbps)
{
    return std::max(mbps - 1, minBitrate);
}

int64_t ProxySettingsModel::bitrateUp(int64_t mbps)
{
    return std::min(mbps + 1, maxBitrate);
}

QString ProxySettingsModel::bitrateText(int64_t mbps)
{
    return QString::number(mbps) + QStringLiteral(" Mb/s");
}

// Megabits per second times 60 seconds, times an eighth for bytes: 10 Mb/s gives 75 MB. A half
// rounds away from zero, so 5 Mb/s gives 37.5 and reads as 38.
int64_t ProxySettingsModel::megabytesPerMinute(int64_t mbps)
{
    return std::llround(double(mbps) * 60.0 * 0.125);
}

QString ProxySettingsModel::bitrateHint(int64_t mbps)
{
    return QStringLiteral("\u2248 ") + QString::number(megabytesPerMinute(mbps)) + QStringLiteral(" MB / minute");
}

// The shown percent of a scale stored as a fraction: 0.905 becomes 90500000, then 90.5, then 91. A
// scale that is not finite reads as the largest percent, because rounding it to an integer has no
// defined result. Finite values are not limited here; scaleDown() and scaleUp() do that.
int ProxySettingsModel::scalePercent(double scale)
{
    if (!std::isfinite(scale)) return maxScalePercent;
    // Rounded to millionths of a percent first, so that 0.905 (stored as 0.90499…) reads as the
    // half it was meant to be.
    return int(std::lround(std::round(scale * 1e8) / 1e6));
}

QString ProxySettingsModel::scaleText(double scale)
{
    return QString::number(scalePercent(scale)) + QStringLiteral(" %");
}

// Steps from the shown whole percent rather than the stored fraction, so that repeated steps
// gather no rounding error: 0.905 reads as 91 and goes down to 0.90, if the limits allow it. The
// division by 100.0 keeps the result a fraction.
double ProxySettingsModel::scaleDown(double scale)
{
    return std::clamp(scalePercent(scale) - 1, minScalePercent, maxScalePercent) / 100.0;
}

double ProxySettingsModel::scaleUp(double scale)
{
    return std::clamp(scalePercent(scale) + 1, minScalePercent, maxScalePercent) / 100.0;
}

// The offered aspects must stay different at two decimals: aspectValue() writes them that way and
// chooseAspect() finds them again by that text.
const std::vector<double>& ProxySettingsModel::frameAspects()
{
    static const std::vector<double> aspects {1.33, 1.66, 1.78, 1.85, 2.0, 2.39};
    return aspects;
}

// Unset, zero, negative and non-finite aspects all mean the full picture. The texts and the frame
// lines ask here, so they agree on when there is a frame.
bool ProxySettingsModel::cropsPicture(std::optional<double> aspect)
{
    return aspect && std::isfinite(*aspect) && *aspect > 0;
}

// The key of an aspect in the choice list: 2.0 becomes "2.00", no crop becomes "none". A stored
// aspect that is not on offer still gets a key, such as "1.90", but no entry of aspectItems()
// carries it.
QString ProxySettingsModel::aspectValue(std::optional<double> aspect)
{
    if (!cropsPicture(aspect)) return QStringLiteral("none");
    return QString::asprintf("%.2f", *aspect);
}

QString ProxySettingsModel::aspectLabel(std::optional<double> aspect)
{
    if (!cropsPicture(aspect)) return ProxyTexts::fullImage;
    return QString::asprintf("%.2f", *aspect);
}

// The crop inside a preview of the given size; an empty rectangle means nothing to draw. The crop
// is worked out in whole numbers, so the size goes in as tenths and the result is divided back: a
// width of 160.25 goes in as 1602, which keeps a tenth of a unit where whole units would be
// coarse. The negated comparisons also turn away NaN.
QRectF ProxySettingsModel::previewCrop(const tarvo::ProxySettings& proxy, double width, double height)
{
    if (!(width > 0) || !(height > 0)) return {};
    const auto r = proxy.frameCrop(int64_t(width * 10), int64_t(height * 10));
    if (!r) return {};
    return QRectF(double(r->x) / 10, double(r->y) / 10, double(r->w) / 10, double(r->h) / 10);
}

QString ProxySettingsModel::lutRowTitle(const tarvo::BuiltinLut& lut)
{
    return lut.maker + QStringLiteral(" \u00B7 ") + AfterCopyTexts::curveShort(lut);
}

QString ProxySettingsModel::lutRowColour(const tarvo::BuiltinLut& lut)
{
    return lut.gamut + QStringLiteral(" \u2192 Rec.709");
}

QString ProxySettingsModel::customFileName(const std::optional<QString>& path)
{
    // An empty path counts as not chosen. A path that ends in a slash has no file name and is
    // shown whole: "/luts/show.cube" reads "show.cube", "/luts/" stays "/luts/".
    if (!path || path->isEmpty()) return ProxyTexts::notChosen;
    const QString name = QFileInfo(*path).fileName();
    return name.isEmpty() ? *path : name;
}

QString ProxySettingsModel::extraFolderText(const std::optional<QString>& folder)
{
    return folder ? *folder : ProxyTexts::noFolder;
}

// ---- The object

ProxySettingsModel::ProxySettingsModel(AppModel* app) : QObject(app), app_(app)
{
    // The model is also a QObject child of `app`, so it is deleted along with it.
    connect(app, &AppModel::settingsChanged, this, &ProxySettingsModel::changed);
    // The LUT and folder problems follow the destination probes.
    connect(app, &AppModel::stateChanged, this, &ProxySettingsModel::changed);
}

// Read afresh on each call, so a getter shows the settings as they are now, whoever changed them.
const tarvo::ProxySettings& ProxySettingsModel::proxy() const
{
    return app_->settings().proxy;
}

// The path for changes to the proxy settings made here: copies the whole settings, lets `change`
// alter the proxy part, and hands them back only if that part differs. Choosing the value already
// set, or raising the bitrate at its maximum, therefore never reaches setSettings(). The copy is
// taken at the call, so the other settings go back as they stood at that moment.
template <typename Edit>
void ProxySettingsModel::edit(Edit change)
{
    tarvo::AppSettings s = app_->settings();
    change(s.proxy);
    if (s.proxy == app_->settings().proxy) return;
    app_->setSettings(s);
}

bool ProxySettingsModel::enabled() const { return proxy().enabled; }
void ProxySettingsModel::setEnabled(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.enabled = on; });
}

QString ProxySettingsModel::codec() const { return proxy().codec.rawValue(); }
void ProxySettingsModel::setCodec(const QString& raw)
{
    const auto codec = tarvo::ProxyCodec::fromRawValue(raw);
    // A raw value that names no codec leaves the setting as it was.
    if (!codec) return;
    edit([codec](tarvo::ProxySettings& p) { p.codec = *codec; });
}

// Same order as codecLabels(): both walk allCases(), so one index serves the raw value and its
// label.
QStringList ProxySettingsModel::codecOptions() const
{
    QStringList out;
    for (const tarvo::ProxyCodec c : tarvo::ProxyCodec::allCases()) out << c.rawValue();
    return out;
}

QStringList ProxySettingsModel::codecLabels() const
{
    QStringList out;
    for (const tarvo::ProxyCodec c : tarvo::ProxyCodec::allCases()) out << codecShort(c);
    return out;
}

int ProxySettingsModel::height() const { return int(proxy().height); }
void ProxySettingsModel::setHeight(int height)
{
    edit([height](tarvo::ProxySettings& p) { p.height = height; });
}

// Same order as heightLabels(), from the same list of heights; the two must keep sharing it for an
// index to match.
QVariantList ProxySettingsModel::heightOptions() const
{
    QVariantList out;
    for (const int64_t h : tarvo::SettingsStore::proxyHeights()) out << int(h);
    return out;
}

QStringList ProxySettingsModel::heightLabels() const
{
    QStringList out;
    for (const int64_t h : tarvo::SettingsStore::proxyHeights()) out << heightLabel(h);
    return out;
}

bool ProxySettingsModel::showsBitrate() const { return bitrateApplies(proxy().codec); }
int ProxySettingsModel::bitrate() const { return int(proxy().bitrateMbps); }
QString ProxySettingsModel::bitrateText() const { return bitrateText(proxy().bitrateMbps); }
QString ProxySettingsModel::bitrateHint() const { return bitrateHint(proxy().bitrateMbps); }

bool ProxySettingsModel::audio() const { return proxy().audio; }
void ProxySettingsModel::setAudio(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.audio = on; });
}
bool ProxySettingsModel::skipCameraProxies() const { return proxy().skipCameraProxies; }
void ProxySettingsModel::setSkipCameraProxies(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.skipCameraProxies = on; });
}
bool ProxySettingsModel::skipLighterSources() const { return proxy().skipLighterSources; }
void ProxySettingsModel::setSkipLighterSources(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.skipLighterSources = on; });
}
bool ProxySettingsModel::copyToAllDestinations() const { return proxy().copyToAllDestinations; }
void ProxySettingsModel::setCopyToAllDestinations(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.copyToAllDestinations = on; });
}

bool ProxySettingsModel::hasExtraFolder() const { return proxy().extraFolder.has_value(); }
QString ProxySettingsModel::extraFolderText() const { return extraFolderText(proxy().extraFolder); }
QString ProxySettingsModel::extraFolderTip() const { return proxy().extraFolder.value_or(QString()); }
QString ProxySettingsModel::lutProblem() const { return app_->lutProblemText(); }
QString ProxySettingsModel::folderProblem() const { return app_->proxyFolderProblemText(); }

// The mode that takes effect according to the resolver, which need not be the stored one. "auto"
// and "off" are spelled out here, so these two do not depend on the raw text of the mode.
QString ProxySettingsModel::lutMode() const
{
    const tarvo::LutMode mode = tarvo::LutResolver::effectiveMode(proxy());
    return mode == tarvo::LutMode::auto_ ? QStringLiteral("auto") : mode == tarvo::LutMode::off ? QStringLiteral("off")
                                                                                                 : mode.rawValue();
}

QString ProxySettingsModel::lutChoice() const
{
    // A chosen LUT that is gone stays the choice shown: the page must not claim the automatic
    // choice while the proxies are rendered with no LUT at all.
    if (const auto missing = AfterCopyTexts::missingLut(proxy(), app_->luts())) return *missing;
    // Reached only when no chosen LUT is missing; otherwise the value returned above matches the
    // extra entry that lutItems() adds for it.
    return app_->lutChoice();
}

QString ProxySettingsModel::lutMissing() const
{
    const auto missing = AfterCopyTexts::missingLut(proxy(), app_->luts());
    return missing ? AfterCopyTexts::missingLutLine(*missing) : QString();
}

// The automatic choice comes first, then a chosen LUT that is missing, the catalogue, no LUT and
// the custom file. Without the entry for the missing one, the value from lutChoice() would have no
// line in the list.
QVariantList ProxySettingsModel::lutItems() const
{
    QVariantList out {item(QStringLiteral("auto"), ProxyTexts::byCamera)};
    if (const auto missing = AfterCopyTexts::missingLut(proxy(), app_->luts()))
        out << item(*missing, ProxyTexts::notInstalled(*missing));
    for (const tarvo::BuiltinLut& lut : app_->luts().luts) out << item(lut.id, lut.name);
    out << item(QStringLiteral("none"), ProxyTexts::noLut) << item(QStringLiteral("custom"), ProxyTexts::customCube);
    return out;
}

// One row for each LUT of the catalogue. A row is marked in use only when the effective mode is
// the built-in one and its id is the choice, so the automatic mode marks none. `last` is true on
// the final row: index 2 of three.
QVariantList ProxySettingsModel::lutRows() const
{
    const auto& luts = app_->luts().luts;
    const bool builtin = tarvo::LutResolver::effectiveMode(proxy()) == tarvo::LutMode::builtin;
    const QString choice = app_->lutChoice();
    QVariantList out;
    for (size_t i = 0; i < luts.size(); ++i) {
        const tarvo::BuiltinLut& lut = luts[i];
        out << QVariantMap {{QStringLiteral("id"), lut.id},
                            {QStringLiteral("name"), lut.name},
                            {QStringLiteral("title"), lutRowTitle(lut)},
                            {QStringLiteral("colour"), lutRowColour(lut)},
                            {QStringLiteral("inUse"), builtin && choice == lut.id},
                            {QStringLiteral("last"), i + 1 == luts.size()}};
    }
    return out;
}

// Only no LUT or one of the catalogue can be the fallback; the automatic and custom choices of
// lutItems() are left out.
QVariantList ProxySettingsModel::fallbackItems() const
{
    QVariantList out {item(QStringLiteral("none"), ProxyTexts::noLut)};
    for (const tarvo::BuiltinLut& lut : app_->luts().luts) out << item(lut.id, lut.name);
    return out;
}

// An unset fallback reads as "none", the same word that chooseFallback() turns back into unset.
QString ProxySettingsModel::fallbackChoice() const
{
    return proxy().lutFallback.value_or(QStringLiteral("none"));
}

QString ProxySettingsModel::customFileName() const { return customFileName(proxy().lutPath); }
QString ProxySettingsModel::customFileTip() const { return proxy().lutPath.value_or(QString()); }

bool ProxySettingsModel::burnFilename() const { return proxy().burnFilename; }
void ProxySettingsModel::setBurnFilename(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.burnFilename = on; });
}
bool ProxySettingsModel::burnTimecode() const { return proxy().burnTimecode; }
void ProxySettingsModel::setBurnTimecode(bool on)
{
    edit([on](tarvo::ProxySettings& p) { p.burnTimecode = on; });
}

// Values come from aspectValue(), the function chooseAspect() compares with, so each entry leads
// back to its own number.
QVariantList ProxySettingsModel::aspectItems() const
{
    QVariantList out {item(QStringLiteral("none"), ProxyTexts::fullImage)};
    for (const double a : frameAspects()) out << item(aspectValue(a), aspectLabel(a));
    return out;
}

QString ProxySettingsModel::aspectChoice() const { return aspectValue(proxy().frameAspect); }
QString ProxySettingsModel::aspectText() const { return aspectLabel(proxy().frameAspect); }
bool ProxySettingsModel::hasFrameLines() const { return cropsPicture(proxy().frameAspect); }
// 0 stands for no frame; hasFrameLines() is asked first because the aspect may be unset.
double ProxySettingsModel::frameAspect() const { return hasFrameLines() ? *proxy().frameAspect : 0.0; }
double ProxySettingsModel::frameScale() const { return proxy().frameScale; }
QString ProxySettingsModel::frameScaleText() const { return scaleText(proxy().frameScale); }
// Compared in whole percents, as scaleDown() counts them: this turns false exactly when a step
// down would no longer lower the shown number.
bool ProxySettingsModel::canShrinkFrame() const { return scalePercent(proxy().frameScale) > minScalePercent; }
bool ProxySettingsModel::canGrowFrame() const { return scalePercent(proxy().frameScale) < maxScalePercent; }

// ---- Actions

void ProxySettingsModel::lowerBitrate()
{
    edit([](tarvo::ProxySettings& p) { p.bitrateMbps = bitrateDown(p.bitrateMbps); });
}

void ProxySettingsModel::raiseBitrate()
{
    edit([](tarvo::ProxySettings& p) { p.bitrateMbps = bitrateUp(p.bitrateMbps); });
}

// The picker runs before edit() copies the settings, so a change made elsewhere while it is open
// is not overwritten. Without a picked folder the present one stays.
void ProxySettingsModel::chooseExtraFolder()
{
    const auto folder = app_->pickFolder(PickerKind::proxyFolder, ProxyTexts::chooseFolderTitle);
    if (!folder) return;
    edit([&folder](tarvo::ProxySettings& p) { p.extraFolder = *folder; });
}

// Unset rather than emptied: hasExtraFolder() asks whether there is a value, and an empty text
// would still count as one.
void ProxySettingsModel::clearExtraFolder()
{
    edit([](tarvo::ProxySettings& p) { p.extraFolder.reset(); });
}

// Passed on as it is, words such as "auto" and "custom" included; AppModel settles what they mean
// for the settings.
void ProxySettingsModel::chooseLut(const QString& choice)
{
    app_->setLutChoice(choice);
}

void ProxySettingsModel::pickLutFile()
{
    app_->pickLUT();
}

// "none" and an empty choice both unset the fallback. Other text is stored as the id without a
// look in the catalogue.
void ProxySettingsModel::chooseFallback(const QString& choice)
{
    edit([&choice](tarvo::ProxySettings& p) {
        if (choice == QStringLiteral("none") || choice.isEmpty()) p.lutFallback.reset();
        else p.lutFallback = choice;
    });
}

// Finds the aspect by its text: "2.39" matches the entry 2.39 and stores that number. Text that
// matches no entry changes nothing.
void ProxySettingsModel::chooseAspect(const QString& value)
{
    if (value == QStringLiteral("none")) {
        edit([](tarvo::ProxySettings& p) { p.frameAspect.reset(); });
        return;
    }
    // Exactly the offered number, never the parsed text.
    for (const double a : frameAspects())
        if (aspectValue(a) == value) {
            edit([a](tarvo::ProxySettings& p) { p.frameAspect = a; });
            return;
        }
}

// A scale of 0.90 becomes 0.89 if the lower limit allows; at the limit the value stays and edit()
// passes nothing on.
void ProxySettingsModel::shrinkFrame()
{
    edit([](tarvo::ProxySettings& p) { p.frameScale = scaleDown(p.frameScale); });
}

void ProxySettingsModel::growFrame()
{
    edit([](tarvo::ProxySettings& p) { p.frameScale = scaleUp(p.frameScale); });
}

// The last two arguments take no part in the result, but a QML binding that passes properties
// there is evaluated again when they change.
QRectF ProxySettingsModel::crop(double width, double height, double, double) const
{
    return previewCrop(proxy(), width, height);
}

} // namespace tarvoapp
