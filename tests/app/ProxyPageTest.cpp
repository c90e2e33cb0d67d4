// The proxy settings page drawn over the real application model (fake pickers, settings in
// memory): where its columns stand at the window widths people use, what the burn-in preview
// shows, which rows come and go, and that every control saves at once.
#include "ModelFixtures.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "model/AppModel.h"
#include "items/IconProvider.h"
#include "items/Palette.h"
#include "model/ProxySettingsModel.h"
#include "items/Theme.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using tarvoapp::AppModel;
using tarvoapp::Palette;
using namespace modeltest;

namespace {

// The page as the settings screen places it: beside a 220-pixel sidebar, 32 pixels in from each
// side of a page area at most 1100 wide, 26 from its top; the page area scrolls.
const QByteArray pageScene = R"(
import QtQuick
import QtQuick.Window
import Kestrix
Window {
    id: win
    required property var app
    property alias page: page
    visible: true
    color: Theme.p.bg
    Rectangle {
        width: 220
        height: parent.height
        color: Theme.p.panel
    }
    Flickable {
        x: 220
        width: win.width - 220
        height: win.height
        contentHeight: page.height + 58
        SettingsProxyPage {
            id: page
            app: win.app
            x: 32
            y: 26
            width: Math.min(win.width - 220, 1100) - 64
        }
    }
}
)";

