/*
 * Drives a virtual report list view from a WindowController. The list holds only a row count and
 * asks for each text, check state and lock picture through LVN_GETDISPINFOW. The strings of the
 * last row asked for are kept in members, so the pointers handed back stay valid. Clicks on the
 * state icon and the Space key flip a row's check through the controller, and the view then
 * redraws that row. Custom draw greys expired rows. Notifications do nothing until attach is
 * called, and after the controller's rows change the owner calls resetCount, rowsRemoved or
 * rowsChanged so the cache and the count follow.
 */
#include "win32/site_list_view.h"

#include "app/app_texts.h"
#include "app/window_layout.h"
#include "win32/resource_ids.h"
#include "win32/wide_text.h"

#include <algorithm>

namespace vorlentix::win32 {

SiteListView::SiteListView(HINSTANCE instance, HWND parent, int id)
{
    // Virtual: the rows stay the controller's entries, the view asks only for those it draws.
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr,
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL
                                | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                            0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    // LVS_EX_CHECKBOXES installs the two-image state list that notify indexes with
    // INDEXTOSTATEIMAGEMASK 1 and 2. SUBITEMIMAGES lets the lock sit in column 1 and not only in
    // column 0.
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_DOUBLEBUFFER
                                                 | LVS_EX_INFOTIP | LVS_EX_LABELTIP | LVS_EX_SUBITEMIMAGES);
    const int iconSize = GetSystemMetrics(SM_CXSMICON);
    // When it loads, the lock is image 0, which is the index notify hands out for locked rows.
    images_.reset(ImageList_Create(iconSize, iconSize, ILC_COLOR32 | ILC_MASK, 1, 0));
    if (images_) {
        if (const OwnedIcon lock = loadIcon(instance, IDI_LOCK, iconSize))
            ImageList_AddIcon(images_.get(), lock.get());
        ListView_SetImageList(list_, images_.get(), LVSIL_SMALL);
    }
    // The check boxes are the entries' state: the list asks for them like the texts.
    ListView_SetCallbackMask(list_, LVIS_STATEIMAGEMASK);
    LVCOLUMNW column {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    // The wide strings live only until the constructor ends, which is enough because the list view
    // copies a column's text on insertion.
    const std::wstring site = widen(app::windowText::kSiteColumn);
    column.pszText = const_cast<wchar_t*>(site.c_str());
    column.cx = app::layout::kSiteColumnWidth;
    ListView_InsertColumn(list_, 0, &column);
    const std::wstring until = widen(app::windowText::kUntilColumn);
    column.pszText = const_cast<wchar_t*>(until.c_str());
    column.cx = app::layout::kUntilColumnWidth;
    ListView_InsertColumn(list_, 1, &column);
}

LRESULT SiteListView::notify(const NMHDR& header)
{
    // Before attach there are no rows, and every notification is answered with 0.
    if (!controller_)
        return 0;
    app::WindowController& c = *controller_;
    switch (header.code) {
    case LVN_GETDISPINFOW: {
        auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
        LVITEMW& item = info.item;
        // Indices outside 0..rowCount()-1 go unanswered rather than being passed to the
        // controller.
        if (item.iItem < 0 || item.iItem >= c.rowCount())
            return 0;
        // The list asks once per column for the same row, so one fetch serves both subitems.
        // pszText points into the cached strings, which must outlive this return, so they are
        // members and not locals.
        if (cachedRow_ != item.iItem) {
            const app::RowView row = c.row(item.iItem);
            cachedRow_ = item.iItem;
            cachedSite_ = widen(row.site);
            cachedUntil_ = widen(row.until);
            cachedChecked_ = row.checked;
            cachedLocked_ = row.locked;
        }
        // The lock stands before a locked row's end; the site column has no picture.
        if (item.mask & LVIF_IMAGE)
            item.iImage = item.iSubItem == 1 && cachedLocked_ ? 0 : I_IMAGENONE;
        if (item.mask & LVIF_TEXT)
            item.pszText = const_cast<wchar_t*>(item.iSubItem == 0 ? cachedSite_.c_str() : cachedUntil_.c_str());
        if (item.mask & LVIF_STATE) {
            // State image 1 is the empty box and 2 the checked one. stateMask tells the list that
            // only the state-image bits are supplied.
            item.state = INDEXTOSTATEIMAGEMASK(cachedChecked_ ? 2 : 1);
            item.stateMask = LVIS_STATEIMAGEMASK;
        }
        return 0;
    }
    case LVN_GETINFOTIPW: {
        auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
        // cchTextMax bounds the copy, and a longer hint is cut to fit the tip's buffer.
        if (tip.iItem >= 0 && tip.iItem < c.rowCount() && tip.cchTextMax > 0)
            copyTruncated(tip.pszText, static_cast<std::size_t>(tip.cchTextMax), widen(c.rowHint(tip.iItem)));
        return 0;
    }
    case NM_CUSTOMDRAW:
        return draw(const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
    case NM_CLICK: {
        // A click on a row's check box switches it; the list does not do that by itself in
        // virtual mode.
        LVHITTESTINFO hit {};
        // The hit test uses the cursor's current position, converted from screen to list
        // coordinates.
        GetCursorPos(&hit.pt);
        ScreenToClient(list_, &hit.pt);
        if (ListView_HitTest(list_, &hit) >= 0 && (hit.flags & LVHT_ONITEMSTATEICON))
            toggleRow(hit.iItem);
        return 0;
    }
    case NM_DBLCLK: {
        const auto& activate = reinterpret_cast<const NMITEMACTIVATE&>(header);
        LVHITTESTINFO hit {};
        hit.pt = activate.ptAction;
        // A double click on the check box is left to the click handling. Anywhere else on a row,
        // it goes to the controller's editClicked.
        if (activate.iItem >= 0 && ListView_HitTest(list_, &hit) >= 0 && !(hit.flags & LVHT_ONITEMSTATEICON))
            c.editClicked();
        return 0;
    }
    case LVN_KEYDOWN: {
        const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
        // With no selection, selectedRow gives -1 and Space does nothing.
        if (key.wVKey == VK_SPACE) {
            const int row = selectedRow();
            if (row >= 0)
                toggleRow(row);
        }
        return 0;
    }
    default: return 0;
    }
}

void SiteListView::toggleRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // The new state is read from the controller, because the cache may hold another row.
    controller_->rowChecked(row, !controller_->row(row).checked);
    // The cache may still hold this row's old check, so it is dropped before the redraw asks
    // again.
    cachedRow_ = -1;
    ListView_RedrawItems(list_, row, row);
}

LRESULT SiteListView::draw(NMLVCUSTOMDRAW& draw)
{
    switch (draw.nmcd.dwDrawStage) {
    // Asking for item notifications is what makes CDDS_ITEMPREPAINT arrive below.
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
        const int row = static_cast<int>(draw.nmcd.dwItemSpec);
        // An expired temporary block keeps its text but is drawn greyed.
        if (row >= 0 && row < rowCount() && controller_->row(row).expired)
            draw.clrText = GetSysColor(COLOR_GRAYTEXT);
        return CDRF_DODEFAULT;
    }
    default: return CDRF_DODEFAULT;
    }
}

