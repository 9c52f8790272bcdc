#include "qt/main_window.h"

#include "app/app_texts.h"
#include "app/commands.h"
#include "app/window_layout.h"
#include "blocklist/block_status.h"
#include "qt/ads_strip.h"
#include "qt/link_label.h"
#include "qt/qt_text.h"
#include "qt/site_editor_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace vorlentix::qt {
namespace {

using namespace app::layout;

const QString kPlaceKey = QStringLiteral("window/geometry");

// The user's own settings file (~/.config/vorlentix/vorlentix.conf): where the window was.
QSettings placeSettings()
{
    return QSettings(QStringLiteral("vorlentix"), QStringLiteral("vorlentix"));
}

// A write is a temporary file, a rename and a folder flush: one look once they are done.
constexpr int kFilesSettleMs = 200;

QString text(std::string_view utf8)
{
    return fromUtf8(utf8);
}

QIcon picture(app::Command command)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(text(app::info(command).picture)));
}

QToolButton* iconButton(QWidget* parent, app::Command command)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(text(app::info(command).name) + QStringLiteral("Button"));
    button->setIcon(picture(command));
    button->setIconSize({16, 16});
    button->setToolTip(fromUtf8(app::hintOf(command)));
    button->setAutoRaise(true);
    // Reached with Tab; Enter and Space press it (see eventFilter).
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

void addSeparator(QFrame* bar)
{
    auto* separator = new QFrame(bar);
    separator->setObjectName(QStringLiteral("toolSeparator"));
    separator->setFixedSize(kToolSeparatorWidth, kToolButtonHeight);
    bar->layout()->addWidget(separator);
}

bool isActivationKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QMessageBox::Icon boxIcon(app::Severity severity)
{
    static constexpr QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical,
                                                  QMessageBox::Information, QMessageBox::Warning};
    return icons[static_cast<int>(severity)];
}

