// The program entry: refuses to run without administrator rights, otherwise creates the
// main window and the site editor and runs the event loop.
#include "app/vars.h"
#include "blocklist/block_session.h"
#include "online/ads_strip.h"
#include "platform/platform.h"
#include "ui/edit_form.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/skin.h"

#include <QApplication>
#include <QDesktopServices>

namespace {

const QString kNoAdminWarning = QStringLiteral(
    "ВНИМАНИЕ!\r\n"
    "Для правильной работы программы необходимо запустить Vorlentix с правами администратора!\r\n"
    "\r\n"
    "Для этого кликните правой кнопкой мыши по ярлыку программы, и выберите \"Запустить от имени администратора\".\r\n"
    "\r\n"
    "Дальнейшая работа невозможна, программа будет закрыта.");

} // namespace

int main(int argc, char* argv[])
{
    using namespace vorlentix;

    online::prepareBrowser();
    QApplication app(argc, argv);
    QApplication::setApplicationName(kAppTitle);
    // Closing the window only hides it to the tray; the program ends on "Выход" alone.
    QApplication::setQuitOnLastWindowClosed(false);
    applySkin(app);

    QtMessageBoxes boxes;
    if (!platform::isAdmin()) {
        boxes.show(nullptr, kAppTitle, kNoAdminWarning, MessageIcon::None);
        return 0;
    }

    WindowEnvironment environment{
        .isAdmin = [] { return platform::isAdmin(); },
        .clock = [] { return platform::currentLocalTime(); },
        .dateFormat = platform::userDateFormat(),
        .paths = systemBlockPaths(),
        .boxes = boxes,
        .arguments = QCoreApplication::arguments(),
        .openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); },
        .online = true,
    };
    TForm1 form(std::move(environment));
    Form1 = &form;
    TEditF editor(form);
    EditF = &editor;
    form.setEditor(&editor);

    form.show();
    const int code = QApplication::exec();
    EditF = nullptr;
    Form1 = nullptr;
    return code;
}