// Fixture for the page tests. SetUp builds just the model; nothing is drawn until a test calls
// show(), so settings can be changed first and are then what the page loads with. The lookups
// (item, rectOf, named, shown) read the live window and need show() to have succeeded. Tests take
// a null from item() to mean that a row is not on the page.
class ProxyPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalogue is filled before the model is made, because the model's services are given
        // its address. The three ids here are the ones the tests use in row names such as
        // lutRow_canon-clog3.
        luts = tarvo::LutCatalog(std::nullopt, {
            {"arri-logc3", "ARRI LogC3 to Rec.709", "ARRI", "a.cube", "ARRI LogC3", "ARRI Wide Gamut 3", ""},
            {"canon-clog3", "Canon C-Log3 to Rec.709", "Canon", "c.cube", "Canon Log 3", "Cinema Gamut", ""},
            {"sony-slog3", "Sony S-Log3 to Rec.709", "Sony", "s.cube", "Sony S-Log3", "S-Gamut3.Cine", ""},
        });
        model = std::make_unique<AppModel>(quietServices(tmp.path(), storage, pickers, &luts), false);
        form = model->proxyForm();
    }
    // The window goes before the engine that its QML objects run in, and both go while the model
    // they bind to is still alive.
    void TearDown() override
    {
        window.reset();
        engine.reset();
    }

    // The page in a window of this size; false (with the QML warnings) when it does not load cleanly.
    ::testing::AssertionResult show(QSize size, QObject* app = nullptr)
    {
        // A second show() in the same test starts over: the old window must be gone before the
        // next line replaces, and so destroys, the engine it was created in. The model is kept, so
        // settings carry over from one show() to the next.
        window.reset();
        engine = std::make_unique<QQmlEngine>();
        // The engine takes ownership of the provider, so a new one is made for each engine and
        // never deleted here.
        engine->addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QStringList warnings;
        QObject::connect(engine.get(), &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& list) {
            for (const auto& w : list) warnings << w.toString();
        });
        QQmlComponent c(engine.get());
        c.setData(pageScene, QUrl());
        QObject* created = c.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue<QObject*>(app ? app : model.get())}});
        window.reset(qobject_cast<QQuickWindow*>(created));
        // Null covers a scene that does not compile, one that cannot be created and a root object
        // that is not a window.
        if (!window) return ::testing::AssertionFailure() << c.errorString().toStdString();
        // The theme singleton belongs to this engine, so the pointer is fetched anew on each
        // show() and is of no use once the engine is reset.
        theme = engine->singletonInstance<tarvoapp::Theme*>(qmlTypeId("Kestrix", 1, 0, "Theme"));
        window->resize(size);
        if (!QTest::qWaitForWindowExposed(window.get(), 20000)) return ::testing::AssertionFailure() << "never exposed";
        settle();
        // Looked at after settling, so that warnings from bindings evaluated during the first
        // layout count as well as those from creation.
        if (!warnings.isEmpty()) return ::testing::AssertionFailure() << warnings.join('\n').toStdString();
        return ::testing::AssertionSuccess();
    }
    void settle() { uitest::settleWindow(window.get()); }
    QQuickItem* item(const QString& name) const { return uitest::findItem(window->contentItem(), name); }
    // In scene coordinates, so items with different parents can be compared directly. A missing
    // item gives an empty rectangle, not a failure; check isEmpty() where that would let a
    // comparison pass by accident.
    QRectF rectOf(const QString& name) const
    {
        QQuickItem* it = item(name);
        return it ? it->mapRectToScene(QRectF(0, 0, it->width(), it->height())) : QRectF();
    }
    // A failed ASSERT leaves just this helper, not the test that called it, so the test's later
    // expectations still run and may fail too.
    void click(const QString& name)
    {
        QQuickItem* it = item(name);
        ASSERT_TRUE(it) << name.toStdString();
        click(it);
    }
    void click(QQuickItem* it)
    {
        // Disabled items too: a click on one must change nothing.
        ASSERT_TRUE(uitest::clickWhenSteady(window.get(), it, {}, 60000, false));
    }
    // The first visible button, below `from`, whose text is `name`.
    QQuickItem* named(const QString& name, QQuickItem* from = nullptr) const
    {
        // Breadth first, so the match nearest the starting item wins. A null `from` means the
        // whole window; a caller that passes item(...) therefore searches everywhere when that
        // item is absent.
        std::vector<QQuickItem*> queue {from ? from : window->contentItem()};
        QSet<QQuickItem*> seen;
        while (!queue.empty()) {
            QQuickItem* it = queue.front();
            queue.erase(queue.begin());
            // An invisible item is dropped together with its whole subtree.
            if (!it || seen.contains(it) || !it->isVisible()) continue;
            seen.insert(it);
            // Compared by class name because Qt Quick's button class is not part of its public C++
            // headers. The text must match exactly.
            if (it->inherits("QQuickAbstractButton") && it->property("text").toString() == name) return it;
            for (QQuickItem* c : it->childItems()) queue.push_back(c);
        }
        return nullptr;
    }
    // Decodes what was last written to the storage, not what the model holds in memory, so an
    // expectation on it proves that the change was saved.
    tarvo::ProxySettings stored() const { return tarvo::SettingsStore::decode(storage->stored, luts).proxy; }
    void setProxy(const std::function<void(tarvo::ProxySettings&)>& change)
    {
        // Works on a copy of all settings and puts the whole back, so the parts outside the proxy
        // settings keep their values. Some tests call this before show(), when settle() has no
        // window yet.
        tarvo::AppSettings s = model->settings();
        change(s.proxy);
        model->setSettings(s);
        settle();
    }
    // Emits the picker's activation of the item with this value, as a click in its list does.
    void activate(const QString& picker, const QString& value)
    {
        QQuickItem* combo = item(picker);
        ASSERT_TRUE(combo) << picker.toStdString();
        // Stays -1 when the picker has no item with this value or the call fails; the assertion
        // below then stops before a wrong row is activated.
        int index = -1;
        QMetaObject::invokeMethod(combo, "indexOfValue", Q_RETURN_ARG(int, index), Q_ARG(QVariant, value));
        ASSERT_GE(index, 0) << value.toStdString();
        // Emitting the signal does not move the picker's own current index, so what the picker
        // shows afterwards comes from the page reacting to the setting.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
        settle();
    }
    QQuickItem* headingSwitch() const { return uitest::findItem(item("proxyHeading"), QStringLiteral("headingSwitch")); }
    // The picker must be on the page: there is no null check here, unlike in rectOf.
    QString shown(const QString& picker) const { return item(picker)->property("displayText").toString(); }

    tarvotest::TempDir tmp;
    // Shared with the model's services, so a test can read the stored settings and count the
    // writes from outside.
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    // Answers come from the lists a test fills beforehand (files, folders); titles grows with each
    // panel opened, which is how the tests count them.
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    // Declared before the model, which means destroyed after it: the model's services hold a
    // pointer to this object.
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    // Not owned; it comes from the model and is valid as long as the model is.
    tarvoapp::ProxySettingsModel* form = nullptr;
    // Declared before the window so that, even without TearDown, the window would be destroyed
    // first.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    tarvoapp::Theme* theme = nullptr;
};