void SiteListView::resetCount()
{
    cachedRow_ = -1;
    // NOSCROLL keeps the scroll position and NOINVALIDATEALL avoids a full repaint. The
    // InvalidateRect that follows repaints the client area without erasing it.
    ListView_SetItemCountEx(list_, rowCount(), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    InvalidateRect(list_, nullptr, FALSE);
}

void SiteListView::rowsRemoved(int first)
{
    // The selection is read before the recount, while it still names the old row.
    const int selected = selectedRow();
    resetCount();
    // A selected row at or after first now shows another entry, so selection and focus are
    // cleared. For example, with first 5, a selection on row 7 is cleared and one on row 3 is
    // kept. With no selection (-1), nothing changes.
    if (selected >= first)
        ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
}

void SiteListView::rowsChanged(int first, int count)
{
    cachedRow_ = -1;
    // Only the rows on screen are drawn again: redrawing a range visits every row in it,
    // and a recount reports all 700,000.
    const int top = ListView_GetTopIndex(list_);
    // Worked example: first 10, count 50, top 20 and 30 rows per page give last = min(60, 51) - 1
    // = 50 and from = max(10, 20) = 20, so rows 20..50 are redrawn. The +1 covers a partly shown
    // row at the bottom.
    const int last = std::min(first + count, top + ListView_GetCountPerPage(list_) + 1) - 1;
    const int from = std::max(first, top);
    // The range is empty when all the changed rows lie above or below the screen.
    if (from <= last)
        ListView_RedrawItems(list_, from, last);
}

int SiteListView::selectedRow() const
{
    // Returns -1 when no row is selected. LVS_SINGLESEL allows at most one selected row.
    return ListView_GetNextItem(list_, -1, LVNI_SELECTED);
}

void SiteListView::selectRow(int row)
{
    if (row < 0) {
        // A negative row clears the selection but leaves the focus where it was.
        ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
        return;
    }
    // Clearing every row first keeps exactly one row selected. The focus moves with the selection
    // so that Space and the arrows start from it.
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list_, row, FALSE);
}

void SiteListView::sizeColumns(int firstWidth, int leastLastWidth)
{
    // Computed here: the list's own "use header" sizing may measure every row, and there
    // can be 700,000.
    ListView_SetColumnWidth(list_, 0, firstWidth);
    RECT inside;
    GetClientRect(list_, &inside);
    // The last column gets the client width minus the first column, but never less than
    // leastLastWidth. For example, client 500, first 300 and least 150 give 200, while a client of
    // 400 gives 150.
    ListView_SetColumnWidth(list_, 1, std::max(leastLastWidth, static_cast<int>(inside.right) - firstWidth));
}

} // namespace vorlentix::win32
