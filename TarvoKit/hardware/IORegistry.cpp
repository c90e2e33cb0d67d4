/*
 * Holds a device tree as a flat list of nodes linked by index, with a recorded JSON form and a
 * read-only view for walking it. Nodes enter through add(), parents before children, and the
 * indexes it returns are what all links refer to. IOEntry pairs a shared registry with one index,
 * so an entry keeps its registry alive while lookups move up, down or across the tree. Property
 * readers return nothing when a key is missing or its kind does not fit.
 */
#include "hardware/IORegistry.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QStringDecoder>

#include <algorithm>

namespace tarvo {

// Both number fields hold the same 64 bits: -1 is also stored as 18446744073709551615. That way
// intValue() and uint64() can each return their own reading without converting.
IOProperty IOProperty::ofNumber(int64_t value)
{
    IOProperty p;
    p.kind = Kind::number;
    p.number = value;
    p.unsignedNumber = static_cast<uint64_t>(value);
    return p;
}

IOProperty IOProperty::ofUnsigned(uint64_t value)
{
    IOProperty p;
    p.kind = Kind::number;
    // Values above the signed maximum turn negative here; unsignedNumber keeps the true size.
    p.number = static_cast<int64_t>(value);
    p.unsignedNumber = value;
    return p;
}

IOProperty IOProperty::ofText(const QString& value)
{
    IOProperty p;
    p.kind = Kind::text;
    p.text = value;
    return p;
}

IOProperty IOProperty::ofBytes(const QByteArray& value)
{
    IOProperty p;
    p.kind = Kind::bytes;
    p.bytes = value;
    return p;
}

// The parent must be an index returned earlier, or negative for a root. Links already in the
// passed node are overwritten, so the tree is shaped by the calls alone.
int IORegistry::add(IORegistryNode node, int parent)
{
    const int index = int(nodes_.size());
    node.parent = parent;
    node.children.clear();
    // Nodes without a path are not indexed. If two nodes share a path, lookups find the later one.
    if (!node.path.isEmpty()) byPath_.insert(node.path, index);
    nodes_.push_back(std::move(node));
    // Reached by index after the push, because push_back may move the nodes and leave an earlier
    // reference dangling.
    if (parent >= 0) nodes_[size_t(parent)].children.push_back(index);
    return index;
}

int IORegistry::indexOfPath(const QString& path) const
{
    // -1 means not found, which IOEntry::make() turns into no entry.
    return path.isEmpty() ? -1 : byPath_.value(path, -1);
}

// ---- Recorded form ---------------------------------------------------------------------------

namespace {

QJsonObject propertyJson(const IOProperty& p)
{
    QJsonObject o;
    switch (p.kind) {
    case IOProperty::Kind::number:
        // The signed form carries every bit; the unsigned reading is the same bits.
        o.insert("number", QJsonValue(qint64(p.number)));
        break;
    case IOProperty::Kind::text: o.insert("text", p.text); break;
    case IOProperty::Kind::bytes: o.insert("bytes", QString::fromLatin1(p.bytes.toHex())); break;
    }
    return o;
}

// Reads what propertyJson() wrote. The first of number, text and bytes that is present decides the
// kind, and a value of the wrong JSON type throws with the property's key in the message.
IOProperty propertyFrom(const QJsonValue& value, const QString& key)
{
    if (!value.isObject()) throw RecordDecodeError("property " + key + " is not an object");
    const QJsonObject o = value.toObject();
    if (o.contains("number")) {
        const auto n = Json::toInt64(o.value("number"));
        if (!n) throw RecordDecodeError("property " + key + ": number expected");
        return IOProperty::ofNumber(*n);
    }
    if (o.contains("text")) {
        if (!o.value("text").isString()) throw RecordDecodeError("property " + key + ": text expected");
        return IOProperty::ofText(o.value("text").toString());
    }
    if (o.contains("bytes")) {
        if (!o.value("bytes").isString()) throw RecordDecodeError("property " + key + ": bytes expected");
        return IOProperty::ofBytes(QByteArray::fromHex(o.value("bytes").toString().toLatin1()));
    }
    throw RecordDecodeError("property " + key + " has no value");
}

// Writes the node with its children nested inside it. Indexes and parent links are not stored,
// since addNode() rebuilds them from the nesting.
QJsonObject nodeJson(const IORegistry& registry, int index)
{
    const IORegistryNode& n = registry.node(index);
    QJsonObject o;
    o.insert("class", n.className);
    o.insert("superclasses", QJsonArray::fromStringList(n.superclasses));
    o.insert("name", n.name);
    o.insert("path", n.path);
    // Stored as signed with the same bits; addNode() casts it back, so ids above the signed
    // maximum survive.
    o.insert("id", QJsonValue(qint64(n.entryId)));
    QJsonObject props;
    for (auto it = n.properties.cbegin(); it != n.properties.cend(); ++it)
        props.insert(it.key(), propertyJson(it.value()));
    o.insert("properties", props);
    QJsonArray children;
    for (int c : n.children) children.append(nodeJson(registry, c));
    o.insert("children", children);
    return o;
}

// Only class and name are required. A missing path, superclass list or property set stays empty,
// and a missing id becomes 0.
void addNode(IORegistry& registry, const QJsonValue& value, int parent, int depth)
{
    // Bounds the recursion so that a deeply nested recording cannot exhaust the stack. Roots are
    // at depth 0, so depth 256 is the last one accepted.
    if (depth > 256) throw RecordDecodeError("registry recording nests too deeply");
    if (!value.isObject()) throw RecordDecodeError("registry node is not an object");
    const QJsonObject o = value.toObject();
    IORegistryNode n;
    n.className = Json::reqString(o, "class");
    n.name = Json::reqString(o, "name");
    n.path = o.value("path").toString();
    for (const QJsonValue& s : o.value("superclasses").toArray()) n.superclasses.append(s.toString());
    n.entryId = uint64_t(Json::toInt64(o.value("id")).value_or(0));
    const QJsonObject props = o.value("properties").toObject();
    for (auto it = props.begin(); it != props.end(); ++it)
        n.properties.insert(it.key(), propertyFrom(it.value(), it.key()));
    // The node goes in before its children, which need its index as their parent.
    const int index = registry.add(std::move(n), parent);
    for (const QJsonValue& c : o.value("children").toArray()) addNode(registry, c, index, depth + 1);
}

} // namespace

QJsonObject IORegistry::toJson() const
{
    QJsonArray roots;
    // Only roots are started here; the other nodes are written inside their parents, so none
    // appears twice.
    for (int i = 0; i < int(nodes_.size()); ++i)
        if (nodes_[size_t(i)].parent < 0) roots.append(nodeJson(*this, i));
    QJsonObject o;
    o.insert("format", "kestrix-registry");
    o.insert("version", 1);
    o.insert("roots", roots);
    return o;
}

// Throws on a wrong format, version or structure. A missing version reads as 0 and is refused like
// an unknown one. If a node fails, the partly filled registry is dropped with the exception.
std::shared_ptr<const IORegistry> IORegistry::fromJson(const QJsonObject& object)
{
    if (object.value("format").toString() != QLatin1String("kestrix-registry"))
        throw RecordDecodeError("not a registry recording");
    if (Json::toInt(object.value("version")).value_or(0) != 1)
        throw RecordDecodeError("registry recording of an unknown version");
    if (!object.value("roots").isArray()) throw RecordDecodeError("registry recording without roots");
    auto registry = std::make_shared<IORegistry>();
    for (const QJsonValue& r : object.value("roots").toArray()) addNode(*registry, r, -1, 0);
    return registry;
}

// ---- IOEntry ---------------------------------------------------------------------------------

std::optional<IOEntry> IOEntry::make(std::shared_ptr<const IORegistry> registry, int index)
{
    // The range check also serves parent() and fromPath(), which pass -1 for a root's parent or an
    // unknown path.
    if (!registry || index < 0 || index >= int(registry->nodes().size())) return std::nullopt;
    return IOEntry(std::move(registry), index);
}

// Numbers are returned as they are, text is not parsed, and bytes are read as a little-endian
// integer.
std::optional<int64_t> IOEntry::intValue(const QString& key) const
{
    const auto it = node().properties.constFind(key);
    if (it == node().properties.cend()) return std::nullopt;
    switch (it->kind) {
    case IOProperty::Kind::number: return it->number;
    case IOProperty::Kind::bytes: {
        if (it->bytes.isEmpty()) return std::nullopt;
        uint64_t v = 0;
        // The bytes 34 12 (hex) give 0x1234, which is 4660. Bytes past the eighth are ignored, as
        // a 64-bit value has no room for them.
        const int n = std::min<int>(8, int(it->bytes.size()));
        for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(it->bytes[i])) << (8 * i);
        return static_cast<int64_t>(v);
    }
    case IOProperty::Kind::text: return std::nullopt;
    }
    return std::nullopt;
}