// Both families are needed: with a substitute font the text would have other widths and shapes,
// and a pixel comparison would say nothing about the page.
bool fontsInstalled()
{
    for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily})
        if (!QFontDatabase::hasFamily(family)) return false;
    return true;
}

} // namespace

TEST_F(ProxyPage, PreviewStandsBesideTheFormAt1360AndBelowItAt1000)
{
    ASSERT_TRUE(show({1360, 1000}));
    QRectF formRect = rectOf("proxyForm"), aside = rectOf("proxyAside");
    // 1100 − 64 = 1036 wide: side by side, the aside 380 wide at the right.
    EXPECT_EQ(rectOf("settingsProxyPage").width(), 1036);
    EXPECT_EQ(aside.width(), 380);
    // The 32 is the gap between the columns, which leaves the form 1036 − 380 − 32 = 624.
    EXPECT_EQ(aside.left(), formRect.right() + 32);
    EXPECT_EQ(aside.top(), formRect.top());

    // The open window is resized, not loaded again, so the page has to move from two columns to
    // one while it is running.
    window->resize(1000, 1600);
    settle();
    formRect = rectOf("proxyForm");
    aside = rectOf("proxyAside");
    // 780 − 64 = 716 wide: stacked, the aside under the form at the left edge.
    EXPECT_EQ(formRect.width(), 716);
    EXPECT_EQ(aside.left(), formRect.left());
    EXPECT_EQ(aside.top(), formRect.bottom() + 32);
    // Stacked, the aside keeps a width of its own and does not fill the 716 available.
    EXPECT_EQ(aside.width(), 520);
}

TEST_F(ProxyPage, ColumnsSwitchAtExactly860)
{
    ASSERT_TRUE(show({1360, 1000}));
    QQuickItem* page = item("settingsProxyPage");
    ASSERT_TRUE(page);
    struct Case {
        double width;
        bool side;
    };
    // 859 comes again at the end so that the way back from two columns to one is covered, not just
    // the way there.
    for (const Case c : {Case {859, false}, Case {860, true}, Case {861, true}, Case {859, false}}) {
        SCOPED_TRACE(c.width);
        // Set on the page itself, so the sidebar and the margins of the scene play no part and the
        // threshold is tested to the pixel.
        page->setWidth(c.width);
        settle();
        EXPECT_EQ(item("proxyColumns")->property("sideBySide").toBool(), c.side);
        const QRectF formRect = rectOf("proxyForm"), aside = rectOf("proxyAside");
        if (c.side) {
            // 412 is the aside's 380 plus the gap of 32: at 860 the form gets 448 and the aside
            // starts at 480.
            EXPECT_EQ(formRect.width(), c.width - 412);
            EXPECT_EQ(aside.left() - formRect.left(), c.width - 380);
            EXPECT_EQ(aside.top(), formRect.top());
        } else {
            EXPECT_EQ(formRect.width(), c.width);
            EXPECT_EQ(aside.left(), formRect.left());
            EXPECT_EQ(aside.width(), 520);
            EXPECT_EQ(aside.top(), formRect.bottom() + 32);
        }
        // The page is as high as it lays out.
        EXPECT_EQ(page->height(), c.side ? std::max(formRect.height(), aside.height()) : aside.bottom() - formRect.top());
    }
}