app::Answer askYesNoCancelBox(QWidget* owner, const app::Message& message)
{
    QMessageBox box(message.icon == app::Severity::None ? QMessageBox::Question : boxIcon(message.icon),
                    fromUtf8(message.caption), fromUtf8(message.text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and the frame's close button answer as "Отмена" does.
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        return app::Answer::Yes;
    if (box.clickedButton() == box.button(QMessageBox::No))
        return app::Answer::No;
    return app::Answer::Cancel;
}

} // namespace

Dialogs realDialogs()
{
    return {
        [](QWidget* owner, const app::Message& message) {
            QMessageBox box(boxIcon(message.icon), fromUtf8(message.caption), fromUtf8(message.text), QMessageBox::Ok,
                            owner);
            // Texts can carry what a file held (an error report quotes it): never markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        },
        [](SiteEditorDialog& dialog, app::SiteEditor& editor) { return dialog.run(editor); },
        askYesNoCancelBox,
    };
}

MainWindow::MainWindow(app::WindowEnvironment environment, bool withAdsStrip, Dialogs dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(std::move(dialogs))
{
    setWindowTitle(text(app::windowText::kStartCaption));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    buildTitlePanel();
    column->addWidget(titlePanel_);

    buildToolBar();
    auto* toolRow = new QVBoxLayout;
    toolRow->setContentsMargins(3, 3, 3, 3);
    toolRow->addWidget(toolBar_);
    column->addLayout(toolRow);

    buildList();
    auto* listRow = new QVBoxLayout;
    listRow->setContentsMargins(4, 4, 4, 1);
    listRow->addWidget(list_);
    column->addLayout(listRow, 1);

    adsPanel_ = new QFrame(central);
    adsPanel_->setObjectName(QStringLiteral("adsPanel"));
    adsPanel_->setFixedSize(kAdsWidth, kAdsHeight);
    auto* adsRow = new QHBoxLayout;
    adsRow->setContentsMargins(4, 1, 4, 1);
    adsRow->addWidget(adsPanel_);
    column->addLayout(adsRow);
    if (withAdsStrip)
        adsStrip_ = std::make_unique<AdsStrip>(adsPanel_);

    buildStatusBar();
    buildTray();

    adsTimer_ = new QTimer(this);
    adsTimer_->setInterval(kTimerInterval);
    checkTimer_ = new QTimer(this);
    checkTimer_->setInterval(kTimerInterval);

    QWidget* previous = list_;
    for (const auto& [command, button] : toolButtons_) {
        setTabOrder(previous, button);
        previous = button;
    }
    setTabOrder(previous, homePageLink_);
    setTabOrder(homePageLink_, aboutButton_);
    setTabOrder(aboutButton_, exitButton_);
    // The keyboard starts in the list, where Ins, Del and Enter work.
    list_->setFocus();

    // The first size is the smallest; larger, the list takes the room.
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);
    editorDialog_ = std::make_unique<SiteEditorDialog>(this);

    controller_ = std::make_unique<app::WindowController>(*this, std::move(environment));
    model_.setController(controller_.get());
    editorDialog_->prepare(controller_->editor());
    for (QAction* action : trayMenu_->actions())
        if (!action->isSeparator() && !controller_->commandShown(static_cast<app::Command>(action->data().toInt())))
            action->setVisible(false);

    app::WindowController& c = *controller_;
    for (const auto& [command, button] : toolButtons_)
        connect(button, &QToolButton::clicked, this, [&c, command = command] { c.run(command); });
    connect(aboutButton_, &QToolButton::clicked, this, [&c] { c.run(app::Command::About); });
    connect(exitButton_, &QToolButton::clicked, this, [&c] { c.run(app::Command::Exit); });
    connect(homePageLink_, &LinkLabel::pressed, this, [&c] { c.run(app::Command::HomePage); });
    for (QAction* action : trayMenu_->actions())
        if (!action->isSeparator())
            connect(action, &QAction::triggered, this,
                    [&c, command = action->data().value<int>()] { c.run(static_cast<app::Command>(command)); });
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [&c](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            c.showWindowClicked();
    });
    connect(trayIcon_, &QSystemTrayIcon::messageClicked, this, [&c] { c.balloonClicked(); });
    connect(adsTimer_, &QTimer::timeout, this, [&c] { c.adsTimerFired(); });
    connect(checkTimer_, &QTimer::timeout, this, [&c] { c.checkTimerFired(); });

    trayIcon_->setIcon(QApplication::windowIcon());
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon_->show();
    // No frame exists before the first showing: the height as laid out.
    controller_->create(height());
    watchFiles();
    adsTimer_->start();
    checkTimer_->start();
}

void MainWindow::watchFiles()
{
    QStringList paths;
    for (const std::string& path : controller_->watchedPaths())
        paths << fromUtf8(path);
    if (paths.isEmpty())
        return;
    filesWatcher_ = new QFileSystemWatcher(this);
    filesSettled_ = new QTimer(this);
    filesSettled_->setSingleShot(true);
    filesSettled_->setInterval(kFilesSettleMs);
    // A file swapped in whole is a new file: the watch on the old one has ended and is
    // made again (a path already watched, or missing for now, is passed over).
    const auto watch = [this, paths] {
        for (const QString& path : paths)
            if (!filesWatcher_->files().contains(path) && !filesWatcher_->directories().contains(path)
                && QFileInfo::exists(path))
                filesWatcher_->addPath(path);
    };
    watch();
    connect(filesWatcher_, &QFileSystemWatcher::directoryChanged, filesSettled_, qOverload<>(&QTimer::start));
    connect(filesWatcher_, &QFileSystemWatcher::fileChanged, filesSettled_, qOverload<>(&QTimer::start));
    connect(filesSettled_, &QTimer::timeout, this, [this, watch] {
        watch();
        controller_->filesChanged();
    });
}

MainWindow::~MainWindow()
{
    savePlace();
    // The strip's browser and mouse filter go before the widgets they watch.
    adsStrip_.reset();
}

void MainWindow::buildTitlePanel()
{
    titlePanel_ = new QFrame(this);
    titlePanel_->setObjectName(QStringLiteral("titlePanel"));
    titlePanel_->setFixedHeight(kTitleHeight);

    titleLabel_ = new QLabel(text(app::windowText::kAppTitle), titlePanel_);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont(QStringLiteral("Segoe UI Symbol"));
    titleFont.setStyleHint(QFont::SansSerif);
    titleFont.setPixelSize(19);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    titleLabel_->adjustSize();
    titleLabel_->move(9, 5 + (31 - titleLabel_->height()) / 2);
    auto* shadow = new QGraphicsDropShadowEffect(titleLabel_);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0x2f, 0x6a, 0x18));
    titleLabel_->setGraphicsEffect(shadow);

    homePageLink_ = new LinkLabel(text(app::windowText::kHomePageText), titlePanel_);
    homePageLink_->setObjectName(QStringLiteral("homePageLink"));
    homePageLink_->setFocusPolicy(Qt::StrongFocus);
    QFont linkFont(QStringLiteral("Tahoma"));
    linkFont.setStyleHint(QFont::SansSerif);
    linkFont.setPixelSize(13);
    linkFont.setUnderline(true);
    homePageLink_->setFont(linkFont);
    homePageLink_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    aboutButton_ = iconButton(titlePanel_, app::Command::About);
    aboutButton_->setCursor(Qt::PointingHandCursor);
    exitButton_ = iconButton(titlePanel_, app::Command::Exit);
    exitButton_->setCursor(Qt::PointingHandCursor);
    placeTitleButtons();

    // The link and the two buttons keep their distance from the right edge when the ad
    // strip widens the window.
    titlePanel_->installEventFilter(this);
    for (QWidget* part : {static_cast<QWidget*>(homePageLink_), static_cast<QWidget*>(aboutButton_),
                          static_cast<QWidget*>(exitButton_)})
        part->installEventFilter(this);
}

