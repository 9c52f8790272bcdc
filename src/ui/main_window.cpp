/*
 * The program's main window: a title panel, a row of tool buttons, the site list view over
 * SiteListModel, an optional ad panel, a status bar and a tray icon, all at fixed pixel sizes. The
 * entries live in session_.entries, which model_ wraps. Handlers change them through model_ or the
 * blocklist functions, then call Check, which enables the buttons, recounts the blocked sites and
 * writes the status text. Two one-minute timers drive the ad reloads and the timed writes. Closing
 * or minimising only hides the window to the tray; the exit button, the tray's exit item and
 * terminate end the event loop. At start-up the constructor builds the widgets, FormCreate reads
 * the hosts file and then the site list, and only after that attaches itemChecked; FormShow runs
 * once, at the first showing.
 */
#include "ui/main_window.h"
#include "online/qt_text.h"

#include "app/vars.h"
#include "blocklist/block_status.h"
#include "blocklist/block_writer.h"
#include "blocklist/messages.h"
#include "online/ads_strip.h"
#include "online/update_check.h"
#include "ui/edit_form.h"
#include "ui/link_label.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace vorlentix {
namespace {

constexpr int kClientWidth = 447;
constexpr int kClientHeight = 392;
// 60000 ms, so both timers fire once a minute.
constexpr int kTimerInterval = 60000;

const QString kHomePage = QStringLiteral("https://vorlentix.example/");
// The link's visible text; pressing the link opens kHomePage.
const QString kHomePageText = QStringLiteral("vorlentix.example");

// The button is flat until hovered and never takes keyboard focus, so clicking it leaves the focus
// on the list. It is owned by `parent`.
QToolButton* iconButton(QWidget* parent, const QString& icon, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize({16, 16});
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The fixed 82×24 size is the width that the font choice in the skin is made to fit. The button is
// appended to the bar's layout, so the bar must already have one.
QToolButton* toolButton(QFrame* bar, const QString& icon, const QString& caption,
                        const QString& hint)
{
    QToolButton* button = iconButton(bar, icon, hint);
    button->setText(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFixedSize(82, 24);
    bar->layout()->addWidget(button);
    return button;
}

// Eight pixels wide; its object name lets the style sheet select it.
void addSeparator(QFrame* bar)
{
    auto* separator = new QFrame(bar);
    separator->setObjectName(QStringLiteral("toolSeparator"));
    separator->setFixedSize(8, 24);
    bar->layout()->addWidget(separator);
}

} // namespace

TForm1::TForm1(WindowEnvironment environment, QWidget* parent)
    : QMainWindow(parent), env_(std::move(environment)), model_(session_.entries)
{
    session_.paths = env_.paths;
    setWindowTitle(QStringLiteral("Vorlentix 1.1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    buildTitlePanel();
    column->addWidget(sPanel1);

    buildToolBar();
    auto* toolRow = new QVBoxLayout;
    toolRow->setContentsMargins(3, 3, 3, 3);
    toolRow->addWidget(sToolBar1);
    column->addLayout(toolRow);

    buildList();
    auto* listRow = new QVBoxLayout;
    listRow->setContentsMargins(4, 4, 4, 1);
    listRow->addWidget(List);
    // Stretch 1 gives the list all the height left after the fixed rows.
    column->addLayout(listRow, 1);

    // The ad browser goes in here and fills the panel one pixel inside.
    pAds = new QFrame(central);
    pAds->setObjectName(QStringLiteral("pAds"));
    pAds->setFixedSize(AdsWidth, AdsHeight);
    auto* adsRow = new QHBoxLayout;
    adsRow->setContentsMargins(4, 1, 4, 1);
    adsRow->addWidget(pAds);
    column->addLayout(adsRow);
    // Offline, pAds stays an empty frame and ads_ stays null; LoadAds, RefreshAds and FormCreate
    // all check for it.
    if (env_.online) {
        ads_ = std::make_unique<online::AdsStrip>(pAds);
        WB = ads_->WB;
    }

    buildStatusBar();
    buildTray();

    TimerAds = new QTimer(this);
    TimerAds->setInterval(kTimerInterval);
    connect(TimerAds, &QTimer::timeout, this, &TForm1::TimerAdsTimer);
    TimerCheck = new QTimer(this);
    TimerCheck->setInterval(kTimerInterval);
    connect(TimerCheck, &QTimer::timeout, this, &TForm1::TimerCheckTimer);

    // This runs before FormCreate, so BaseHeight reads 392.
    setFixedSize(kClientWidth, kClientHeight);
    FormCreate();
    TimerAds->start();
    TimerCheck->start();
    // Tray balloon clicks, re-emitted by buildTray as this signal, reach the updater.
    connect(this, &TForm1::JvTrayIcon1BalloonClick, this, [this] { updater_.JvTrayIcon1BalloonClick(); });
}

TForm1::~TForm1()
{
    // FormDestroy: the ad strip removes its mouse filter with the browser; the tray icon
    // leaves with its parent.
    if (Form1 == this)
        Form1 = nullptr;
    // The filter exists only if FormCreate made one for the ad strip.
    delete MouseHook;
    MouseHook = nullptr;
}

void TForm1::buildTitlePanel()
{
    sPanel1 = new QFrame(this);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setFixedHeight(41);

    sLabelFX1 = new QLabel(QStringLiteral("Vorlentix"), sPanel1);
    sLabelFX1->setObjectName(QStringLiteral("sLabelFX1"));
    QFont titleFont(QStringLiteral("Segoe UI Symbol"));
    titleFont.setStyleHint(QFont::SansSerif);
    titleFont.setPixelSize(19);
    titleFont.setBold(true);
    sLabelFX1->setFont(titleFont);
    sLabelFX1->setGeometry(9, 5, 91, 31);
    sLabelFX1->adjustSize();
    // The label is sized to its text and then centred in the 31-pixel band that starts at y 5. A
    // 25-pixel label lands at y 8.
    sLabelFX1->move(9, 5 + (31 - sLabelFX1->height()) / 2);
    auto* shadow = new QGraphicsDropShadowEffect(sLabelFX1);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0x2f, 0x6a, 0x18));
    sLabelFX1->setGraphicsEffect(shadow);

    sWebLabel1 = new LinkLabel(kHomePageText, sPanel1);
    sWebLabel1->setObjectName(QStringLiteral("sWebLabel1"));
    QFont linkFont(QStringLiteral("Tahoma"));
    linkFont.setStyleHint(QFont::SansSerif);
    linkFont.setPixelSize(13);
    linkFont.setUnderline(true);
    sWebLabel1->setFont(linkFont);
    sWebLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The text keeps the link's right edge where it is laid out; a wider font grows it
    // to the left.
    int linkWidth = std::max(104, sWebLabel1->sizeHint().width());
    // The right edge stays at 381. A 120-pixel text gives x = 277 + 104 − 120 = 261.
    sWebLabel1->setGeometry(277 + 104 - linkWidth, 12, linkWidth, 16);
    connect(sWebLabel1, &LinkLabel::pressed, this,
            [this] { guarded([&] { env_.openUrl(QUrl(kHomePage)); }); });

    tbAbout = iconButton(sPanel1, QStringLiteral(":/icons/about.svg"), QStringLiteral("О программе"));
    // These x positions are for the 447-pixel width; eventFilter adds the extra width when the
    // panel grows.
    tbAbout->setGeometry(391, 9, 23, 22);
    tbAbout->setCursor(Qt::PointingHandCursor);
    connect(tbAbout, &QToolButton::clicked, this, &TForm1::tbAboutClick);
    tbExit = iconButton(sPanel1, QStringLiteral(":/icons/exit.svg"), QStringLiteral("Выход"));
    tbExit->setGeometry(417, 9, 23, 22);
    tbExit->setCursor(Qt::PointingHandCursor);
    connect(tbExit, &QToolButton::clicked, this, &TForm1::tbExitClick);

    // The link and the two buttons keep their distance from the right edge when the ad
    // strip widens the window.
    sPanel1->installEventFilter(this);
}

void TForm1::buildToolBar()
{
    // A plain row rather than QToolBar, whose own margins would push the last button
    // into an overflow menu at these sizes.
    sToolBar1 = new QFrame(this);
    sToolBar1->setObjectName(QStringLiteral("sToolBar1"));
    sToolBar1->setFixedHeight(26);
    auto* row = new QHBoxLayout(sToolBar1);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    tbAdd = toolButton(sToolBar1, QStringLiteral(":/icons/add.svg"), QStringLiteral("Добавить"),
                       QStringLiteral("Добавить (Ins)"));
    tbDel = toolButton(sToolBar1, QStringLiteral(":/icons/delete.svg"), QStringLiteral("Удалить"),
                       QStringLiteral("Удалить (Del)"));
    tbEdit = toolButton(sToolBar1, QStringLiteral(":/icons/edit.svg"), QStringLiteral("Изменить"),
                        QStringLiteral("Изменить"));
    addSeparator(sToolBar1);
    tbClear = toolButton(sToolBar1, QStringLiteral(":/icons/clear.svg"), QStringLiteral("Очистить"),
                         QStringLiteral("Очистить список"));
    addSeparator(sToolBar1);
    tbApply = toolButton(sToolBar1, QStringLiteral(":/icons/apply.svg"), QStringLiteral("Применить"),
                         QStringLiteral("Применить изменения"));
    addSeparator(sToolBar1);
    // The five buttons (5 × 82) and three separators (3 × 8) take 434 pixels plus 2 of margin,
    // within the 441 left inside the row's 3-pixel margins. The stretch keeps them packed to the
    // left.
    row->addStretch(1);

    connect(tbAdd, &QToolButton::clicked, this, &TForm1::tbAddClick);
    connect(tbDel, &QToolButton::clicked, this, &TForm1::tbDelClick);
    connect(tbEdit, &QToolButton::clicked, this, &TForm1::tbEditClick);
    connect(tbClear, &QToolButton::clicked, this, &TForm1::tbClearClick);
    connect(tbApply, &QToolButton::clicked, this, &TForm1::tbApplyClick);
}

void TForm1::buildList()
{
    List = new QTreeView(this);
    List->setObjectName(QStringLiteral("List"));
    List->setModel(&model_);
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setUniformRowHeights(true); // lays out any number of rows without asking each
    List->setAllColumnsShowFocus(true);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries are changed only through the editor dialog, never in place.
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSortingEnabled(false);
    List->setTextElideMode(Qt::ElideRight);
    QHeaderView* header = List->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed widths of 250 and 150 pixels, which the user cannot resize.
    header->resizeSection(SiteListModel::SiteColumn, 250);
    header->resizeSection(SiteListModel::UntilColumn, 150);
    // The double click is watched on the viewport: only the left button's opens the editor.
    List->viewport()->installEventFilter(this);
    // Key presses on the list go to ListKeyDown through eventFilter.
    List->installEventFilter(this);
}

void TForm1::buildStatusBar()
{
    sbBottom = new QStatusBar(this);
    sbBottom->setObjectName(QStringLiteral("sbBottom"));
    sbBottom->setSizeGripEnabled(false);
    sbBottom->setFixedHeight(19);
    // The counts start at zero until the first Check.
    sbPanel0 = new QLabel(QString::fromUtf8(statusText(0, 0)), sbBottom);
    sbPanel0->setObjectName(QStringLiteral("sbPanel0"));
    sbPanel0->setFixedWidth(200);
    sbPanel1 = new QLabel(sbBottom);
    sbPanel1->setObjectName(QStringLiteral("sbPanel1"));
    sbPanel1->setMinimumWidth(50);
    sbBottom->addWidget(sbPanel0);
    // The second panel takes the rest of the width and holds one-off texts, such as the repair
    // notice, until the next Check clears them.
    sbBottom->addWidget(sbPanel1, 1);
    setStatusBar(sbBottom);

    // Lies over the panels, hidden until a download shows it.
    pbUpdate = new QProgressBar(sbBottom);
    pbUpdate->setObjectName(QStringLiteral("pbUpdate"));
    pbUpdate->setGeometry(199, 3, 130, 14);
    pbUpdate->setTextVisible(false);
    pbUpdate->hide();

    // Releases on the bar or on either panel are all handled by eventFilter, so any of them counts
    // as the bar.
    for (QObject* part : {static_cast<QObject*>(sbBottom), static_cast<QObject*>(sbPanel0),
                          static_cast<QObject*>(sbPanel1)})
        part->installEventFilter(this);
}

void TForm1::buildTray()
{
    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QIcon(QStringLiteral(":/icons/show.svg")), QStringLiteral("Показать окно"));
    QFont bold = N1->font();
    bold.setBold(true);
    N1->setFont(bold);
    // Bold and default mark "Показать окно" as the item a double click would choose.
    PopupMenu1->setDefaultAction(N1);
    PopupMenu1->addSeparator();
    N6 = PopupMenu1->addAction(QIcon(QStringLiteral(":/icons/update.svg")), QStringLiteral("Проверить обновления"));
    L1 = PopupMenu1->addAction(QIcon(QStringLiteral(":/icons/home.svg")), QStringLiteral("Домашняя страница"));
    N4 = PopupMenu1->addAction(QIcon(QStringLiteral(":/icons/about.svg")), QStringLiteral("О программе"));
    PopupMenu1->addSeparator();
    N3 = PopupMenu1->addAction(QIcon(QStringLiteral(":/icons/exit.svg")), QStringLiteral("Выйти"));
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N6, &QAction::triggered, this, &TForm1::N6Click);
    connect(L1, &QAction::triggered, this, &TForm1::L1Click);
    // The about and exit items reuse the title panel's handlers.
    connect(N4, &QAction::triggered, this, &TForm1::tbAboutClick);
    connect(N3, &QAction::triggered, this, &TForm1::tbExitClick);