TEST_F(ProxyPage, FrameLines239DarkenBandsAboveAndBelowThePreview)
{
    // Proxies must be on: while they are off the aside is drawn at 0.55 opacity, which would mix
    // the colours measured below.
    setProxy([](tarvo::ProxySettings& p) { p.enabled = true; });
    ASSERT_TRUE(show({1360, 1000}));
    const QRectF preview = rectOf("burnInPreview");
    ASSERT_FALSE(preview.isEmpty());
    const QColor bg = theme->p()->property("previewBg").value<QColor>();
    // Points clear of the placeholder, the labels and the border.
    const QPoint top(int(preview.left() + preview.width() * 0.25), int(preview.top() + 12));
    const QPoint bottom(int(preview.left() + preview.width() * 0.75), int(preview.bottom() - 12));
    const QPoint middle(int(preview.left() + preview.width() * 0.25), int(preview.top() + preview.height() * 0.35));
    const QPoint left(int(preview.left() + 12), int(preview.top() + preview.height() * 0.35));
    // Allows 3 of 255 per channel for rounding. Shading takes 35 % off, so a channel of 40 drops
    // to 26 and is told apart easily; if all three channels of the background were below about 9,
    // shaded and unshaded would both pass.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    // The preview's black shade at 0.35 over its background.
    const QColor shaded = QColor::fromRgbF(bg.redF() * 0.65f, bg.greenF() * 0.65f, bg.blueF() * 0.65f);

    // Without frame lines all four points must show the plain background. This proves that they
    // are clear of other drawing before the shaded cases rely on them.
    QImage shot = window->grabWindow();
    for (const QPoint at : {top, bottom, middle, left}) EXPECT_TRUE(near(shot.pixelColor(at), bg)) << at.x() << "," << at.y();

    form->chooseAspect("2.39");
    settle();
    // The image is a copy of one moment, so it has to be grabbed again after each change.
    shot = window->grabWindow();
    EXPECT_TRUE(near(shot.pixelColor(top), shaded)) << shot.pixelColor(top).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(bottom), shaded)) << shot.pixelColor(bottom).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(middle), bg));
    EXPECT_TRUE(near(shot.pixelColor(left), bg));  // as wide as the picture: no bands at the sides

    // Narrower than the picture, so the bands move from top and bottom to the sides.
    form->chooseAspect("1.33");
    settle();
    shot = window->grabWindow();
    EXPECT_TRUE(near(shot.pixelColor(top), bg));
    EXPECT_TRUE(near(shot.pixelColor(left), shaded));
}

TEST_F(ProxyPage, LabelsFollowTheBurnInBoxesAndSitInsideTheCrop)
{
    setProxy([](tarvo::ProxySettings& p) { p.enabled = true; });
    ASSERT_TRUE(show({1360, 1000}));
    const QRectF preview = rectOf("burnInPreview");
    QRectF name = rectOf("previewName"), timecode = rectOf("previewTimecode");
    EXPECT_GE(name.left() - preview.left(), 6);
    EXPECT_GE(preview.bottom() - name.bottom(), 6);
    EXPECT_GE(preview.right() - timecode.right(), 6);
    EXPECT_EQ(name.bottom(), timecode.bottom());

    setProxy([](tarvo::ProxySettings& p) { p.frameAspect = 2.39; });
    // Read after setProxy has settled the layout. The name label moves with the crop, so its
    // rectangle is taken again as well.
    const QRectF crop = item("previewFrameLines")->mapRectToScene(QRectF(0, 0, item("previewFrameLines")->width(), item("previewFrameLines")->height()));
    name = rectOf("previewName");
    EXPECT_TRUE(crop.contains(name));
    // Being inside the crop is not enough, as a label in its middle would be too; it must stay
    // close to the bottom edge.
    EXPECT_LT(crop.bottom() - name.bottom(), 12);

    click("burnName");
    EXPECT_FALSE(stored().burnFilename);
    EXPECT_EQ(item("previewName"), nullptr);
    // Each box removes its own label and leaves the other.
    EXPECT_NE(item("previewTimecode"), nullptr);
    click("burnTimecode");
    EXPECT_FALSE(stored().burnTimecode);
    EXPECT_EQ(item("previewTimecode"), nullptr);
}

TEST_F(ProxyPage, BitrateRowIsGoneForProResAndBackForH265)
{
    ASSERT_TRUE(show({1360, 1000}));
    click("proxyHeading");  // misses the switch: the heading's text does nothing
    EXPECT_FALSE(model->settings().proxy.enabled);
    // Enabled because the output rows take no clicks otherwise. The 12 is set so that the end of
    // the test can recognise it.
    setProxy([](tarvo::ProxySettings& p) { p.enabled = true; p.bitrateMbps = 12; });
    EXPECT_NE(item("bitrateRow"), nullptr);
    for (const QString& label : {QStringLiteral("ProRes Proxy"), QStringLiteral("ProRes LT"), QStringLiteral("ProRes 422"),
                                 QStringLiteral("ProRes HQ")}) {
        SCOPED_TRACE(label.toStdString());
        // Searched inside the codec segments alone, so a button with the same text elsewhere
        // cannot be hit.
        QQuickItem* segment = named(label, item("codecSegments"));
        ASSERT_TRUE(segment);
        click(segment);
        EXPECT_TRUE(stored().codec.isProRes());
        EXPECT_EQ(item("bitrateRow"), nullptr);
    }
    click(named(QStringLiteral("H.265"), item("codecSegments")));
    EXPECT_EQ(stored().codec, tarvo::ProxyCodec::hevc);
    ASSERT_NE(item("bitrateRow"), nullptr);
    // The rate set before the ProRes round is still there: hiding the row does not reset it.
    EXPECT_EQ(item("bitrateValue")->property("text").toString(), "12 Mb/s");
}

