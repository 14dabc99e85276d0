#include "Look.h"
#include "Menu.h"
#include "Panel.h"
#include "SettingsForm.h"
#include "Views.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

#include <cmath>

namespace corvane {

namespace {

class QuickViews final : public Views {
public:
    QuickViews()
    {
        // The views are a few flat rectangles and lines of text. The GPU stack (a driver, or
        // Mesa's LLVM rasteriser) would more than double the idle memory for them, and a window's
        // first frame would wait for a context; the software renderer needs neither.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qRegisterMetaType<Tone>();
        // Kept by us and shared by every engine (each window may have its own); an engine that
        // goes away must not take the look with it.
        QQmlEngine::setObjectOwnership(&Look::shared(), QQmlEngine::CppOwnership);
        qmlRegisterSingletonType<Look>("Corvane", 1, 0, "Look", [](QQmlEngine*, QJSEngine*) -> QObject* {
            return &Look::shared();
        });
        qmlRegisterType<TargetPicker>("Corvane", 1, 0, "TargetPickerModel");
        qmlRegisterType<ShortcutRecorderModel>("Corvane", 1, 0, "ShortcutRecorderModel");
        qmlRegisterType<PermissionModel>("Corvane", 1, 0, "PermissionModel");
        qmlRegisterUncreatableType<SettingsForm>("Corvane", 1, 0, "SettingsForm", QStringLiteral("made by the window"));
    }

    std::unique_ptr<Panel> panel(int width, const QUrl& source, const QVariantMap& properties) override
    {
        return std::make_unique<Panel>(width, source, properties);
    }

    std::unique_ptr<QWindow> sized(const QUrl& source) override
    {
        auto view = std::make_unique<QQuickView>();
        view->setColor(Qt::transparent);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(source);
        return view;
    }

    std::optional<QSize> fill(QWindow& window, const QVariantMap& properties) override
    {
        QQuickItem* root = static_cast<QQuickView&>(window).rootObject();
        if (!root)
            return std::nullopt;
        for (auto it = properties.begin(); it != properties.end(); ++it)
            root->setProperty(it.key().toUtf8().constData(), it.value());
        return QSize(int(std::ceil(root->implicitWidth())), int(std::ceil(root->implicitHeight())));
    }

    QQuickWindow* load(std::unique_ptr<QObject>& owner, const QUrl& source, const Context& context) override
    {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        for (const auto& [name, value] : context)
            put(*engine, name, value);
        engine->load(source);
        const auto roots = engine->rootObjects();
        owner = std::move(engine);
        return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }

    void setContext(QObject& owner, const QString& name, const QVariant& value) override
    {
        put(static_cast<QQmlApplicationEngine&>(owner), name, value);
    }

private:
    static void put(QQmlEngine& engine, const QString& name, const QVariant& value)
    {
        // Objects by their own overload, so that QML sees their properties and signals.
        if (value.metaType().flags() & QMetaType::PointerToQObject)
            engine.rootContext()->setContextProperty(name, value.value<QObject*>());
        else
            engine.rootContext()->setContextProperty(name, value);
    }
};

} // namespace

} // namespace corvane

extern "C" __attribute__((visibility("default"))) corvane::Views* corvane_views()
{
    static corvane::QuickViews views;
    return &views;
}