    JvTrayIcon1 = new QSystemTrayIcon(this);
    JvTrayIcon1->setToolTip(QStringLiteral("Vorlentix"));
    JvTrayIcon1->setContextMenu(PopupMenu1);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a double click on the icon brings the window back; a single click does
                // nothing here.
                if (reason == QSystemTrayIcon::DoubleClick)
                    N1Click();
            });
    // The balloon click is re-emitted as this window's own signal, which the constructor forwards
    // to the updater.
    connect(JvTrayIcon1, &QSystemTrayIcon::messageClicked, this, &TForm1::JvTrayIcon1BalloonClick);
}

void TForm1::FormCreate()
{
    BaseHeight = height(); // no frame exists before the first showing: the client height
    UpdateAvailable = false;
    // The check-box notification stays detached until the end, so filling the list
    // recounts nothing.
    try {
        if (ads_) {
            // The mouse filter is built over the browser only when the ad strip exists, and it is
            // deleted in the destructor.
            MouseHook = new online::MouseHookFilter(WB);
            LoadAds();
        }
        // The tray icon reuses the application icon set by the skin, and it is shown only where a
        // system tray exists.
        JvTrayIcon1->setIcon(QApplication::windowIcon());
        if (QSystemTrayIcon::isSystemTrayAvailable())
            JvTrayIcon1->show();
        WinDir = QString::fromStdString(session_.paths.winDir);
        // The hosts file is read into session_ inside model_.replaceAll.
        model_.replaceAll([&] { readHostsInto(session_); });
        // A list made of the error entry alone skips this Check; LoadSiteList below still recounts
        // when it succeeds.
        bool missing = session_.entries.size() == 1 && session_.entries.front() == errorEntry();
        if (!missing)
            Check();
    } catch (...) {
        // Whatever the hosts file did, start-up goes on with the site list.
    }
    // Without administrator rights this only shows a message and leaves the list as the hosts file
    // gave it.
    guarded([&] { LoadSiteList(); });
    // Attached even when the site list failed to load, so counts never go stale.
    connect(&model_, &SiteListModel::itemChecked, this, &TForm1::ListItemChecked);
}