TEST_F(ProxyPage, EachControlSavesAtOnce)
{
    ASSERT_TRUE(show({1360, 1000}));
    // Proxies are off: the output rows and the aside take no clicks.
    click(named(QStringLiteral("2160p"), item("heightSegments")));
    EXPECT_EQ(model->settings().proxy.height, 1080);
    click("burnName");
    EXPECT_TRUE(model->settings().proxy.burnFilename);
    EXPECT_EQ(item("proxyAside")->opacity(), 0.55);
    EXPECT_EQ(item("proxyOutputRows")->opacity(), 0.55);
    // The LUT block and "More" still respond.
    click("proxyAudio");
    EXPECT_FALSE(stored().audio);
    // Switched back on, because the audio step further down toggles it and expects to end at off.
    click("proxyAudio");
    EXPECT_TRUE(stored().audio);
    click("lutRow_arri-logc3");
    EXPECT_EQ(stored().lutBuiltin, QString("arri-logc3"));

    // One user action and the condition that the stored settings must meet after it.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool(const tarvo::ProxySettings&)> saved;
    };
    // The order matters, as each step starts from what the last one left. The switch comes first
    // because the output rows ignore clicks while proxies are off; the bitrate goes up to 11, then
    // two clicks down give 9; the automatic LUT choice comes before the fallback, whose picker
    // exists just in that mode; the folder is chosen before it is cleared. Frame scales are
    // compared exactly, so the saved value must equal the literal 0.97 or 0.98 with no rounding
    // left over.
    const std::vector<Step> steps {
        {"switch on", [&] { click(headingSwitch()); }, [](const auto& p) { return p.enabled; }},
        {"height", [&] { click(named(QStringLiteral("2160p"), item("heightSegments"))); }, [](const auto& p) { return p.height == 2160; }},
        {"bitrate up", [&] { click("bitrateUp"); }, [](const auto& p) { return p.bitrateMbps == 11; }},
        {"bitrate down", [&] { click("bitrateDown"); click("bitrateDown"); }, [](const auto& p) { return p.bitrateMbps == 9; }},
        {"audio", [&] { click("proxyAudio"); }, [](const auto& p) { return !p.audio; }},
        {"camera proxies", [&] { click("proxySkipCamera"); }, [](const auto& p) { return !p.skipCameraProxies; }},
        {"lighter", [&] { click("proxySkipLighter"); }, [](const auto& p) { return !p.skipLighterSources; }},
        {"every destination", [&] { click("proxyCopyAll"); }, [](const auto& p) { return !p.copyToAllDestinations; }},
        {"clip name", [&] { click("burnName"); }, [](const auto& p) { return !p.burnFilename; }},
        {"aspect", [&] { activate("aspectPicker", "2.00"); }, [](const auto& p) { return p.frameAspect == 2.0; }},
        {"smaller frame", [&] { for (int i = 0; i < 3; ++i) click("stepDown"); }, [](const auto& p) { return p.frameScale == 0.97; }},
        {"larger frame", [&] { click("stepUp"); }, [](const auto& p) { return p.frameScale == 0.98; }},
        {"LUT row", [&] { click("lutRow_canon-clog3"); },
         [](const auto& p) { return p.lutMode == tarvo::LutMode::builtin && p.lutBuiltin == QString("canon-clog3"); }},
        {"picker: by camera", [&] { activate("lutPicker", "auto"); }, [](const auto& p) { return p.lutMode == tarvo::LutMode::auto_; }},
        {"fallback", [&] { activate("lutFallbackPicker", "sony-slog3"); }, [](const auto& p) { return p.lutFallback == QString("sony-slog3"); }},
        {"extra folder", [&] { pickers->folders.push_back(QStringLiteral("/mnt/edit")); click("proxyChooseFolder"); },
         [](const auto& p) { return p.extraFolder == QString("/mnt/edit"); }},
        {"clear folder", [&] { click("proxyClearFolder"); }, [](const auto& p) { return !p.extraFolder; }},
        {"switch off", [&] { click(headingSwitch()); }, [](const auto& p) { return !p.enabled; }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = storage->writes;
        s.act();
        // Greater, not one more, because some steps click several times.
        EXPECT_GT(storage->writes, before);
        ASSERT_TRUE(storage->stored);
        EXPECT_TRUE(s.saved(stored()));
    }
    EXPECT_EQ(item("proxyAside")->opacity(), 0.55);
}