void MainWindow::placeTitleButtons()
{
    const int shift = titlePanel_->width() > 0 ? std::max(0, titlePanel_->width() - kClientWidth) : 0;
    // The text keeps the link's right edge where it is laid out; a wider font grows it left.
    const int linkWidth = std::max(104, homePageLink_->sizeHint().width());
    homePageLink_->setGeometry(277 + 104 - linkWidth + shift, 12, linkWidth, 16);
    aboutButton_->setGeometry(kAboutButtonLeft + shift, kTitleButtonTop, kTitleButtonWidth, kTitleButtonHeight);
    exitButton_->setGeometry(kExitButtonLeft + shift, kTitleButtonTop, kTitleButtonWidth, kTitleButtonHeight);
}

QToolButton* MainWindow::addToolButton(app::Command command)
{
    QToolButton* button = iconButton(toolBar_, command);
    button->setText(text(app::info(command).caption));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFixedSize(kToolButtonWidth, kToolButtonHeight);
    button->installEventFilter(this);
    toolBar_->layout()->addWidget(button);
    return button;
}

void MainWindow::buildToolBar()
{
    // A plain row rather than QToolBar, whose own margins would push the last button into
    // an overflow menu at these sizes.
    toolBar_ = new QFrame(this);
    toolBar_->setObjectName(QStringLiteral("toolBar"));
    toolBar_->setFixedHeight(kToolBarHeight);
    auto* row = new QHBoxLayout(toolBar_);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    for (const app::CommandSlot& slot : app::kToolBar) {
        if (slot)
            toolButtons_.emplace_back(*slot, addToolButton(*slot));
        else
            addSeparator(toolBar_);
    }
    row->addStretch(1);
}

