// The main window as its logic sees it: something that shows and asks. The Qt window and
// the Windows window implement it; the tests record what is shown and script the answers.
// Every call comes on the window's thread.
#pragma once

#include <cstdint>
#include <string>

namespace vorlentix::app {

class SiteEditor;

// How a message box or a tray balloon presents itself, in the order both toolkits and the
// tray know their icons.
enum class Severity { None, Error, Information, Warning };

struct Balloon {
    std::string title; // at most 63 characters reach the tray
    std::string text;  // at most 255
    Severity type = Severity::None;
    int ms = 0;        // how long it stays
    bool cancelPrevious = false;
};

struct Message {
    std::string caption;
    std::string text;
    Severity icon = Severity::None;
    // Owned by the main window; otherwise a plain box centred on the screen.
    bool owned = true;
    friend bool operator==(const Message&, const Message&) = default;
};

// The counts, a note on the list (edits not applied, a repair), and what the resolvers do
// with a hosts file this large (blocklist/hosts_size.h).
enum class StatusPanel { Counts, Note, HostsSize };

// The answer to a question with "Да", "Нет" and "Отмена"; closing the box is Cancel.
enum class Answer { Yes, No, Cancel };

// The strip's place: hidden, or `width` x `height` inside a window of the given outer size.
struct AdsLayout {
    bool visible = true;
    int width = 0;
    int height = 0;
    int windowWidth = 0;  // outer, frame included; 0 keeps the window's size
    int windowHeight = 0;
    friend bool operator==(const AdsLayout&, const AdsLayout&) = default;
};

class MainView {
public:
    virtual ~MainView() = default;

    // The rows are read back from the controller by index (rowCount, row).
    virtual void rowsReset() = 0;
    virtual void rowsInserted(int first, int count) = 0;
    virtual void rowsRemoved(int first, int count) = 0;
    virtual void rowsChanged(int first, int count) = 0;
    // The selected row, or -1.
    virtual int selectedRow() const = 0;
    // Selects the row and scrolls it into view; -1 clears the selection.
    virtual void selectRow(int row) = 0;

    virtual void setCaption(const std::string& caption) = 0;
    virtual void setStatusText(StatusPanel panel, const std::string& text) = 0;
    // The panel's longer explanation, shown as its tool tip; empty: the status bar's own hint.
    virtual void setStatusHint(StatusPanel panel, const std::string& hint) = 0;
    // "Удалить", "Изменить" and "Очистить".
    virtual void setRowCommandsEnabled(bool enabled) = 0;
    // The download's bar on the status bar; a maximum of 0 shows it busy.
    virtual void setProgress(bool visible, std::int64_t position, std::int64_t maximum) = 0;

    virtual void setTrayHint(const std::string& hint) = 0;
    virtual void showBalloon(const Balloon& balloon) = 0;
    // The window and its task-bar button go; only the tray icon stays.
    virtual void hideToTray() = 0;
    // The window comes back, restored and in front.
    virtual void showFromTray() = 0;

    // Modal: returns once the box is closed.
    virtual void showMessage(const Message& message) = 0;
    // Modal: asks with "Да", "Нет" and "Отмена".
    virtual Answer askYesNoCancel(const Message& message) { (void)message; return Answer::Cancel; }
    // Whether the desktop shows tray icons: without one, closing the window ends the program.
    virtual bool trayAvailable() const { return true; }
    // Shows the site editor modally over `editor`'s state until it closes; true when it
    // closed through an accepted OK (editor.pressOk() returned true).
    virtual bool runEditor(SiteEditor& editor) = 0;

    // The ad strip: a new navigation, a reload of the page shown now, its place.
    virtual void adsNavigate(const std::string& url) = 0;
    virtual void adsRefresh() = 0;
    virtual void adsLayout(const AdsLayout& layout) = 0;
    // The minute timer that reloads the strip.
    virtual void setAdsTimer(bool running) = 0;

    // Hands a web address to the user's browser.
    virtual void openUrl(const std::string& url) = 0;
    // Ends the program once control is back in the event loop.
    virtual void quit() = 0;
};

} // namespace vorlentix::app
