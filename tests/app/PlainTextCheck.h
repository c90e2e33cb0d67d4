#pragma once
// Finds the drawn texts of a window that would read tags in their text as markup. Names of
// volumes, folders, clips and devices come from outside and must show exactly as they are.
#include <QQuickItem>
#include <QStringList>

namespace uitest {

// "<class> '<text>'" of every text item under `root` (shown or not) with a non-empty text and a
// format other than plain.
inline QStringList markupTexts(QQuickItem* root)
{
    QStringList out;
    if (!root) return out;
    const QMetaObject* meta = root->metaObject();
    // A push button's label of the desktop style: the buttons that use it carry fixed texts.
    if (root->inherits("QQuickMnemonicLabel")) return out;
    const int format = meta->indexOfProperty("textFormat");
    const int text = meta->indexOfProperty("text");
    // Text.PlainText and TextEdit.PlainText are both 0.
    if (format >= 0 && text >= 0 && !root->property("text").toString().isEmpty() &&
        root->property("textFormat").toInt() != 0)
        out << QStringLiteral("%1 '%2'").arg(QString::fromLatin1(meta->className()), root->property("text").toString());
    for (QQuickItem* child : root->childItems()) out << markupTexts(child);
    return out;
}

// The first text item under `root` whose text is exactly `text`.
inline QQuickItem* textItem(QQuickItem* root, const QString& text)
{
    if (!root) return nullptr;
    if (root->metaObject()->indexOfProperty("textFormat") >= 0 && root->property("text").toString() == text) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = textItem(child, text)) return found;
    return nullptr;
}

} // namespace uitest
