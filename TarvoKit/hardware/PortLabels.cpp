/*
 * Turns controller names, port identities and drive links into short texts for display. The
 * functions build on each other: `of` looks the connector up with `find` and names it with `name`,
 * while `listRow` reaches `name` through `withKind`. In `name` the user's own wording comes before
 * the connector's label. Nothing is kept between calls except the compiled patterns.
 */
#include "hardware/PortLabels.h"

#include "hardware/Advisor.h"
#include "hardware/DriveLinks.h"
#include "platform/PathText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace tarvo::PortLabels {

QString trimBlanks(const QString& text)
{
    int start = 0, end = int(text.size());
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString shortController(const QString& name)
{
    static const QRegularExpression marks(QStringLiteral("\\((R|TM|C)\\)|\u00AE|\u2122"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tail(QStringLiteral(
        "\\s+-\\s+[\\d.]+(\\s*\\([^)]*\\))?\\s*$|\\s*\\((Microsoft|AMD|Intel)\\)\\s*$"));
    static const QRegularExpression xhci(QStringLiteral("eXtensible Host Controller"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ehci(QStringLiteral("Enhanced Host Controller"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString s = name;
    // The marks go first because the tail pattern is anchored to the end of the text: a mark left
    // standing there would keep it from matching.
    s.remove(marks);
    s.remove(tail);
    s.replace(xhci, QStringLiteral("xHCI"));
    s.replace(ehci, QStringLiteral("EHCI"));
    s.replace(spaces, QStringLiteral(" "));
    // Each run of white space, line ends included, is a single blank by now, so trimming blanks is
    // enough.
    s = trimBlanks(s);
    // A name made up of marks alone, such as "(R)", ends up empty here; the caller then gets it
    // back as it came.
    return s.isEmpty() ? name : s;
}

std::optional<UsbConnector> find(const std::optional<std::vector<UsbConnector>>& connectors,
                                 const QString& identity)
{
    if (!connectors) return std::nullopt;
    for (const UsbConnector& c : *connectors)
        if (c.has(identity)) return c;
    return std::nullopt;
}

QString name(const UsbConnector& connector, const PortNames& names)
{
    if (!names || names->isEmpty()) return connector.label;
    QStringList keys{connector.id};
    keys += connector.altIds;
    for (const QString& key : keys) {
        const auto it = names->constFind(key);
        if (it == names->cend()) continue;
        // Blanks under one key do not end the search: with "  " under the id and "Left" under
        // another id, the result is "Left".
        const QString trimmed = trimBlanks(*it);
        if (!trimmed.isEmpty()) return trimmed;
    }
    return connector.label;
}

QString withKind(const UsbConnector& connector, const PortNames& names)
{
    const QString k = connector.kind();
    return k.isEmpty() ? name(connector, names) : name(connector, names) + " " + k;
}

QString of(const UsbLink& link, const std::optional<std::vector<UsbConnector>>& connectors,
           const PortNames& names)
{
    const auto c = find(connectors, link.connectorId);
    if (!c) return "port " + QString::number(link.connectorPort);
    return name(*c, names);
}

namespace {

int graphemes(const QString& text)
{
    // Counts what a reader sees as one character, since size() counts UTF-16 units: "e" plus a
    // combining accent is 1 here but 2 there. toNextBoundary() gives -1 at the end, which stops
    // the loop.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

} // namespace

QString listRow(const UsbConnector& connector, const std::vector<RoleLink>& drives,
                const PortNames& names, int labelWidth)
{
    const QString status = connector.device
        ? connector.device->name + QStringLiteral(" \u2014 ") + UsbSpeeds::label(connector.device->link)
        : QStringLiteral("free");
    QStringList entries;
    for (const RoleLink& d : drives) {
        if (!d.link.usb || !connector.has(d.link.usb->connectorId)) continue;
        const QString volume = lastComponent(d.link.root);
        // Volume "Photos" in role "Backup" reads "Photos (Backup)"; when both texts are equal, one
        // is enough.
        entries.append(volume == d.role ? volume : volume + " (" + d.role + ")");
    }
    const QString driveText = entries.isEmpty() ? QString() : QStringLiteral("  \u2190 ") + entries.join(", ");
    QString label = withKind(connector, names);
    const int width = graphemes(label);
    // A label wider than the column is kept whole and pushes the rest of its row to the right.
    if (width < labelWidth) label += QString(labelWidth - width, QLatin1Char(' '));
    return label + " " + status + driveText;
}

} // namespace tarvo::PortLabels
