// The list of sites: a report-style list view in virtual mode over the controller's rows.
// It asks for the texts, check boxes and hints of the rows it draws, keeps the texts of the
// last row asked for, greys ended blocks, draws a lock beside a locked row's end, and switches a row's check box on a click on the
// box and on Space.
#pragma once

#include "app/window_controller.h"
#include "win32/owned_handles.h"
#include "win32/window_base.h"

#include <string>

namespace vorlentix::win32 {

class SiteListView final : public Control {
public:
    SiteListView(HINSTANCE instance, HWND parent, int id);

    // The rows come from `controller` from now on.
    void attach(app::WindowController& controller) { controller_ = &controller; }
    HWND handle() const { return list_; }

    bool owns(HWND window) const override { return window == list_; }
    LRESULT notify(const NMHDR& header) override;

    // The controller's row count, kept where the user scrolled.
    void resetCount();
    // Rows from `first` on have gone: the count, and no selection left on a moved row.
    void rowsRemoved(int first);
    void rowsChanged(int first, int count);
    int selectedRow() const;
    void selectRow(int row);
    // The texts asked for last are read anew at the next question.
    void forgetCachedRow() { cachedRow_ = -1; }
    // The first column at its width, the last taking what is left.
    void sizeColumns(int firstWidth, int leastLastWidth);

private:
    void toggleRow(int row);
    LRESULT draw(NMLVCUSTOMDRAW& draw);
    int rowCount() const { return controller_ ? controller_->rowCount() : 0; }

    HWND list_ = nullptr;
    app::WindowController* controller_ = nullptr;
    // The texts of the row the list view asks for; valid until its next question.
    int cachedRow_ = -1;
    std::wstring cachedSite_;
    std::wstring cachedUntil_;
    bool cachedChecked_ = false;
    bool cachedLocked_ = false;
    // The lock drawn in a locked row's end column.
    OwnedImageList images_;
};

} // namespace vorlentix::win32
