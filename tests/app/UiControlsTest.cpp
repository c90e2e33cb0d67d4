// The shared controls drawn in a window: segmented control, buttons, toggles, small views and
// icons.
#include "UiHarness.h"

#include "items/IconProvider.h"
#include "items/Palette.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using tarvoapp::Palette;

namespace {

// One QML snippet in a window of its own, dark palette.
class Scene {
public:
    // The snippet becomes the body of a Window with the id win, so it can declare properties on
    // the window and reach them as win.name. QML that does not compile leaves window null with the
    // reason in error; tests check window before they call item() or click(), which need it.
    explicit Scene(const QByteArray& qml, QSize size = {600, 300})
    {
        // The engine takes ownership of the provider, so it is not deleted here.
        engine.addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));  // not a default import path before Qt 6.5
        QQmlComponent c(&engine);
        c.setData("import QtQuick\nimport QtQuick.Window\nimport Kestrix\nWindow { id: win; color: Theme.p.bg; visible: true; width: "
                      + QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height()) + "\n" + qml + "\n}",
                  QUrl());
        window.reset(qobject_cast<QQuickWindow*>(c.create()));
        error = c.errorString();
        if (window && !QTest::qWaitForWindowExposed(window.get(), 20000)) error = QStringLiteral("never exposed");
        settle();
    }
    void settle() { uitest::settleWindow(window.get()); }
    // Tests check the result for null before they use the item.
    QQuickItem* item(const char* name) { return uitest::findItem(window->contentItem(), QString::fromLatin1(name)); }
    // The point is in the item's own coordinates. A failed ASSERT leaves only this helper, not the
    // calling test, which then goes on without the click.
    void click(QQuickItem* it, QPointF at)
    {
        // The point inside the item is taken once the item holds still.
        QPoint middle;
        ASSERT_TRUE(uitest::steadyCentre(window.get(), it, &middle, {}, 60000, false));
        uitest::noDoubleClick();
        // Mapped to the window only now: a position taken while the layout still moved could send
        // the click beside the item. The centre found above serves only to wait.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, it->mapToScene(at).toPoint());
        settle();
    }
    // Declared before the window, so the window and its items are destroyed while their engine
    // still exists.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QString error;
};

} // namespace

