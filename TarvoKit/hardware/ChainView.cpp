/*
 * Joins each drive's link data with its current speed and turns the result into text. The build
 * function makes one element per link in the order given, and a brake's element number is an index
 * into that same list, so the order must not change between the two. The lines function prints the
 * elements first, then the totals of shared controllers, and last the brake as worded by describe.
 */
#include "hardware/ChainView.h"

namespace tarvo {

std::optional<double> ChainElement::utilization() const
{
    if (!linkMBps || *linkMBps <= 0) return std::nullopt;
    return mbps / *linkMBps;
}

namespace ChainView {

std::optional<double> linkCeiling(const RoleLink& link)
{
    // Without a known USB speed there is no ceiling, and later no percentage or full-link remark.
    if (!link.link.usb || link.link.usb->link == UsbLinkSpeed::unknown) return std::nullopt;
    return UsbSpeeds::practicalMBps(link.link.usb->link);
}

std::vector<ChainElement> build(const std::vector<RoleLink>& links, const std::vector<double>& mbps,
                                const std::optional<std::vector<UsbConnector>>& connectors, const PortNames& portNames)
{
    std::vector<ChainElement> chain;
    for (size_t i = 0; i < links.size(); ++i) {
        const RoleLink& l = links[i];
        ChainElement e;
        e.role = l.role;
        e.product = l.link.product;
        e.connection = l.link.connection(connectors, portNames);
        if (l.link.usb) {
            e.link = UsbSpeeds::label(l.link.usb->link);
            e.linkMBps = linkCeiling(l);
            e.controllerId = l.link.usb->controllerId;
            e.controllerName = l.link.usb->controllerName;
        }
        // Speeds are matched to links by position; a link without a speed yet shows 0.
        e.mbps = i < mbps.size() ? mbps[i] : 0;
        chain.push_back(std::move(e));
    }
    return chain;
}

namespace {

// Trims Unicode space separators and tabs at both ends.
QString trimHorizontal(const QString& text)
{
    const auto horizontal = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    int start = 0, end = int(text.size());
    while (start < end && horizontal(text.at(start))) ++start;
    while (end > start && horizontal(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString whole(double value)
{
    return QString::number(value, 'f', 0);
}

} // namespace

QString describe(const Brake& brake, const std::vector<ChainElement>& chain)
{
    // A brake measured for a longer chain yields an empty text, which lines leaves out.
    if (brake.element < 0 || brake.element >= int(chain.size())) return {};
    const ChainElement& e = chain[size_t(brake.element)];
    // An empty role or product leaves the joining space at one end, hence the trim.
    QString text = trimHorizontal(e.role + " " + e.product);
    if (brake.linkFull() && e.link) text += QStringLiteral(" \u2014 the link is full (") + *e.link + ")";
    return text;
}

QStringList lines(const std::vector<ChainElement>& chain, const std::optional<Brake>& brake)
{
    QStringList out;
    for (const ChainElement& e : chain) {
        QString line = e.role + " " + e.product + QStringLiteral(" \u2014 ") + e.connection + "  " + whole(e.mbps) + " MB/s";
        // The ceiling test also guarantees that utilization has a value to dereference. Example:
        // 100 MB/s on a ceiling of 400 prints 25% of link.
        if (e.linkMBps && *e.linkMBps > 0) line += "  " + whole(*e.utilization() * 100) + "% of link";
        out.append(line);
    }
    // Only elements with a controller id go in, because the grouping key dereferences it.
    std::vector<ChainElement> onControllers;
    for (const ChainElement& e : chain)
        if (e.controllerId) onControllers.push_back(e);
    const auto groups = orderedGroups<ChainElement>(onControllers, [](const ChainElement& e) { return *e.controllerId; });
    for (const auto& group : groups) {
        // A controller with a single drive is not shared, and its total would only repeat that
        // drive's line.
        if (group.size() < 2) continue;
        double sum = 0;
        for (const ChainElement& e : group) sum += e.mbps;
        out.append(group.front().controllerName.value_or(QString()) + " (shared): " + whole(sum) + " MB/s");
    }
    if (brake) {
        const QString text = describe(*brake, chain);
        if (!text.isEmpty()) out.append(bottleneckPrefix + text);
    }
    return out;
}

} // namespace ChainView
} // namespace tarvo