TEST_F(ProxyPage, TheHeadingSwitchSaysOffWhileProxiesAreOff)
{
    ASSERT_TRUE(show({1360, 1000}));
    // The same item is used to the end of the test, so the label has to change in place.
    QQuickItem* sw = headingSwitch();
    ASSERT_TRUE(sw);
    EXPECT_FALSE(sw->property("checked").toBool());
    EXPECT_EQ(sw->property("text").toString(), QStringLiteral("Off"));
    click(sw);
    EXPECT_TRUE(stored().enabled);
    EXPECT_EQ(sw->property("text").toString(), QStringLiteral("On"));
    // Switched off elsewhere (the setup column's after-copy row): the label follows the setting.
    setProxy([](tarvo::ProxySettings& p) { p.enabled = false; });
    EXPECT_FALSE(sw->property("checked").toBool());
    EXPECT_EQ(sw->property("text").toString(), QStringLiteral("Off"));
    // A screen reader names the switch by what it turns on, whatever its state.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sw);
    ASSERT_TRUE(a);
    // The name stays the same while the visible text changes between On and Off; the state is
    // reported by the checked flag instead.
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Proxy"));
    EXPECT_FALSE(a->state().checked);
}

TEST_F(ProxyPage, CustomFileRowOpensThePickerAndACancelRestoresTheEarlierChoice)
{
    ASSERT_TRUE(show({1360, 1000}));
    EXPECT_EQ(shown("lutPicker"), "By camera (automatic)");
    EXPECT_EQ(shown("lutFallbackPicker"), "No LUT (log)");
    click("lutRow_sony-slog3");
    EXPECT_EQ(shown("lutPicker"), "Sony S-Log3 to Rec.709");
    // The fallback applies to the automatic choice, so its picker goes away as soon as a certain
    // LUT is chosen.
    EXPECT_EQ(item("lutFallbackPicker"), nullptr);
    EXPECT_TRUE(item("lutRow_sony-slog3")->property("inUse").toBool());

    // "Custom .cube…" without a file opens the panel; cancelled, the picker is back on Sony.
    activate("lutPicker", "custom");
    // No file has been queued, so the picker's answer is a cancel. The count of titles shows that
    // the panel was really opened.
    ASSERT_TRUE(waitFor([&] { return pickers->titles.size() == 1; }));
    settle();
    EXPECT_EQ(pickers->titles.value(0), "Choose a LUT (.cube)");
    EXPECT_EQ(shown("lutPicker"), "Sony S-Log3 to Rec.709");
    EXPECT_EQ(stored().lutBuiltin, QString("sony-slog3"));
    EXPECT_EQ(item("lutCustomRow"), nullptr);

    // Chosen this time: the custom file row shows its name, the whole path as tool tip.
    pickers->files.push_back(tmp.file("grade.cube"));
    activate("lutPicker", "custom");
    ASSERT_TRUE(waitFor([&] { return pickers->titles.size() == 2; }));
    settle();
    EXPECT_EQ(shown("lutPicker"), "Custom .cube\u2026");
    ASSERT_NE(item("lutCustomRow"), nullptr);
    EXPECT_EQ(item("lutCustomFile")->property("text").toString(), "grade.cube");
    EXPECT_FALSE(item("lutRow_sony-slog3")->property("inUse").toBool());

    // The row's "Choose…" opens the same panel; a cancel changes nothing.
    const int before = storage->writes;
    click("lutChooseFile");
    EXPECT_EQ(pickers->titles.size(), 3);
    EXPECT_EQ(storage->writes, before);
    // The setting holds the whole path, although the row shows just the file name.
    EXPECT_EQ(stored().lutPath, tmp.file("grade.cube"));
    EXPECT_EQ(shown("lutPicker"), "Custom .cube\u2026");
    // The missing file is the form's notice.
    ASSERT_TRUE(waitFor([&] { settle(); return item("proxyLutProblem") != nullptr; }));
}