void MainWindow::buildList()
{
    // A table view keeps no record per row (a tree view keeps one for each): a list of
    // hundreds of thousands of sites costs only the rows on screen.
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("siteList"));
    list_->setModel(&model_);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setCornerButtonEnabled(false);
    // Tab leaves the list for the tool bar instead of walking its cells.
    list_->setTabKeyNavigation(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(false);
    list_->setTextElideMode(Qt::ElideRight);
    QHeaderView* rows = list_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(17);
    QHeaderView* header = list_->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->resizeSection(SiteListModel::SiteColumn, kSiteColumnWidth);
    header->resizeSection(SiteListModel::UntilColumn, kUntilColumnWidth);
    // The last column takes what is left of the width.
    header->setStretchLastSection(true);
    // Only the left button's double click opens the editor: watched on the viewport.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
}

void MainWindow::buildStatusBar()
{
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("statusBar"));
    statusBar_->setSizeGripEnabled(true);
    statusBar_->setFixedHeight(kStatusHeight);
    statusBar_->setToolTip(text(app::windowText::kStatusBarHint));
    countsPanel_ = new QLabel(fromUtf8(statusText(0, 0)), statusBar_);
    countsPanel_->setObjectName(QStringLiteral("countsPanel"));
    countsPanel_->setMinimumWidth(kCountsPanelWidth);
    countsPanel_->setToolTip(text(app::windowText::kStatusBarHint));
    notePanel_ = new QLabel(statusBar_);
    notePanel_->setObjectName(QStringLiteral("notePanel"));
    notePanel_->setMinimumWidth(kNotePanelWidth);
    notePanel_->setToolTip(text(app::windowText::kStatusBarHint));
    hostsSizePanel_ = new QLabel(statusBar_);
    hostsSizePanel_->setObjectName(QStringLiteral("hostsSizePanel"));
    hostsSizePanel_->setToolTip(text(app::windowText::kStatusBarHint));
    // Clipped where the window is narrow rather than widening it: the tool tip says it all.
    hostsSizePanel_->setMinimumWidth(1);
    hostsSizePanel_->hide();
    statusBar_->addWidget(countsPanel_);
    statusBar_->addWidget(notePanel_, 1);
    statusBar_->addPermanentWidget(hostsSizePanel_);
    setStatusBar(statusBar_);

    // Lies over the panels, hidden until a download shows it.
    progressBar_ = new QProgressBar(statusBar_);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setGeometry(kProgressLeft, kProgressTop, kProgressWidth, kProgressHeight);
    progressBar_->setTextVisible(false);
    progressBar_->hide();

    for (QWidget* part : {static_cast<QWidget*>(statusBar_), static_cast<QWidget*>(countsPanel_),
                          static_cast<QWidget*>(notePanel_), static_cast<QWidget*>(hostsSizePanel_)})
        part->installEventFilter(this);
}

void MainWindow::buildTray()
{
    trayMenu_ = new QMenu(this);
    for (const app::CommandSlot& slot : app::kTrayMenu) {
        if (!slot) {
            trayMenu_->addSeparator();
            continue;
        }
        QAction* action = trayMenu_->addAction(picture(*slot), text(app::info(*slot).caption));
        action->setData(static_cast<int>(*slot));
        // The first is drawn bold, and is what a double click on the icon does.
        if (slot == app::kTrayMenu.front()) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            trayMenu_->setDefaultAction(action);
        }
    }

    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setToolTip(text(app::windowText::kAppTitle));
    trayIcon_->setContextMenu(trayMenu_);
}

// ---- what the controller shows ----

void MainWindow::rowsReset()
{
    model_.rowsReset();
}

void MainWindow::rowsInserted(int first, int count)
{
    model_.rowsInserted(first, count);
}

void MainWindow::rowsRemoved(int first, int count)
{
    model_.rowsRemoved(first, count);
}

void MainWindow::rowsChanged(int first, int count)
{
    model_.rowsChanged(first, count);
}

