#pragma once
// What the problem card and verify card tests share: the real application model over folder
// cards and destination disks of their own (tmpfs mounts), with recording desktop services, and
// one QML snippet shown in a window of its own.

#include "ModelFixtures.h"
#include "UiHarness.h"

#include "model/AppModel.h"
#include "model/IconProvider.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace cardtest {

class RecordingFiles : public tarvoapp::FileManager {
public:
    QStringList shown;
    QStringList opened;
    void showItems(const QStringList& paths) override { shown << paths; }
    void openFile(const QString& path) override { opened << path; }
};

// Check-box pickers: the folder and the box's answer the test queued.
class CheckPickers : public modeltest::ScriptedPickers {
public:
    bool report = true;
    std::optional<std::pair<QString, bool>> pickFolderWithCheck(const QString& title, const QString&, bool) override
    {
        const std::optional<QString> f = pickFolder(title);
        if (!f) return std::nullopt;
        return std::make_pair(*f, report);
    }
};

struct ModelHarness {
    tarvotest::TempDir tmp;
    std::shared_ptr<modeltest::MemoryStorage> storage = std::make_shared<modeltest::MemoryStorage>();
    std::shared_ptr<CheckPickers> pickers = std::make_shared<CheckPickers>();
    std::shared_ptr<modeltest::FakeVolumes> volumes = std::make_shared<modeltest::FakeVolumes>();
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    tarvo::LutCatalog luts;
    std::unique_ptr<tarvoapp::AppModel> model;
    QStringList mounts;

    ~ModelHarness()
    {
        if (model)
            for (const auto& j : model->jobItems())
                if (!j->isFinished()) j->job->cancel();
        if (model) modeltest::waitFor([&] { return !model->anyBusy() || (model->tick(), false); }, 60000);
        model.reset();
        for (const QString& m : mounts) QProcess::execute("umount", {"-l", m});
    }

    tarvoapp::AppModel& make()
    {
        QDir().mkpath(tmp.file("media"));
        tarvoapp::AppModel::Services s;
        s.roots.mountBases = {tmp.file("media") + "/"};
        s.supportFolder = tmp.file("support");
        s.summaryRoot = tmp.file("summaries");
        s.settingsStorage = storage;
        s.pickers = pickers;
        s.fileManager = files;
        auto v = volumes;
        s.listVolumes = [v](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(); };
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.luts = &luts;
        s.watchMounts = false;
        s.timers = false;
        tarvoapp::JobItem::ChainSource chain;
        chain.resolve = [](const QString&) { return tarvo::DriveLink {}; };
        chain.connectors = [] { return std::vector<tarvo::UsbConnector> {}; };
        s.chainSource = chain;
        model = std::make_unique<tarvoapp::AppModel>(s);
        EXPECT_TRUE(modeltest::waitFor([&] { return model->historyLoaded(); }));
        tarvo::AppSettings st = model->settings();
        st.analyzeClips = false;
        st.proxy.enabled = false;
        st.autoDestinations = false;
        st.outputs.dayReport = false;
        model->setSettings(st);
        return *model;
    }

    // A file system of its own at tmp/<name>; empty when mounting is refused here.
    QString mount(const QString& name, const QString& size)
    {
        const QString dir = tmp.file(name);
        QDir().mkpath(dir);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir}) != 0) return QString();
        mounts << dir;
        return dir;
    }

    // A card folder with `files` clips of `size` bytes on a file system of its own (a backup
    // refuses a destination on the card's drive); empty when mounting is refused.
    QString card(const QString& name, int files, int64_t size, const QString& fsSize = "64m")
    {
        const QString fs = mount("cards-" + name, fsSize);
        if (fs.isEmpty()) return QString();
        const QString dir = fs + "/" + name;
        QDir().mkpath(dir + "/DCIM");
        for (int i = 0; i < files; ++i) {
            QFile f(dir + "/DCIM/C" + QString::number(i + 1).rightJustified(4, '0') + ".MP4");
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray data(size, '\0');
            QRandomGenerator gen(quint32(i + 11));
            for (int64_t k = 0; k + 4 <= size; k += 4) {
                const quint32 r = gen.generate();
                memcpy(data.data() + k, &r, 4);
            }
            f.write(data);
        }
        return dir;
    }

    // Adds the folder as a source and the destinations, and waits until Start is possible.
    void ready(const QString& cardPath, const QStringList& roots)
    {
        if (cardPath.isEmpty() || roots.contains(QString())) GTEST_SKIP() << "mounting a tmpfs is refused here";
        pickers->folders.push_back(cardPath);
        model->addManualSource();
        tarvo::AppSettings st = model->settings();
        st.destRoots = roots;
        model->setSettings(st);
        model->refreshDestinations();
        ASSERT_TRUE(modeltest::waitFor([&] { return !model->probing() && model->insights().contains(cardPath); }));
        ASSERT_TRUE(model->canStart()) << model->startProblemText().toStdString();
    }

    // Runs the status tick until the condition holds (the timer is off in tests).
    bool until(const std::function<bool()>& done, int ms = 120000)
    {
        return modeltest::waitFor(
            [&] {
                model->tick();
                return done();
            },
            ms);
    }
};

// One QML snippet in a window of its own; `objects` are handed to it as context properties.
class Scene {
public:
    Scene(const QByteArray& qml, const QVariantMap& objects, QSize size = {640, 420}, bool dark = true)
    {
        engine.addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        for (auto it = objects.begin(); it != objects.end(); ++it) engine.rootContext()->setContextProperty(it.key(), it.value());
        QQmlComponent c(&engine);
        c.setData("import QtQuick\nimport QtQuick.Window\nimport Kestrix\nWindow { id: win; visible: true; width: " +
                      QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height()) +
                      "\n Component.onCompleted: Theme.colorScheme = \"" + (dark ? "dark" : "light") + "\"\n color: Theme.p.bg\n" +
                      qml + "\n}",
                  QUrl());
        window.reset(qobject_cast<QQuickWindow*>(c.create()));
        error = c.errorString();
        if (window && !QTest::qWaitForWindowExposed(window.get(), 20000)) error = QStringLiteral("never exposed");
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            if (window) window->requestUpdate();
            QTest::qWait(20);
        }
    }
    QQuickItem* item(const QString& name) { return uitest::findItem(window->contentItem(), name); }
    // Every visible item with that objectName, in tree order.
    QList<QQuickItem*> items(const QString& name)
    {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (!it->isVisible()) return;
            if (it->objectName() == name) out << it;
            for (QQuickItem* c : it->childItems()) walk(c);
        };
        walk(window->contentItem());
        return out;
    }
    // The names a screen reader reads, in tree order (visible items only).
    QStringList accessibleNames()
    {
        QStringList out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (!it->isVisible()) return;
            if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(it)) {
                const QString name = a->text(QAccessible::Name);
                if (!name.isEmpty()) out << name;
            }
            for (QQuickItem* c : it->childItems()) walk(c);
        };
        walk(window->contentItem());
        return out;
    }
    void click(QQuickItem* it)
    {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
        settle();
    }
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QString error;
};

} // namespace cardtest