// Accepts only the number kind; unlike intValue() it does not assemble bytes.
std::optional<uint64_t> IOEntry::uint64(const QString& key) const
{
    const auto it = node().properties.constFind(key);
    if (it == node().properties.cend() || it->kind != IOProperty::Kind::number) return std::nullopt;
    return it->unsignedNumber;
}

// Stored text is returned unchanged. Bytes must be valid UTF-8 and lose blanks and control
// characters at both ends, so a zero-padded name comes back without its padding.
std::optional<QString> IOEntry::string(const QString& key) const
{
    const auto it = node().properties.constFind(key);
    if (it == node().properties.cend()) return std::nullopt;
    if (it->kind == IOProperty::Kind::text) return it->text;
    if (it->kind != IOProperty::Kind::bytes) return std::nullopt;
    // Stateless makes a character cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so hasError() means something only after this
    // line.
    const QString text = decoder.decode(it->bytes);
    if (decoder.hasError()) return std::nullopt;
    int start = 0, end = int(text.size());
    auto junk = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    while (start < end && junk(text.at(start))) ++start;
    while (end > start && junk(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString IOEntry::name() const { return node().name; }

std::optional<IOEntry> IOEntry::parent() const
{
    return make(registry_, node().parent);
}

std::vector<IOEntry> IOEntry::children() const
{
    std::vector<IOEntry> out;
    // Built without the range check in make(), as child indexes come from the registry itself.
    for (int c : node().children) out.push_back(IOEntry(registry_, c));
    return out;
}

// The entry itself comes first, then its parents up to the root. DriveLinks::usbLink() depends on
// this order.
std::vector<IOEntry> IOEntry::ancestors() const
{
    std::vector<IOEntry> out{*this};
    std::optional<IOEntry> p = parent();
    // At most 64 entries are returned, the starting one included, which also ends the walk if the
    // parent links ever formed a loop.
    while (p && out.size() < 64) {
        out.push_back(*p);
        p = p->parent();
    }
    return out;
}

// Scans the whole registry and returns matches in the order they were added, so a caller that
// takes the first match gets the earliest node.
std::vector<IOEntry> IOEntry::matching(const std::shared_ptr<const IORegistry>& registry,
                                       const QString& className)
{
    std::vector<IOEntry> out;
    if (!registry) return out;
    for (int i = 0; i < int(registry->nodes().size()); ++i) {
        IOEntry e(registry, i);
        if (e.conformsTo(className)) out.push_back(e);
    }
    return out;
}

std::optional<IOEntry> IOEntry::fromPath(const std::shared_ptr<const IORegistry>& registry,
                                         const QString& path)
{
    if (!registry) return std::nullopt;
    return make(registry, registry->indexOfPath(path));
}

QString IOEntry::className() const { return node().className; }

bool IOEntry::conformsTo(const QString& className) const
{
    // Compares whole class names, and ancestors count only if the node lists them in its
    // superclasses.
    return node().className == className || node().superclasses.contains(className);
}

QString IOEntry::path() const { return node().path; }

uint64_t IOEntry::entryId() const { return node().entryId; }

} // namespace tarvo
