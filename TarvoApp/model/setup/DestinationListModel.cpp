#include "model/setup/DestinationListModel.h"

#include "model/setup/SetupColumn.h"

namespace tarvoapp {

DestinationListModel::DestinationListModel(const SetupColumn& setup, QObject* parent)
    : KeyedListModel(parent), setup_(setup)
{
}

QHash<int, QByteArray> DestinationListModel::roleNames() const
{
    return {{RootRole, "root"},
            {NameRole, "name"},
            {DiskRole, "disk"},
            {FactsRole, "facts"},
            {ExistsRole, "exists"},
            {CheckingRole, "checking"},
            {ConnectedRole, "connected"},
            {SpaceStateRole, "spaceState"},
            {UsedFractionRole, "usedFraction"},
            {NeedFractionRole, "needFraction"},
            {SpaceLineRole, "spaceLine"},
            {StatusTextRole, "statusText"},
            {StatusToneRole, "statusTone"},
            {CompactTextRole, "compactText"},
            {CompactToneRole, "compactTone"},
            {FormatNoticeRole, "formatNotice"},
            {NumberRole, "number"},
            {MissingRole, "missing"},
            {NeedToneRole, "needTone"}};
}

std::optional<tarvo::SpaceProblem> DestinationListModel::refusal(const QString& root, const DestinationStatus& info) const
{
    QString label = info.label.value_or(DestinationTile::name(root));
    if (label.isEmpty()) label = root;
    for (const tarvo::SpaceProblem& p : setup_.spaceProblems())
        if (p.severity == tarvo::SpaceSeverity::blocking && p.label == label) return p;
    return std::nullopt;
}

int64_t DestinationListModel::need(const QString& root, const DestinationStatus& info) const
{
    // The ticked cards' bytes; but the start's space check counts more than that (the blocks each
    // file rounds up to, room for the reports and proxies, what queued jobs still write), and a
    // disk it refuses must not be shown here as one the cards fit on.
    int64_t bytes = setup_.selectedBytes().value_or(0);
    if (const auto p = refusal(root, info)) bytes = std::max(bytes, p->need.total());
    return bytes;
}

QVariant DestinationListModel::data(const QModelIndex& index, int role) const
{
    const QString root = keyAt(index);
    if (root.isEmpty()) return {};
    const DestinationStatus info = setup_.destinationInfo(root);
    const auto bar = [&] { return SpaceBar::of(info, need(root, info)); };
    switch (role) {
    case RootRole: return root;
    case NameRole: return DestinationTile::name(root);
    case DiskRole: return info.label.value_or(QString());
    case FactsRole: return info.exists ? DestinationTile::facts(info) : QString();
    case ExistsRole: return info.exists;
    case CheckingRole: return info.checking;
    case ConnectedRole: return info.exists && !info.checking;
    case SpaceStateRole: return SpaceBar::stateName(bar().state);
    case UsedFractionRole: return bar().usedFraction;
    case NeedFractionRole: return bar().needFraction;
    case SpaceLineRole: {
        if (!info.exists) return QString();
        // A disk the space check refuses says what the refusal says, in its words and figures: one
        // need of the same cards on the screen, not a second one rounded or counted otherwise.
        if (const auto p = refusal(root, info)) return p->text;
        return bar().line;
    }
    case StatusTextRole: return DestinationTile::statusLine(info).text;
    case StatusToneRole: return DestinationTile::statusLine(info).tone;
    case CompactTextRole: return DestinationTile::compactLine(info).text;
    case CompactToneRole: return DestinationTile::compactLine(info).tone;
    case FormatNoticeRole: return info.exists ? DestinationTile::formatNotice(info.format).value_or(QString()) : QString();
    case NumberRole: return index.row() + 1;
    case MissingRole: return DestinationTile::missing(info);
    case NeedToneRole: return SpaceBar::needTone(bar().state);
    default: return {};
    }
}

void DestinationListModel::refresh() { setKeys(setup_.destRoots()); }

} // namespace tarvoapp