void TForm1::setVisible(bool visible)
{
    // FormShow runs once, before the window first becomes visible.
    if (visible && !shown_) {
        shown_ = true;
        QRect screen = this->screen()->availableGeometry();
        // The window is centred on the available area. On a 1920×1040 area the centre is (960,
        // 520) and rect().center() is (223, 195), so the window moves to (737, 325).
        move(screen.center() - rect().center());
        FormShow();
    }
    QMainWindow::setVisible(visible);
}

void TForm1::FormShow()
{
    guarded([&] {
        // Index 0 is skipped; each "-upd" among the other arguments shows the message once.
        for (qsizetype i = 1; i < env_.arguments.size(); ++i)
            if (env_.arguments[i] == QLatin1String("-upd"))
                env_.boxes.show(nullptr, kAppTitle, QStringLiteral("Программа успешно обновлена!"),
                                MessageIcon::None);
        // The update check runs at start-up only for an administrator, and it reports its result.
        if (env_.isAdmin())
            CheckUpdates(true);
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    // FormCloseQuery always sets false, so closing never destroys the window; it is hidden
    // instead.
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery(bool& CanClose)
{
    CanClose = false;
    hide();
    // The ad timer is stopped while the window sits in the tray; N1Click starts it again.
    TimerAds->stop();
    // The tooltip shows BlockedCount as the last Check left it.
    JvTrayIcon1->setToolTip(QStringLiteral("Vorlentix [Сайтов заблокировано: %1]").arg(BlockedCount));
    // Replaces a balloon that is still showing.
    env_.boxes.balloon(JvTrayIcon1, QStringLiteral("Vorlentix"),
                       QStringLiteral("Программа свернута в трей"), btNone, 2000);
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // Minimising goes to the tray as well: no balloon, the hint and the ad timer stay.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) {
                hide();
                setWindowState(windowState() & ~Qt::WindowMinimized);
            }
        });
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == List && event->type() == QEvent::KeyPress) {
        ListKeyDown(static_cast<QKeyEvent*>(event)->key());
        return false; // the key goes on to the list unchanged
    }
    if (watched == sPanel1 && event->type() == QEvent::Resize) {
        // The shift is the width beyond 447. At 600 it is 153, moving the buttons to 544 and 570
        // and the link's right edge to 534.
        int shift = sPanel1->width() - kClientWidth;
        tbAbout->move(391 + shift, tbAbout->y());
        tbExit->move(417 + shift, tbExit->y());
        sWebLabel1->move(277 + 104 - sWebLabel1->width() + shift, sWebLabel1->y());
    }
    if (event->type() == QEvent::MouseButtonDblClick && watched == List->viewport()
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        tbEditClick();
        return false; // the list still sees its double click
    }
    if ((watched == sbBottom || watched == sbPanel0 || watched == sbPanel1)
        && event->type() == QEvent::MouseButtonRelease) {
        // A click is the left button let go over the bar; any other release would throw
        // away unsaved changes by accident.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* part = static_cast<QWidget*>(watched);
        // The release must fall inside the widget, so a press dragged off the bar is not a click.
        if (mouse->button() == Qt::LeftButton && part->rect().contains(mouse->position().toPoint()))
            sbBottomClick();
        // Every release on the bar is consumed, whether or not it counts as a click.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

int TForm1::selectedRow() const
{
    const QModelIndexList rows = List->selectionModel()->selectedRows();
    // Single selection gives at most one row; with none the result is −1, which every caller
    // checks.
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TForm1::selectRow(int row)
{
    QModelIndex index = model_.index(row, 0);
    // The row becomes both current and the only one selected.
    List->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TForm1::tbAddClick()
{
    guarded([&] {
        // Mode is set before the dialog is prepared, since its showEvent and bOkClick both read
        // it.
        Mode = QStringLiteral("Add");
        editF_->prepareAdd(now());
        // On OK the dialog itself appends the entry and calls Check. The ads are refreshed after
        // either outcome.
        editF_->exec();
        RefreshAds();
    });
}

void TForm1::tbEditClick()
{
    guarded([&] {
        int row = selectedRow();
        if (row < 0)
            return;
        // The error entry opens no editor; choosing it repairs the hosts file instead. A double
        // click and "Изменить" both come here.
        if (model_.entry(row).site == kErrorEntrySite)
            repairHosts(row);
        else
            editSelected(row);
    });
}

void TForm1::repairHosts(int row)
{
    // The free function of the same name does the repair on the session; this method then drops
    // the row from the view.
    vorlentix::repairHosts(session_);
    model_.removeEntry(row);
    // No recount: the counts and the buttons stay as they were.
    sbPanel1->setText(fromUtf8(text::kRepaired));
}

void TForm1::editSelected(int row)
{
    Mode = QStringLiteral("Edit");
    const SiteEntry& entry = model_.entry(row);
    // The site shown in the editor is kept in old.
    old = fromUtf8(entry.site);
    editF_->prepareEdit(entry, old);
    editF_->exec();
}

void TForm1::tbDelClick()
{
    guarded([&] {
        int row = selectedRow();
        // With no selection nothing is removed, but the ads still refresh.
        if (row >= 0) {
            model_.removeEntry(row);
            // The view would select the next row; then a held Del would empty the list.
            List->selectionModel()->clearSelection();
            Check();
        }
        RefreshAds();
    });
}

void TForm1::ListKeyDown(int Key)
{
    // This runs before the list itself handles the key, because eventFilter passes the key on.
    if (Key == Qt::Key_Delete)
        tbDelClick();
    else if (Key == Qt::Key_Insert)
        tbAddClick();
}

void TForm1::ListItemChecked(int)
{
    // Attached only at the end of FormCreate, so each later check-box change recounts.
    guarded([&] { Check(); });
}

void TForm1::sbBottomClick()
{
    // Reloading from disk replaces the entries in memory, including any changes not yet applied.
    guarded([&] { LoadSiteList(); });
}

void TForm1::tbClearClick()
{
    guarded([&] {
        // The hosts file is cleared through the session; the recount then shows the new counts
        // before the message.
        clearHosts(session_);
        Check();
        env_.boxes.show(this, fromUtf8(text::kAboutCaption), fromUtf8(text::kCleared),
                        MessageIcon::Information);
        RefreshAds();
    });
}

void TForm1::tbApplyClick()
{
    guarded([&] {
        // true asks for the success message as well as the failure one.
        SaveSiteList(true);
        RefreshAds();
    });
}

void TForm1::tbAboutClick()
{
    guarded([&] {
        const QStringList lines{
            programIdentity(),
            QString(),
            QStringLiteral("Разработка: команда Vorlentix"),
            QStringLiteral("ICQ: 000-000-000, e-mail: support@vorlentix.example"),
            QString(),
            kHomePage,
            QString(),
            QStringLiteral("© Vorlentix. Все права защищены."),
        };
        // The empty strings become blank lines between the joined lines.
        env_.boxes.show(this, fromUtf8(text::kAboutCaption), lines.join(QLatin1Char('\n')),
                        MessageIcon::Information);
        RefreshAds();
    });
}

void TForm1::tbExitClick()
{
    // Ends the loop without asking the windows: a close request would only hide them.
    QCoreApplication::exit(0);
}

void TForm1::N1Click()
{
    // showNormal also undoes a minimised state.
    showNormal();
    raise();
    activateWindow();
    // Only switched on: restarting a running timer would push the next reload back.
    if (!TimerAds->isActive())
        TimerAds->start();
}

void TForm1::N6Click()
{
    guarded([&] { CheckUpdates(true); });
}

void TForm1::L1Click()
{
    guarded([&] { env_.openUrl(QUrl(fromUtf8(kProductPage))); });
}

void TForm1::TimerAdsTimer()
{
    guarded([&] {
        // Ads reload only for an administrator; the timer itself is stopped while the window is
        // hidden.
        if (env_.isAdmin())
            RefreshAds();
    });
}

void TForm1::TimerCheckTimer()
{
    // The flag stops a second tick while one is running, for example when a failure message inside
    // SaveSiteList runs its own event loop and the timer fires again.
    if (tickRunning_ || !env_.isAdmin())
        return;
    tickRunning_ = true;
    try {
        // tickWrites reports whether the lists must be written; the save then shows only a
        // failure.
        if (tickWrites(session_, now(), env_.dateFormat))
            SaveSiteList(false);
    } catch (...) {
        // A failing tick ends silently; the next minute tries again.
    }
    tickRunning_ = false;
}

void TForm1::LoadSiteList()
{
    // Without administrator rights the list is left untouched and no recount runs.
    if (!env_.isAdmin()) {
        env_.boxes.show(this, fromUtf8(text::kAttentionCaption), fromUtf8(text::kAdminRequired),
                        MessageIcon::Error);
        return;
    }
    model_.replaceAll([&] { loadSiteList(session_, env_.dateFormat); });
    Check();
}

void TForm1::SaveSiteList(bool showMessages)
{
    if (!env_.isAdmin()) {
        env_.boxes.show(this, fromUtf8(text::kAttentionCaption), fromUtf8(text::kAdminRequired),
                        MessageIcon::Error);
        return;
    }
    // An unreadable block-until text or an unwritable SiteList.dat goes to the caller.
    SaveOutcome outcome = saveSiteList(session_, now(), env_.dateFormat);
    bool saved = false;
    if (outcome == SaveOutcome::Saved) {
        try {
            Check();
            saved = true;
        } catch (const std::exception&) {
        }
    }
    if (!saved)
        env_.boxes.show(this, fromUtf8(text::kWarningCaption), fromUtf8(text::kSaveFailed),
                        MessageIcon::Information);
    else if (showMessages)
        env_.boxes.show(this, fromUtf8(text::kAboutCaption), fromUtf8(text::kSaved),
                        MessageIcon::Information);
}

void TForm1::Check()
{
    const bool hasRows = model_.rowCount() > 0;
    // Delete, edit and clear are enabled only while the list has rows.
    tbDel->setEnabled(hasRows);
    tbEdit->setEnabled(hasRows);
    tbClear->setEnabled(hasRows);
    try {
        recount(session_, now(), env_.dateFormat);
    } catch (...) {
        // BlockedCount takes whatever the session holds even when the recount throws, then the
        // exception goes on to the caller with the status text unchanged.
        BlockedCount = session_.blockedCount;
        throw;
    }
    BlockedCount = session_.blockedCount;
    sbPanel0->setText(fromUtf8(statusText(session_.entries.size(), BlockedCount)));
    // This clears one-off notices such as the repair text.
    sbPanel1->clear();
}

void TForm1::ShowBalloon(const QString& title, const QString& txt, TBalloonType tb, int tdelay)
{
    // The tray takes at most 63 characters of title and 255 of text.
    env_.boxes.balloon(JvTrayIcon1, title.left(63), txt.left(255), tb, tdelay);
}

void TForm1::RefreshAds()
{
    // The signal is always emitted; the ad strip reloads only when it exists.
    emit adsReloadRequested();
    if (ads_)
        ads_->Refresh();
}

void TForm1::UpdateAds()
{
    // BaseHeight, the client height read in FormCreate, goes to the ad layout along with the panel
    // size.
    online::UpdateAds(*this, *pAds, AdsWidth, AdsHeight, BaseHeight);
}

void TForm1::LoadAds()
{
    if (ads_)
        ads_->LoadAds(AdsURL);
}

void TForm1::CheckUpdates(bool showResult)
{
    // The signal is always emitted; the online check runs only when the environment is online.
    emit updateCheckRequested(showResult);
    if (env_.online)
        online::CheckUpdates(showResult, *this);
}

void TForm1::setCaption(const QString& caption)
{
    setWindowTitle(caption);
}

QProgressBar* TForm1::progressBar()
{
    return pbUpdate;
}

void TForm1::setStatusText(const QString& text)
{
    sbPanel0->setText(text);
}

void TForm1::showMessage(const QString& text)
{
    // Shown without a parent window, like the dialog's empty-site message.
    env_.boxes.show(nullptr, kAppTitle, text, MessageIcon::None);
}

void TForm1::terminate()
{
    // Leaves the event loop once the download and the balloon click have returned; the
    // window is then destroyed as on "Выход".
    QCoreApplication::exit(0);
}

} // namespace vorlentix
