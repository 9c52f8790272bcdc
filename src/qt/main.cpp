// The Linux program's entry: refuses to run without the rights to change the hosts file,
// lets one copy run, and builds the main window over the platform and Qt Network.
#include "app/app_texts.h"
#include "app/window_controller.h"
#include "online/platform_launcher.h"
#include "platform/platform.h"
#include "qt/ads_strip.h"
#include "qt/main_window.h"
#include "qt/qt_dispatcher.h"
#include "qt/qt_fetcher.h"
#include "qt/qt_text.h"
#include "qt/single_instance.h"
#include "qt/skin.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    using namespace vorlentix;

    qt::prepareBrowser();
    QApplication application(argc, argv);
    QApplication::setApplicationName(qt::fromUtf8(app::text::kAppTitle));
    // Closing the window only hides it to the tray; the program ends on "Выход" alone.
    QApplication::setQuitOnLastWindowClosed(false);
    qt::applySkin(application);
    const qt::Dialogs dialogs = qt::realDialogs();

    if (!platform::isAdmin()) {
        dialogs.message(nullptr, {std::string(app::text::kAppTitle), std::string(app::text::kNoAdminWarning),
                                  app::MessageIcon::None, false});
        return 0;
    }

    qt::SingleInstance instance;
    if (!instance.claim())
        return 0;

    auto fetcher = std::make_shared<qt::QtFetcher>();
    auto dispatcher = std::make_shared<qt::QtDispatcher>();
    int code = 0;
    {
        app::WindowEnvironment environment {
            .isAdmin = [] { return platform::isAdmin(); },
            .clock = [] { return platform::currentLocalTime(); },
            .dateFormat = platform::userDateFormat(),
            .paths = systemBlockPaths(),
            .arguments = platform::commandLineArguments(argc, argv),
            .programDir = platform::programDirectory(),
            .fetcher = fetcher,
            .launcher = std::make_shared<online::PlatformLauncher>(),
            .dispatcher = dispatcher,
        };
        qt::MainWindow window(std::move(environment), true, dialogs);
        instance.onShowRequested([&window] { window.controller().showWindowClicked(); });
        window.show();
        code = QApplication::exec();
        // No transfer outlives the window it reports to.
        fetcher->cancel();
        dispatcher->waitForAll();
    }
    return code;
}
