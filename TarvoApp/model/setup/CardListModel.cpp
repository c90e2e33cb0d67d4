#include "model/setup/CardListModel.h"

#include "model/AppModel.h"
#include "texts/CardTexts.h"
#include "texts/Fmt.h"

namespace tarvoapp {

namespace {

QString toneName(tarvo::HistoryTone tone)
{
    switch (tone) {
    case tarvo::HistoryTone::neutral: return QStringLiteral("neutral");
    case tarvo::HistoryTone::ok: return QStringLiteral("ok");
    case tarvo::HistoryTone::warning: return QStringLiteral("warning");
    case tarvo::HistoryTone::error: return QStringLiteral("error");
    }
    return QStringLiteral("neutral");
}

} // namespace

CardListModel::CardListModel(AppModel* app) : KeyedListModel(app), app_(app) {}

QHash<int, QByteArray> CardListModel::roleNames() const
{
    return {{PathRole, "path"},
            {NameRole, "name"},
            {TickedRole, "ticked"},
            {ManualRole, "manual"},
            {DetailRole, "detail"},
            {ConnectionRole, "connection"},
            {HistoryTextRole, "historyText"},
            {HistoryToneRole, "historyTone"},
            {ClipFactsRole, "clipFacts"},
            {CameraLabelRole, "cameraLabel"},
            {AppendTextRole, "appendText"},
            {AppendChosenRole, "appendChosen"},
            {AppendFolderTextRole, "appendFolderText"},
            {TypedNameRole, "typedName"},
            {NamePlaceholderRole, "namePlaceholder"},
            {NameHintRole, "nameHint"},
            {FolderNameRole, "folderName"},
            {IconRole, "icon"},
            {TickTipRole, "tickTip"},
            {NameCaptionHintRole, "nameCaptionHint"},
            {AppendLabelRole, "appendLabel"},
            {AppendIconRole, "appendIcon"},
            {HistoryColourRole, "historyColour"}};
}

QVariant CardListModel::data(const QModelIndex& index, int role) const
{
    const QString path = keyAt(index);
    if (path.isEmpty()) return {};
    const tarvo::VolumeItem* volume = nullptr;
    for (const tarvo::VolumeItem& v : app_->volumes())
        if (v.path == path) volume = &v;
    switch (role) {
    case PathRole: return path;
    case NameRole: return volume ? volume->name : path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    case TickedRole: return app_->selectedSources().contains(path);
    case ManualRole: return volume == nullptr;
    case DetailRole:
        if (!volume) return path;
        return CardTexts::detail(*volume, app_->clipFacts(path),
                                 app_->volumeConnections().contains(path)
                                     ? std::optional<QString>(app_->volumeConnections().value(path))
                                     : std::nullopt);
    case ConnectionRole: return app_->volumeConnections().value(path);
    case HistoryTextRole: {
        const auto line = app_->historyLine(path);
        return line ? line->first : QString();
    }
    case HistoryToneRole: {
        const auto line = app_->historyLine(path);
        return toneName(line ? line->second : tarvo::HistoryTone::neutral);
    }
    case ClipFactsRole: return app_->clipFacts(path).value_or(QString());
    case CameraLabelRole: return app_->cameraLabels().value(path);
    case AppendTextRole: return app_->appendText(path).value_or(QString());
    case AppendChosenRole: return app_->appendChosen(path);
    case AppendFolderTextRole: return app_->appendFolderText(path).value_or(QString());
    case TypedNameRole: return app_->cardNames().value(path);
    case NamePlaceholderRole: return app_->namePlaceholder(path).name;
    case NameHintRole: return app_->namePlaceholder(path).hint.value_or(QString());
    case FolderNameRole: return app_->sourceName(path);
    case IconRole: return CardTexts::icon(volume == nullptr, volume && volume->looksLikeCard);
    case TickTipRole: return CardTexts::tickTip(app_->selectedSources().contains(path));
    case NameCaptionHintRole: return CardTexts::nameCaptionHint(app_->namePlaceholder(path).hint);
    case AppendLabelRole: return CardTexts::appendLabel(app_->appendIsResume(path));
    case AppendIconRole: return CardTexts::appendIcon(app_->appendChosen(path));
    case HistoryColourRole: {
        const auto line = app_->historyLine(path);
        return CardTexts::historyColour(line ? line->second : tarvo::HistoryTone::neutral);
    }
    default: return {};
    }
}

void CardListModel::refresh() { setKeys(app_->allSources()); }

} // namespace tarvoapp
