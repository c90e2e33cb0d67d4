/*
 * Presents the setup column's sources to a view as rows keyed by path. The model keeps no card
 * state of its own: refresh() takes the list of paths from the column, and data() turns a row back
 * into its path and asks the column afresh for the value of each role. A change in the column
 * therefore reaches the rows through refresh(), and a new role needs its enumerator, its entry in
 * roleNames() and its case in data().
 */
#include "model/setup/CardListModel.h"

#include "model/setup/SetupColumn.h"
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
    // Reached only by a value outside the enumerators, which then reads as neutral.
    return QStringLiteral("neutral");
}

} // namespace

// The column is held by reference, so it must outlive this model.
CardListModel::CardListModel(const SetupColumn& setup, QObject* parent) : KeyedListModel(parent), setup_(setup) {}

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
    // Stays null for a folder added by hand, and the roles below tell the two kinds apart by that.
    // A hand-added path that is also a listed volume counts as the volume.
    const tarvo::VolumeItem* volume = nullptr;
    for (const tarvo::VolumeItem& v : setup_.volumes())
        if (v.path == path) volume = &v;
    switch (role) {
    case PathRole: return path;
    // Empty parts are skipped, so a trailing slash does no harm: "/footage/day1/" gives "day1".
    case NameRole: return volume ? volume->name : path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    case TickedRole: return setup_.selectedSources().contains(path);
    case ManualRole: return volume == nullptr;
    case DetailRole:
        if (!volume) return path;
        // An unknown connection is passed as nullopt, distinct from an empty text; ConnectionRole
        // gives an empty string for it.
        return CardTexts::detail(*volume, setup_.clipFacts(path),
                                 setup_.volumeConnections().contains(path)
                                     ? std::optional<QString>(setup_.volumeConnections().value(path))
                                     : std::nullopt);
    case ConnectionRole: return setup_.volumeConnections().value(path);
    case HistoryTextRole: {
        const auto line = setup_.historyLine(path);
        return line ? line->first : QString();
    }
    case HistoryToneRole: {
        const auto line = setup_.historyLine(path);
        return toneName(line ? line->second : tarvo::HistoryTone::neutral);
    }
    case ClipFactsRole: return setup_.clipFacts(path).value_or(QString());
    case CameraLabelRole: return setup_.cameraLabels().value(path);
    case AppendTextRole: return setup_.appendText(path).value_or(QString());
    // True only while the append is also still offered, so it can turn false with the choice still
    // stored.
    case AppendChosenRole: return setup_.appendChosen(path);
    case AppendFolderTextRole: return setup_.appendFolderText(path).value_or(QString());
    // The text as typed; FolderNameRole gives the sanitised name, resolved together with the
    // ticked cards.
    case TypedNameRole: return setup_.cardNames().value(path);
    case NamePlaceholderRole: return setup_.namePlaceholder(path).name;
    case NameHintRole: return setup_.namePlaceholder(path).hint.value_or(QString());
    case FolderNameRole: return setup_.sourceName(path);
    // The null test must come before the member access: a hand-added folder has no volume.
    case IconRole: return CardTexts::icon(volume == nullptr, volume && volume->looksLikeCard);
    case TickTipRole: return CardTexts::tickTip(setup_.selectedSources().contains(path));
    case NameCaptionHintRole: return CardTexts::nameCaptionHint(setup_.namePlaceholder(path).hint);
    case AppendLabelRole: return CardTexts::appendLabel(setup_.appendIsResume(path));
    case AppendIconRole: return CardTexts::appendIcon(setup_.appendChosen(path));
    case HistoryColourRole: {
        const auto line = setup_.historyLine(path);
        return CardTexts::historyColour(line ? line->second : tarvo::HistoryTone::neutral);
    }
    default: return {};
    }
}

// A card swapped under the same path keeps its key; only its values differ.
void CardListModel::refresh() { setKeys(setup_.allSources()); }

} // namespace tarvoapp
