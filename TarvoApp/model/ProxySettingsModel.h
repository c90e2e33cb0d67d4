#pragma once
// The proxy settings page as the views read it: every proxy setting as a typed property, the
// texts that depend on them, and one call per control. It keeps nothing of its own: each read
// comes from the application model's settings, and each write goes through
// AppModel::setSettings, which saves at once.
#include "media/Luts.h"
#include "media/ProxySettings.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <optional>

namespace tarvoapp {

class AppModel;

class ProxySettingsModel : public QObject {
    Q_OBJECT
    // The form.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString codec READ codec WRITE setCodec NOTIFY changed)
    Q_PROPERTY(QStringList codecOptions READ codecOptions CONSTANT)
    Q_PROPERTY(QStringList codecLabels READ codecLabels CONSTANT)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY changed)
    Q_PROPERTY(QVariantList heightOptions READ heightOptions CONSTANT)
    Q_PROPERTY(QStringList heightLabels READ heightLabels CONSTANT)
    Q_PROPERTY(bool showsBitrate READ showsBitrate NOTIFY changed)
    Q_PROPERTY(int bitrate READ bitrate NOTIFY changed)
    Q_PROPERTY(QString bitrateText READ bitrateText NOTIFY changed)
    Q_PROPERTY(QString bitrateHint READ bitrateHint NOTIFY changed)
    Q_PROPERTY(bool audio READ audio WRITE setAudio NOTIFY changed)
    Q_PROPERTY(bool skipCameraProxies READ skipCameraProxies WRITE setSkipCameraProxies NOTIFY changed)
    Q_PROPERTY(bool skipLighterSources READ skipLighterSources WRITE setSkipLighterSources NOTIFY changed)
    Q_PROPERTY(bool copyToAllDestinations READ copyToAllDestinations WRITE setCopyToAllDestinations NOTIFY changed)
    Q_PROPERTY(bool hasExtraFolder READ hasExtraFolder NOTIFY changed)
    Q_PROPERTY(QString extraFolderText READ extraFolderText NOTIFY changed)
    Q_PROPERTY(QString extraFolderTip READ extraFolderTip NOTIFY changed)
    Q_PROPERTY(QString lutProblem READ lutProblem NOTIFY changed)
    Q_PROPERTY(QString folderProblem READ folderProblem NOTIFY changed)

    // The LUT block.
    Q_PROPERTY(QString lutMode READ lutMode NOTIFY changed)
    Q_PROPERTY(QString lutChoice READ lutChoice NOTIFY changed)
    // "<name> is no longer installed — proxies get no LUT" while the chosen built-in LUT is gone.
    Q_PROPERTY(QString lutMissing READ lutMissing NOTIFY changed)
    Q_PROPERTY(QVariantList lutItems READ lutItems NOTIFY changed)
    Q_PROPERTY(QVariantList lutRows READ lutRows NOTIFY changed)
    Q_PROPERTY(QVariantList fallbackItems READ fallbackItems NOTIFY changed)
    Q_PROPERTY(QString fallbackChoice READ fallbackChoice NOTIFY changed)
    Q_PROPERTY(QString customFileName READ customFileName NOTIFY changed)
    Q_PROPERTY(QString customFileTip READ customFileTip NOTIFY changed)

    // The aside.
    Q_PROPERTY(bool burnFilename READ burnFilename WRITE setBurnFilename NOTIFY changed)
    Q_PROPERTY(bool burnTimecode READ burnTimecode WRITE setBurnTimecode NOTIFY changed)
    Q_PROPERTY(QVariantList aspectItems READ aspectItems CONSTANT)
    Q_PROPERTY(QString aspectChoice READ aspectChoice NOTIFY changed)
    Q_PROPERTY(QString aspectText READ aspectText NOTIFY changed)
    Q_PROPERTY(bool hasFrameLines READ hasFrameLines NOTIFY changed)
    // The aspect in force for the preview; 0 without frame lines.
    Q_PROPERTY(double frameAspect READ frameAspect NOTIFY changed)
    Q_PROPERTY(double frameScale READ frameScale NOTIFY changed)
    Q_PROPERTY(QString frameScaleText READ frameScaleText NOTIFY changed)
    Q_PROPERTY(bool canShrinkFrame READ canShrinkFrame NOTIFY changed)
    Q_PROPERTY(bool canGrowFrame READ canGrowFrame NOTIFY changed)

public:
    static constexpr int64_t minBitrate = 2;
    static constexpr int64_t maxBitrate = 50;
    // The frame-lines size in whole percent.
    static constexpr int minScalePercent = 50;
    static constexpr int maxScalePercent = 100;

