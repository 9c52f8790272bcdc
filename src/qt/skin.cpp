#include "qt/skin.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QStyleFactory>

static void initUiResources()
{
    // The resources live in a static library: pull them in by name.
    Q_INIT_RESOURCE(ui_resources);
}

namespace vorlentix::qt {

void applySkin(QApplication& app)
{
    initUiResources();
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(style);
    QFile sheet(QStringLiteral(":/skin/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));

    // Tahoma 8 pt at 96 dpi where it exists. Elsewhere a condensed sans font, as the
    // common wide ones do not fit the 82-pixel tool buttons, else the system's sans font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QStringList families = QFontDatabase::families();
    for (const QString& family : {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")}) {
        if (families.contains(family)) {
            font = QFont(family);
            break;
        }
    }
    font.setPixelSize(11);
    app.setFont(font);
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
}

} // namespace vorlentix::qt
