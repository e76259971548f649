/*
 * Keeps the one table of shared objects and readies an engine to load the views; the table must be
 * filled first, since prepareEngine looks up the flag cache once and leaves its provider out when
 * there is none.
 */
#include "view/ui_services.h"

#include <QQmlEngine>
#include <QUrl>

#include "view/flag_image_provider.h"
#include "view/pages/backend_network_factory.h"
#include "view/qr_image_provider.h"

namespace tirn::ui {

Services& services() {
    static Services instance;
    return instance;
}

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Pictures the views load themselves trust what backend requests trust.
    if (!engine.networkAccessManagerFactory())
        engine.setNetworkAccessManagerFactory(BackendNetworkFactory::instance());
    // The engine deletes the image providers it is given, so each call makes new ones.
    if (services().flags)
        engine.addImageProvider(QString::fromLatin1(FlagImageProvider::kId),
                                new FlagImageProvider(*services().flags));
    engine.addImageProvider(QString::fromLatin1(QrImageProvider::kId), new QrImageProvider);
}

QUrl moduleFile(const QString& path) {
    return QUrl(QStringLiteral("qrc:/qt/qml/%1/%2").arg(QLatin1String(kModuleUri), path));
}

QUrl rootView() {
    return moduleFile(QStringLiteral("screens/AppRoot.qml"));
}

}  // namespace tirn::ui