    // ---- The rules, on a settings record.
    // "H.264", "H.265", "ProRes Proxy", "ProRes LT", "ProRes 422", "ProRes HQ".
    static QString codecShort(tarvo::ProxyCodec codec);
    static QString heightLabel(int64_t height);
    static bool bitrateApplies(tarvo::ProxyCodec codec);
    static int64_t bitrateDown(int64_t mbps);
    static int64_t bitrateUp(int64_t mbps);
    static QString bitrateText(int64_t mbps);
    // Megabytes a minute, whole, halves away from zero.
    static int64_t megabytesPerMinute(int64_t mbps);
    static QString bitrateHint(int64_t mbps);
    // The frame-lines size as whole percent, halves away from zero (0.9 → 90).
    static int scalePercent(double scale);
    static QString scaleText(double scale);
    // One step of the frame-lines size: always a whole percent inside 50…100 %, so that steps
    // up and down never drift off the hundredths.
    static double scaleDown(double scale);
    static double scaleUp(double scale);
    // The aspects the frame-lines picker offers, in order (none first, then the ratios).
    static const std::vector<double>& frameAspects();
    // "full image", or the ratio with two decimals ("2.00").
    static QString aspectLabel(std::optional<double> aspect);
    // The stored aspect as the picker's value: "none" for none or no usable ratio, else "%.2f".
    static QString aspectValue(std::optional<double> aspect);
    // Whether the stored aspect crops the picture at all.
    static bool cropsPicture(std::optional<double> aspect);
    // The crop rectangle of a W × H preview in pixels, from the renderer's own rule worked at
    // ten times the size; empty without frame lines.
    static QRectF previewCrop(const tarvo::ProxySettings& proxy, double width, double height);
    // "Maker · curve" of a LUT row and its colour line "gamut → Rec.709".
    static QString lutRowTitle(const tarvo::BuiltinLut& lut);
    static QString lutRowColour(const tarvo::BuiltinLut& lut);
    // The user's file name, or "not chosen".
    static QString customFileName(const std::optional<QString>& path);
    static QString extraFolderText(const std::optional<QString>& folder);

    explicit ProxySettingsModel(AppModel* app);

    // ---- Properties.
    bool enabled() const;
    void setEnabled(bool on);
    QString codec() const;
    void setCodec(const QString& raw);
    QStringList codecOptions() const;
    QStringList codecLabels() const;
    int height() const;
    void setHeight(int height);
    QVariantList heightOptions() const;
    QStringList heightLabels() const;
    bool showsBitrate() const;
    int bitrate() const;
    QString bitrateText() const;
    QString bitrateHint() const;
    bool audio() const;
    void setAudio(bool on);
    bool skipCameraProxies() const;
    void setSkipCameraProxies(bool on);
    bool skipLighterSources() const;
    void setSkipLighterSources(bool on);
    bool copyToAllDestinations() const;
    void setCopyToAllDestinations(bool on);
    bool hasExtraFolder() const;
    QString extraFolderText() const;
    QString extraFolderTip() const;
    QString lutProblem() const;
    QString folderProblem() const;

    QString lutMode() const;
    QString lutChoice() const;
    QString lutMissing() const;
    QVariantList lutItems() const;
    QVariantList lutRows() const;
    QVariantList fallbackItems() const;
    QString fallbackChoice() const;
    QString customFileName() const;
    QString customFileTip() const;

    bool burnFilename() const;
    void setBurnFilename(bool on);
    bool burnTimecode() const;
    void setBurnTimecode(bool on);
    QVariantList aspectItems() const;
    QString aspectChoice() const;
    QString aspectText() const;
    bool hasFrameLines() const;
    double frameAspect() const;
    double frameScale() const;
    QString frameScaleText() const;
    bool canShrinkFrame() const;
    bool canGrowFrame() const;

    // ---- Actions (one per control).
    Q_INVOKABLE void lowerBitrate();
    Q_INVOKABLE void raiseBitrate();
    Q_INVOKABLE void chooseExtraFolder();
    Q_INVOKABLE void clearExtraFolder();
    Q_INVOKABLE void chooseLut(const QString& choice);
    Q_INVOKABLE void pickLutFile();
    Q_INVOKABLE void chooseFallback(const QString& choice);
    Q_INVOKABLE void chooseAspect(const QString& value);
    Q_INVOKABLE void shrinkFrame();
    Q_INVOKABLE void growFrame();
    // The preview's crop for its size (the aspect and scale are passed so that a binding follows them).
    Q_INVOKABLE QRectF crop(double width, double height, double aspect, double scale) const;

Q_SIGNALS:
    void changed();

private:
    const tarvo::ProxySettings& proxy() const;
    template <typename Edit>
    void edit(Edit change);
    AppModel* app_;
};

} // namespace tarvoapp