// A built-in LUT chosen earlier and gone from the catalogue since: the proxies get no LUT, and the
// page says so where the choice is shown instead of claiming the automatic choice.
TEST_F(ProxyPage, AChosenLutThatIsGoneIsNamedWithWhatItMeans)
{
    ASSERT_TRUE(show({1360, 1000}));
    EXPECT_EQ(item("lutMissing"), nullptr);
    // Set through the model because the page offers no row for an id that the catalogue does not
    // have.
    setProxy([](tarvo::ProxySettings& p) {
        p.lutMode = tarvo::LutMode::builtin;
        p.lutBuiltin = QStringLiteral("panasonic-vlog");
    });
    // The catalogue has no title for it, so the bare id is shown.
    EXPECT_EQ(shown("lutPicker"), "panasonic-vlog (not installed)");
    QQuickItem* line = item("lutMissing");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("text").toString(), "panasonic-vlog is no longer installed \u2014 proxies get no LUT");
    EXPECT_EQ(item("lutFallbackPicker"), nullptr) << "not the automatic choice";
    for (const char* id : {"arri-logc3", "canon-clog3", "sony-slog3"})
        EXPECT_FALSE(item(QStringLiteral("lutRow_") + id)->property("inUse").toBool()) << id;
    // Choosing an installed LUT puts it right.
    click("lutRow_sony-slog3");
    EXPECT_EQ(shown("lutPicker"), "Sony S-Log3 to Rec.709");
    EXPECT_EQ(item("lutMissing"), nullptr);
}

TEST_F(ProxyPage, ScreenshotsMatchTheReferencesInDarkAndLight)
{
    if (!fontsInstalled()) GTEST_SKIP() << "Inter or JetBrains Mono is not installed (fonts-inter, fonts-jetbrains-mono)";
    // Set before the first show() and kept by the model for both window sizes.
    setProxy([](tarvo::ProxySettings& p) {
        p.enabled = true;
        p.frameAspect = 2.39;
        p.frameScale = 0.9;
        p.lutMode = tarvo::LutMode::builtin;
        p.lutBuiltin = QStringLiteral("canon-clog3");
        p.extraFolder = QStringLiteral("/mnt/edit/proxies/day 3");
    });
    struct Shot {
        QSize size;
        const char* name;
    };
    for (const Shot shot : {Shot {{1360, 1000}, "proxy-page-1360"}, Shot {{1000, 1300}, "proxy-page-1000"}}) {
        ASSERT_TRUE(show(shot.size));
        for (const bool dark : {true, false}) {
            const QString name = QString::fromLatin1(shot.name) + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name.toStdString());
            // Has to follow show(), which brings a new theme object. The scheme changes in the
            // open window, so the light picture also covers recolouring a page that was drawn
            // dark.
            theme->setColorScheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            settle();
            // An empty string means a match; otherwise it says what differs. The four names run
            // from proxy-page-1360-dark to proxy-page-1000-light.
            const QString problem = uitest::checkAgainstReference(window->grabWindow(), name);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        }
    }
}

TEST_F(ProxyPage, AModelWithoutTheProxyFormShowsAnEmptyPageWithoutWarnings)
{
    // Local to the test body and so destroyed before TearDown runs, which is why the test takes
    // down the window and engine itself at the end.
    uitest::FakeAppModel fake;
    ASSERT_TRUE(show({1360, 1000}, &fake));
    ASSERT_NE(item("settingsProxyPage"), nullptr);
    // The page itself exists, but its columns are not there and it takes up no height.
    EXPECT_EQ(item("proxyColumns"), nullptr);
    EXPECT_EQ(item("settingsProxyPage")->height(), 0);
    window.reset();  // before the model it binds to
    engine.reset();
}
