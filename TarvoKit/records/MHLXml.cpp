// The small XML tree reader for history files that are read whole, its walks, its error types, and
// the check that a document is the ASC MHL 2.0 kind it must be.

#include "records/MHLReaderInternal.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "platform/FileCalls.h"
#include "records/RecordFiles.h"

#include <QXmlStreamReader>

#include <cerrno>
#include <fcntl.h>

namespace tarvo {

namespace {

void collectDescendants(const XmlElement* e, const QString& name, const QString& uri,
                        std::vector<const XmlElement*>& out)
{
    if (e->localName == name && e->namespaceUri == uri)
        out.push_back(e);
    for (const auto& child : e->children)
        collectDescendants(child.get(), name, uri, out);
}

} // namespace

namespace MHLReader::Internal {

void asXmlError(const IOError& e, const QString& path)
{
    if (e.op == QLatin1String("read") && (e.code == EINVAL || e.code == EISDIR))
        throw MHLXmlError(path + QStringLiteral(" is not a regular file"));
    throw MHLXmlError(e.description());
}

HistoryFolder::HistoryFolder(const CardFolder& card) : card_(card), dir_(card.pathOf(Layout::mhlDirName)) {}

QString HistoryFolder::pathOf(const QString& name) const
{
    return dir_ + u'/' + name;
}

bool HistoryFolder::has(const QString& name) const
{
    if (!card_) return hasByPath(name);
    try {
        return IO::fileFacts(*card_, Layout::mhlDirName + u'/' + name).has_value();
    } catch (const IOError&) {
        // What cannot be looked at through the folder is there in some form: its read then says why.
        return true;
    }
}

QByteArray HistoryFolder::read(const QString& name) const
{
    if (!card_) return readByPath(name);
    const CardFolder& card = *card_;
    try {
        return RecordFiles::read(card, Layout::mhlDirName + u'/' + name);
    } catch (const IOError& e) {
        asXmlError(e, pathOf(name));
    }
}

UniqueFd HistoryFolder::open(const QString& name) const
{
    const QString path = pathOf(name);
    if (!card_) return openByPath(name);
    try {
        return IO::openForReading(*card_, Layout::mhlDirName + u'/' + name);
    } catch (const IOError& e) {
        // A link at the name is told in the words of a record's link.
        if (e.op == QLatin1String("open") && e.code == ELOOP)
            throw MHLXmlError(RecordFiles::linkRefusal(path).description());
        asXmlError(e, path);
    }
}

QStringList HistoryFolder::names() const
{
    if (!card_) return namesByPath();
    try {
        return IO::listFolder(*card_, Layout::mhlDirName);
    } catch (const IOError&) {
        return {};
    }
}

// A file of another version or of no namespace at all would otherwise read as an empty list:
// a history that silently lists nothing would let every file pass unchecked.
void requireRoot(QStringView localName, QStringView namespaceUri, const std::optional<QString>& version,
                 const QString& name, const QString& uri, const QString& what)
{
    const QString found = namespaceUri.isEmpty()
        ? localName.toString() + QStringLiteral(" without a namespace")
        : localName.toString() + QStringLiteral(" in ") + namespaceUri.toString();
    if (localName != name || namespaceUri != uri)
        throw MHLXmlError(QStringLiteral("not an ASC MHL 2.0 ") + what + QStringLiteral(" (the document is ") + found
                          + QStringLiteral(", this version reads ") + name + QStringLiteral(" in ") + uri
                          + QStringLiteral(")"));
    if (version && version->trimmed() != QStringLiteral("2.0"))
        throw MHLXmlError(QStringLiteral("ASC MHL version ") + version->trimmed()
                          + QStringLiteral(" cannot be read, only version 2.0"));
}

} // namespace MHLReader::Internal

MHLFormatError::MHLFormatError(const QString& what)
    : std::runtime_error((QStringLiteral("invalid value ") + what).toStdString()), what_(what)
{
}

MHLXmlError::MHLXmlError(const QString& message) : std::runtime_error(message.toStdString()) {}

std::optional<QString> XmlElement::attribute(const QString& name) const
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

namespace MHLReader {

using namespace Internal;

// ---------------------------------------------------------------------------------------------
// XML

std::unique_ptr<XmlElement> parseXml(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(true);
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> stack;
    QString refusal;

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
            // A history never needs a document type; refusing it rules out entity declarations,
            // external entities and entity expansion bombs in files from outside disks.
            refusal = QStringLiteral("a document type declaration is not allowed");
            reader.raiseError(refusal);
            break;
        case QXmlStreamReader::EntityReference:
            refusal = QStringLiteral("the entity reference &") + reader.name().toString()
                + QStringLiteral("; is not allowed");
            reader.raiseError(refusal);
            break;
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= size_t(kMaxDepth)) {
                reader.raiseError(QStringLiteral("the elements are nested too deeply"));
                break;
            }
            auto element = std::make_unique<XmlElement>();
            element->localName = reader.name().toString();
            element->namespaceUri = reader.namespaceUri().toString();
            const auto attrs = reader.attributes();
            element->attributes.reserve(attrs.size());
            for (const auto& a : attrs)
                element->attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
            XmlElement* raw = element.get();
            if (stack.empty())
                root = std::move(element);
            else
                stack.back()->children.push_back(std::move(element));
            stack.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            // An element keeps only its own text: copying every child's text into each parent
            // would make a deeply nested document cost its size times its depth.
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!stack.empty())
                stack.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        throw MHLXmlError(QStringLiteral("XML error at line ") + QString::number(reader.lineNumber())
                          + QStringLiteral(", column ") + QString::number(reader.columnNumber())
                          + QStringLiteral(": ") + reader.errorString());
    }
    if (!root)
        throw MHLXmlError(QStringLiteral("XML error: the document has no root element"));
    return root;
}


std::vector<const XmlElement*> elements(const XmlElement* node)
{
    std::vector<const XmlElement*> out;
    if (!node)
        return out;
    out.reserve(node->children.size());
    for (const auto& child : node->children)
        out.push_back(child.get());
    return out;
}

std::vector<const XmlElement*> children(const XmlElement* node, const QString& name,
                                        const QString& uri)
{
    std::vector<const XmlElement*> out;
    if (!node)
        return out;
    for (const auto& child : node->children) {
        if (child->localName == name && child->namespaceUri == uri)
            out.push_back(child.get());
    }
    return out;
}

std::vector<const XmlElement*> descendants(const XmlElement* start, const QString& name,
                                           const QString& uri)
{
    std::vector<const XmlElement*> out;
    if (start)
        collectDescendants(start, name, uri, out);
    return out;
}

QString describe(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace MHLReader
} // namespace tarvo
