// The Linux program's entry: runs as the user who starts it, with the keeper writing the two
// files for it (as root, without a keeper, it writes them itself); says how to start the
// keeper when neither works; lets one copy run; builds the main window over the platform
// and Qt Network.
#include "app/app_texts.h"
#include "app/system_environment.h"
#include "app/window_controller.h"
#include "platform/platform.h"
#include "qt/ads_strip.h"
#include "qt/keeper_connection.h"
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
    QApplication::setApplicationName(qt::fromUtf8(app::windowText::kAppTitle));
    // Closing the window hides it to the tray, or ends the program where the desktop has no
    // tray: the window's logic decides, never Qt on the last window's close.
    QApplication::setQuitOnLastWindowClosed(false);
    qt::applySkin(application);
    const qt::Dialogs dialogs = qt::realDialogs();

    auto fetcher = std::make_shared<qt::QtFetcher>();
    auto dispatcher = std::make_shared<qt::QtDispatcher>();
    app::WindowEnvironment environment = app::systemEnvironment(platform::commandLineArguments(argc, argv));
    environment.fetcher = fetcher;
    environment.dispatcher = dispatcher;
    // Root writes the files itself, as the root command-line tool does; the keeper sees
    // those writes too. An installed keeper keeps the blocks' time for every window, root's
    // included: no window writes on a timer beside it.
    if (!platform::isAdmin())
        environment.keeper = qt::connectKeeper();
    environment.keeperKeepsTime = environment.keeper != nullptr || qt::keeperInstalled();
    if (const auto refusal = app::startRefusal(environment)) {
        dialogs.message(nullptr, *refusal);
        return 0;
    }

    qt::SingleInstance instance;
    if (!instance.claim())
        return 0;

    int code = 0;
    {
        qt::MainWindow window(std::move(environment), qt::browserMayRun(), dialogs);
        instance.onShowRequested([&window] { window.controller().showWindowClicked(); });
        window.show();
        code = QApplication::exec();
        // No transfer outlives the window it reports to.
        fetcher->cancel();
        dispatcher->waitForAll();
    }
    return code;
}