int MainWindow::selectedRow() const
{
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void MainWindow::selectRow(int row)
{
    if (row < 0) {
        list_->selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_.index(row, 0);
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(index);
}

void MainWindow::setCaption(const std::string& caption)
{
    setWindowTitle(fromUtf8(caption));
}

QLabel* MainWindow::statusPanel(app::StatusPanel panel) const
{
    switch (panel) {
    case app::StatusPanel::Counts: return countsPanel_;
    case app::StatusPanel::Note: return notePanel_;
    case app::StatusPanel::HostsSize: return hostsSizePanel_;
    }
    return notePanel_;
}

void MainWindow::setStatusText(app::StatusPanel panel, const std::string& value)
{
    QLabel* label = statusPanel(panel);
    label->setText(fromUtf8(value));
    if (panel == app::StatusPanel::Counts) {
        // Large counts stay readable: the panel grows with its text.
        const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 8;
        label->setMinimumWidth(std::max(kCountsPanelWidth, needed));
    }
    if (panel == app::StatusPanel::HostsSize)
        label->setVisible(!value.empty());
}

void MainWindow::setStatusHint(app::StatusPanel panel, const std::string& hint)
{
    if (hint.empty()) {
        statusPanel(panel)->setToolTip(text(app::windowText::kStatusBarHint));
        return;
    }
    // As rich text, so that a long explanation wraps instead of running across the screen.
    QString shown = fromUtf8(hint).toHtmlEscaped();
    shown.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    statusPanel(panel)->setToolTip(QStringLiteral("<qt>") + shown + QStringLiteral("</qt>"));
}

void MainWindow::setRowCommandsEnabled(bool enabled)
{
    for (const auto& [command, button] : toolButtons_)
        if (app::info(command).needsRows)
            button->setEnabled(enabled);
}

void MainWindow::setProgress(bool visible, std::int64_t position, std::int64_t maximum)
{
    // The bar counts in kibibytes so that packages above 2 GiB would still fit an int.
    progressBar_->setMaximum(static_cast<int>(maximum / 1024));
    progressBar_->setValue(static_cast<int>(std::min(position, maximum) / 1024));
    progressBar_->setVisible(visible);
}

void MainWindow::setTrayHint(const std::string& hint)
{
    trayIcon_->setToolTip(fromUtf8(hint));
}

void MainWindow::showBalloon(const app::Balloon& balloon)
{
    showBalloonWhenPlaced(balloon, 20);
}

void MainWindow::showBalloonWhenPlaced(const app::Balloon& balloon, int triesLeft)
{
    if (!trayAvailable())
        return;
    // A balloon shown before the tray has placed the icon would appear in a screen corner:
    // it waits (a little) for the icon to have its place.
    const QRect placed = trayIcon_->geometry();
    if ((placed.isEmpty() || placed.topLeft() == QPoint(0, 0)) && triesLeft > 0) {
        QTimer::singleShot(100, this, [this, balloon, triesLeft] { showBalloonWhenPlaced(balloon, triesLeft - 1); });
        return;
    }
    static constexpr QSystemTrayIcon::MessageIcon icons[] = {QSystemTrayIcon::NoIcon, QSystemTrayIcon::Critical,
                                                             QSystemTrayIcon::Information, QSystemTrayIcon::Warning};
    trayIcon_->showMessage(fromUtf8(balloon.title), fromUtf8(balloon.text), icons[static_cast<int>(balloon.type)],
                           balloon.ms);
}

void MainWindow::hideToTray()
{
    // Out of the minimised state first: a minimised window that is then hidden leaves an
    // empty frame with some window managers.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
}

void MainWindow::showFromTray()
{
    // Restored from the minimised state, but a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

QWidget* MainWindow::boxOwner(const app::Message& message)
{
    if (!message.owned)
        return nullptr;
    return QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
}

void MainWindow::showMessage(const app::Message& message)
{
    dialogs_.message(boxOwner(message), message);
}

app::Answer MainWindow::askYesNoCancel(const app::Message& message)
{
    return dialogs_.ask(boxOwner(message), message);
}

bool MainWindow::trayAvailable() const
{
    if (dialogs_.trayShown)
        return dialogs_.trayShown();
    // Asked each time: a tray may start or end while the program runs. One that started
    // after the window takes the icon now.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    trayIcon_->show();
    return true;
}

bool MainWindow::runEditor(app::SiteEditor& editor)
{
    return dialogs_.editor(*editorDialog_, editor);
}

void MainWindow::adsNavigate(const std::string& url)
{
    if (adsStrip_)
        adsStrip_->navigate(fromUtf8(url));
}

void MainWindow::adsRefresh()
{
    if (adsStrip_)
        adsStrip_->refresh();
}

void MainWindow::adsLayout(const app::AdsLayout& layout)
{
    showStrip(*adsPanel_, layout.visible);
    if (!layout.visible) {
        setMinimumSize(kClientWidth, kClientHeight);
        return;
    }
    adsPanel_->setFixedSize(layout.width, layout.height);
    // The strip's window size is the least the window takes; a larger one stays.
    setMinimumSize(layout.windowWidth, layout.windowHeight);
    resize(std::max(width(), layout.windowWidth), std::max(height(), layout.windowHeight));
}

void MainWindow::setAdsTimer(bool running)
{
    if (running && !adsTimer_->isActive())
        adsTimer_->start();
    else if (!running)
        adsTimer_->stop();
}

void MainWindow::openUrl(const std::string& url)
{
    QDesktopServices::openUrl(QUrl(fromUtf8(url), QUrl::TolerantMode));
}

void MainWindow::quit()
{
    // The window keeps its place once the loop has ended and it is destroyed.
    if (dialogs_.quit) {
        dialogs_.quit();
        return;
    }
    // Leaves the event loop without asking the windows: a close request would come back here.
    QCoreApplication::exit(0);
}

// ---- what the user does ----

void MainWindow::setVisible(bool visible)
{
    // The first showing's notices come before the window is on screen.
    if (visible && !shown_) {
        shown_ = true;
        restorePlace();
        controller_->firstShow();
    }
    QMainWindow::setVisible(visible);
}

void MainWindow::restorePlace()
{
    // Where the window was at the last end; the first time, the middle of the screen.
    const QByteArray saved = placeSettings().value(kPlaceKey).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved))
        return;
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::savePlace() const
{
    // A window never shown has no place of the user's to keep.
    if (shown_)
        placeSettings().setValue(kPlaceKey, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The logic decides: to the tray, or the program's end (after asking about edits not
    // applied), so Qt never closes the window itself.
    event->ignore();
    controller_->closeRequested();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // After the state change has been handled, so the window manager sees one step.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                controller_->minimized();
        });
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Delete: controller_->listKey(app::ListKey::Delete); return true;
        case Qt::Key_Insert: controller_->listKey(app::ListKey::Insert); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: controller_->listKey(app::ListKey::Enter); return true;
        default: return false;
        }
    }
    if (isActivationKey(event)) {
        // Enter on a focused button presses it, as Space does.
        if (auto* button = qobject_cast<QToolButton*>(watched)) {
            button->click();
            return true;
        }
        if (watched == homePageLink_) {
            controller_->homePageClicked();
            return true;
        }
    }
    if (watched == titlePanel_ && event->type() == QEvent::Resize)
        placeTitleButtons();
    if (event->type() == QEvent::MouseButtonDblClick && watched == list_->viewport()
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid()) {
            controller_->editClicked();
            return true;
        }
    }
    if ((watched == statusBar_ || watched == countsPanel_ || watched == notePanel_ || watched == hostsSizePanel_)
        && event->type() == QEvent::MouseButtonRelease) {
        // A click is the left button let go over the bar; any other release would throw
        // away unsaved changes by accident.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* part = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && part->rect().contains(mouse->position().toPoint()))
            controller_->statusBarClicked();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vorlentix::qt
