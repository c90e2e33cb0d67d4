#pragma once
// The device registry the hardware subsystem walks: a tree of entries (controllers, ports, USB
// devices, interfaces, storage nodes, media) with a class name, a registry name, a path, an
// identifier and typed properties. On Linux the tree is shaped from sysfs (SysfsRegistry.h) or
// loaded from a recorded JSON form; the tree is one consistent snapshot, never changed once made.
//
// `IOEntry` is the one handle through which every walk goes: it keeps the snapshot alive, reads
// properties as numbers or texts, and walks to parents, children and ancestors.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

// One property value as the registry stores it.
struct IOProperty {
    enum class Kind { number, text, bytes };
    Kind kind = Kind::number;
    int64_t number = 0;         // the value as a signed number
    uint64_t unsignedNumber = 0; // the same value read unsigned
    QString text;
    QByteArray bytes;

    static IOProperty ofNumber(int64_t value);
    static IOProperty ofUnsigned(uint64_t value);
    static IOProperty ofText(const QString& value);
    static IOProperty ofBytes(const QByteArray& value);
    bool operator==(const IOProperty&) const = default;
};

struct IORegistryNode {
    QString className;
    QStringList superclasses;   // classes it also conforms to, nearest first
    QString name;
    QString path;               // unique in the registry; "" when the entry has none
    uint64_t entryId = 0;       // 0 = cannot be read
    QMap<QString, IOProperty> properties;
    int parent = -1;
    std::vector<int> children;
};

// An immutable registry snapshot.
class IORegistry {
public:
    // Adds a node under `parent` (-1: a root); returns its index. Only while building.
    int add(IORegistryNode node, int parent);
    const std::vector<IORegistryNode>& nodes() const { return nodes_; }
    const IORegistryNode& node(int index) const { return nodes_.at(size_t(index)); }
    // The node of a path; -1 when no node has it.
    int indexOfPath(const QString& path) const;

    // The recorded form: {"format":"kestrix-registry","version":1,"roots":[node…]} where a node is
    // {"class","superclasses","name","path","id","properties":{key:{"number"|"unsigned"|"text"|
    // "bytes"(hex)}},"children":[node…]}. Entry ids are kept as recorded.
    QJsonObject toJson() const;
    // Throws RecordDecodeError when the object is not such a recording.
    static std::shared_ptr<const IORegistry> fromJson(const QJsonObject& object);

private:
    std::vector<IORegistryNode> nodes_;
    QMap<QString, int> byPath_;
};

class IOEntry {
public:
    // None when the index is not a node of the registry.
    static std::optional<IOEntry> make(std::shared_ptr<const IORegistry> registry, int index);

    // Registry reads: none for a missing property or one of another type.
    std::optional<int64_t> intValue(const QString& key) const;   // number, or bytes little-endian
    std::optional<uint64_t> uint64(const QString& key) const;    // number only
    std::optional<QString> string(const QString& key) const;     // text, or UTF-8 bytes trimmed

    QString name() const;
    std::optional<IOEntry> parent() const;
    std::vector<IOEntry> children() const;
    // This entry, then its parent, grandparent…; at most 64 entries.
    std::vector<IOEntry> ancestors() const;
    // Every entry of the registry that conforms to the class, in registry order.
    static std::vector<IOEntry> matching(const std::shared_ptr<const IORegistry>& registry,
                                         const QString& className);
    // The entry of a registry path; none when no entry has it.
    static std::optional<IOEntry> fromPath(const std::shared_ptr<const IORegistry>& registry,
                                           const QString& path);

    QString className() const;
    bool conformsTo(const QString& className) const;
    // "" when the entry has no path.
    QString path() const;
    uint64_t entryId() const;

    const std::shared_ptr<const IORegistry>& registry() const { return registry_; }
    int index() const { return index_; }

private:
    IOEntry(std::shared_ptr<const IORegistry> registry, int index)
        : registry_(std::move(registry)), index_(index) {}
    const IORegistryNode& node() const { return registry_->node(index_); }

    std::shared_ptr<const IORegistry> registry_;
    int index_ = -1;
};

} // namespace tarvo
