// Every text element written in the views' sources states its format: a Text, Label or TextEdit
// left at the default would read tags in a file, volume or device name as markup. The views'
// own text element (UiText) is plain, so its many uses need nothing more.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The body of the block that opens at `open` (a '{'), without its nested blocks.
QString ownBody(const QString& source, qsizetype open)
{
    QString out;
    int depth = 0;
    for (qsizetype i = open; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == u'{') {
            ++depth;
            continue;
        }
        if (c == u'}' && --depth == 0) break;
        if (depth == 1) out += c;
    }
    return out;
}

// "<file>:<line> <type>" of every Text, Label or TextEdit element of `source` without a plain format.
QStringList unformatted(const QString& file, const QString& source)
{
    static const QRegularExpression element(QStringLiteral(R"((?:^|[\s:])(Text|Label|TextEdit)\s*\{)"));
    static const QRegularExpression plain(QStringLiteral(R"(\btextFormat\s*:\s*(Text|TextEdit)\.PlainText\b)"));
    QStringList out;
    auto it = element.globalMatch(source);
    while (it.hasNext()) {
        const auto m = it.next();
        const qsizetype open = m.capturedEnd() - 1;
        if (!plain.match(ownBody(source, open)).hasMatch())
            out << QStringLiteral("%1:%2 %3").arg(file).arg(source.left(open).count(u'\n') + 1).arg(m.captured(1));
    }
    return out;
}

} // namespace

TEST(PlainTextSources, TheCheckFindsAnElementLeftAtTheDefault)
{
    const QString qml = QStringLiteral("Item {\n  Label {\n    text: modelData.name\n    Rectangle { }\n  }\n"
                                       "  Text { textFormat: Text.PlainText; text: x }\n"
                                       "  TextEdit {\n    Item { textFormat: TextEdit.PlainText }\n  }\n}\n");
    EXPECT_EQ(unformatted(QStringLiteral("A.qml"), qml), (QStringList {"A.qml:2 Label", "A.qml:7 TextEdit"}));
}

TEST(PlainTextSources, EveryTextElementOfTheViewsIsPlain)
{
    // The views lie in one folder per screen; every file under the views' folder counts.
    const QDir dir(QStringLiteral(KESTRIX_SOURCE_DIR "/TarvoApp/qml"));
    QStringList files;
    for (QDirIterator it(dir.path(), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << dir.relativeFilePath(it.next());
    files.sort();
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    QStringList found;
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        found << unformatted(name, QString::fromUtf8(f.readAll()));
    }
    EXPECT_EQ(found, QStringList()) << found.join(u'\n').toStdString();
}