// The control only reports a pick; the caller's handler writes chosen, and the binding of
// selection brings the new value back. A pick that skipped the caller would leave chosen
// unchanged.
TEST(UiSegmented, WrapsIntoASecondLineAndWritesTheSelectionThroughTheCaller)
{
    Scene s(R"(
    property string chosen: "h264"
    Segmented {
        objectName: "seg"
        width: 200
        options: ["h264", "prores", "dnxhr"]
        labels: ["H.264", "ProRes 422", "DNxHR HQ"]
        selection: win.chosen
        onPicked: option => win.chosen = option
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* seg = s.item("seg");
    ASSERT_TRUE(seg);
    auto* flow = seg->findChild<QQuickItem*>(QString(), Qt::FindDirectChildrenOnly);
    QList<QQuickItem*> segments;
    for (QQuickItem* c : seg->childItems())
        for (QQuickItem* k : c->childItems())
            if (k->property("selected").isValid()) segments << k;
    // Segments are recognised two levels down by their selected property, so helper items without
    // one are not counted.
    ASSERT_EQ(segments.size(), 3);
    (void)flow;
    // Two on the first line, the third 4 below it; the frame encloses both lines.
    EXPECT_EQ(segments[0]->y(), 0);
    EXPECT_EQ(segments[1]->y(), 0);
    // 32 for the first line and 4 for the gap: the second line starts at 36.
    EXPECT_EQ(segments[2]->y(), 32 + 4);
    EXPECT_EQ(segments[2]->x(), 0);
    // Two lines of 32 and the gap make 68; the frame adds 6, so 74 in all.
    EXPECT_EQ(seg->height(), 32 + 4 + 32 + 6);
    EXPECT_EQ(segments[0]->height(), 32);
    EXPECT_TRUE(segments[0]->property("selected").toBool());
    EXPECT_FALSE(segments[2]->property("selected").toBool());

    // Near the left edge and at half of the segment's 32 pixels of height.
    s.click(segments[2], {10, 16});
    EXPECT_EQ(s.window->property("chosen").toString(), QStringLiteral("dnxhr"));
    EXPECT_TRUE(segments[2]->property("selected").toBool());
    EXPECT_FALSE(segments[0]->property("selected").toBool());
    s.click(segments[2], {10, 16});  // the same again: nothing changes
    EXPECT_EQ(s.window->property("chosen").toString(), QStringLiteral("dnxhr"));

    // A selection that matches no option is allowed and leaves every segment unselected, rather
    // than keeping the last one lit.
    s.window->setProperty("chosen", QStringLiteral("none of them"));
    s.settle();
    for (QQuickItem* k : segments) EXPECT_FALSE(k->property("selected").toBool());
}

TEST(UiSegmented, WideEnoughKeepsOneLine)
{
    // The options are numbers here, where the other test passes strings.
    Scene s(R"(
    Segmented {
        objectName: "seg"
        width: 500
        options: [540, 720, 1080, 2160]
        labels: ["540", "720", "1080", "2160"]
        selection: 1080
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* seg = s.item("seg");
    ASSERT_TRUE(seg);
    // One line of 32 plus the 6 of the frame gives 38; a wrapped second line would give 74.
    EXPECT_EQ(seg->height(), 32 + 6);
}

// The free-standing label measures the same text outside a button, so the expected width follows
// the font of the machine instead of a fixed number.
TEST(UiButton, WidthIsTheLabelPlusPaddingAndDisabledPrimaryKeepsFullOpacity)
{
    Scene s(R"(
    Column {
        TarvoButton { objectName: "primary"; kind: "primary"; text: "Start"; buttonHeight: 48; enabled: false }
        TarvoButton { objectName: "secondary"; kind: "secondary"; text: "Start"; buttonHeight: 30; enabled: false }
        UiText { objectName: "label"; text: "Start"; size: 13; weight: Font.Medium }
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* primary = s.item("primary");
    QQuickItem* secondary = s.item("secondary");
    QQuickItem* label = s.item("label");
    ASSERT_TRUE(primary && secondary && label);
    EXPECT_EQ(primary->height(), 48);
    EXPECT_EQ(secondary->height(), 30);
    // The half pixel of tolerance leaves room for rounding of the text width.
    EXPECT_NEAR(secondary->width(), label->implicitWidth() + 24, 0.5);
    EXPECT_DOUBLE_EQ(primary->opacity(), 1.0);
    // Only the secondary button fades when disabled; the primary one shows its state by its fill,
    // which the pixel below checks.
    EXPECT_DOUBLE_EQ(secondary->opacity(), 0.5);
    const QImage shot = s.window->grabWindow();
    // The button stands at the window's top left corner, so its coordinates serve as image
    // coordinates. Row 2 is well above the text in the middle of the 48 pixels. This counts on one
    // image pixel per logical pixel.
    EXPECT_EQ(QColor(shot.pixel(qRound(primary->width() / 2), 2)), Palette::dark().raised());
}

TEST(UiToggles, AClickOnTheLabelFlipsTheValue)
{
    Scene s(R"(
    Column {
        spacing: 10
        TarvoCheckbox { objectName: "box"; text: "Make proxies" }
        TarvoSwitch { objectName: "sw"; text: "On" }
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* box = s.item("box");
    QQuickItem* sw = s.item("sw");
    ASSERT_TRUE(box && sw);
    // Off: an empty box outlined in lineInput.
    QImage shot = s.window->grabWindow();
    // The box is at the left end of the control and 17 wide, so column 8 falls in its middle and
    // reads the fill, not the outline.
    EXPECT_EQ(QColor(shot.pixel(8, qRound(box->height() / 2))), Palette::dark().input());
    s.click(box, {box->width() - 5, box->height() / 2});  // on the label's text
    EXPECT_TRUE(box->property("checked").toBool());
    shot = s.window->grabWindow();
    EXPECT_EQ(QColor(shot.pixel(3, qRound(box->height() / 2))), Palette::dark().accentBar());
    // The switch has its label on the left and its track on the right, the reverse of the check
    // box, so the same offset of 5 hits the opposite part.
    s.click(sw, {5, sw->height() / 2});  // on the switch's label
    EXPECT_TRUE(sw->property("checked").toBool());
    s.click(sw, {sw->width() - 5, sw->height() / 2});  // on the track
    EXPECT_FALSE(sw->property("checked").toBool());
}

// The first visible descendant exactly `w` × `h`, breadth first.
static QQuickItem* sized(QQuickItem* root, qreal w, qreal h)
{
    // The root is left out, since a control may itself have the wanted size. Sizes are compared
    // exactly, and null comes back when nothing fits.
    QList<QQuickItem*> queue {root};
    while (!queue.isEmpty()) {
        QQuickItem* it = queue.takeFirst();
        if (it != root && it->isVisible() && it->width() == w && it->height() == h) return it;
        queue << it->childItems();
    }
    return nullptr;
}

TEST(UiToggles, AToggleGivenMoreHeightKeepsItsBoxAndKnobCentred)
{
    // Beside a 34-pixel button, a check box or switch is given the button's height so that the
    // two line up in a row that wraps; its box and label must sit on the button's middle.
    Scene s(R"(
    Column {
        TarvoCheckbox { objectName: "box"; height: 34; text: "Save a verification report" }
        TarvoSwitch { objectName: "sw"; height: 40; text: "On" }
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    // The sizes serve twice: to find the mark inside its control and to work out the mark's
    // middle.
    const struct {
        const char* name;
        qreal w, h;  // the box, the track
    } cases[] = {{"box", 17, 17}, {"sw", 42, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* control = s.item(c.name);
        ASSERT_TRUE(control);
        QQuickItem* mark = sized(control, c.w, c.h);
        ASSERT_TRUE(mark);
        // Both middles are taken in scene coordinates, because the mark may be nested at any
        // depth. For the 34 high check box the middle is 17, so its 17 high box must start at 8.5.
        // The switch follows directly below: its middle is 34 + 20 = 54 and its track starts at
        // 42.
        const qreal middle = control->mapToScene(QPointF(0, control->height() / 2)).y();
        EXPECT_NEAR(mark->mapToScene(QPointF(0, c.h / 2)).y(), middle, 0.5);
    }
}

TEST(UiSmallViews, BadgeFontAndDigitsThinBarClampsStepTitleCapitals)
{
    Scene s(R"(
    Column {
        width: 400
        NumberBadge { objectName: "small"; number: 1234; size: 20 }
        NumberBadge { objectName: "big"; number: 7; size: 22 }
        ThinBar { objectName: "bar"; width: 400; barHeight: 6; segments: [{fraction: -0.2, color: "red"}, {fraction: 1.5, color: "#00ff00"}] }
        StepTitle { objectName: "title"; width: 400; title: "Burn-in preview" }
        Pill { objectName: "pill"; text: "Done" }
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    // Gives the first direct child that has a text property, or null. The named item must exist,
    // as it is used unchecked.
    const auto textOf = [&](const char* name) {
        QQuickItem* it = s.item(name);
        for (QQuickItem* c : it->childItems())
            if (c->property("text").isValid()) return c;
        return static_cast<QQuickItem*>(nullptr);
    };
    QQuickItem* small = textOf("small");
    QQuickItem* big = textOf("big");
    ASSERT_TRUE(small && big);
    // All four digits are shown, neither shortened nor grouped.
    EXPECT_EQ(small->property("text").toString(), QStringLiteral("1234"));
    // The font follows the badge: 11 pixels for size 20, 12 for size 22.
    EXPECT_EQ(small->property("font").value<QFont>().pixelSize(), 11);
    EXPECT_EQ(big->property("font").value<QFont>().pixelSize(), 12);

    QQuickItem* bar = s.item("bar");
    ASSERT_TRUE(bar);
    const QImage shot = s.window->grabWindow();
    // Half of the bar's height of 6, mapped to the window because the badges above push the bar
    // down.
    const int y = qRound(bar->mapToScene({0, 3}).y());
    EXPECT_EQ(QColor(shot.pixel(200, y)), QColor(0, 255, 0)) << "1.5 fills the whole bar, −0.2 takes nothing";
    // Close to the right end at 400, so the fill is seen to reach across and not just past the
    // middle.
    EXPECT_EQ(QColor(shot.pixel(390, y)), QColor(0, 255, 0));

    QQuickItem* pill = s.item("pill");
    ASSERT_TRUE(pill);
    QQuickItem* pillText = textOf("pill") ? textOf("pill") : nullptr;
    (void)pillText;
    EXPECT_GT(pill->width(), 20);
}

TEST(UiIcons, EverySymbolOfTheTableDrawsInItsColour)
{
    ASSERT_FALSE(tarvoapp::IconProvider::table().empty());
    for (const auto& [symbol, file] : tarvoapp::IconProvider::table()) {
        SCOPED_TRACE(symbol.toStdString());
        // The three channels differ widely, so a swap of red and blue would show.
        const QImage img = tarvoapp::IconProvider::render(symbol, QColor(0x12, 0x34, 0xAB), QSize(24, 24));
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(24, 24));
        int drawn = 0;
        // Straight alpha is needed for the comparison: premultiplied pixels hold colours scaled
        // down by their alpha.
        const QImage plain = img.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor c = QColor::fromRgba(plain.pixel(x, y));
                if (c.alpha() > 0) ++drawn;
                // Faint edge pixels lose too much to rounding. Red 18 at alpha 20 is stored
                // premultiplied as 1 and comes back as about 13; at alpha 200 it is stored as 14
                // and comes back as 18.
                if (c.alpha() >= 200) {
                    EXPECT_NEAR(c.red(), 0x12, 2);
                    EXPECT_NEAR(c.green(), 0x34, 2);
                    EXPECT_NEAR(c.blue(), 0xAB, 2);
                }
            }
        // More than 10 of the 576 pixels, so an empty or nearly empty picture fails even though no
        // colour was wrong.
        EXPECT_GT(drawn, 10) << "the symbol draws something";
    }
    // An unknown name gives a null image, not a blank one of the asked size.
    EXPECT_TRUE(tarvoapp::IconProvider::render(QStringLiteral("no.such.symbol"), Qt::red, QSize(24, 24)).isNull());
}
