/*
 * Serves the controller's rows to a Qt view as a two-column table without copying them: every
 * data() call asks the WindowController for the row. rows_ is the count the view has been told.
 * The rowsReset, rowsInserted, rowsRemoved and rowsChanged notices, called after the controller
 * changes, update rows_ inside the begin/end pairs that Qt requires. Checking a site cell goes
 * back to the controller through setData, and flags() withholds the check box from managed rows.
 */
#include "qt/site_list_model.h"

#include "app/app_texts.h"
#include "app/window_controller.h"
#include "qt/qt_text.h"

#include <QBrush>
#include <QIcon>
#include <QPalette>

namespace vorlentix::qt {

SiteListModel::SiteListModel(QObject* parent)
    : QAbstractTableModel(parent), lockIcon_(QStringLiteral(":/icons/lock.svg"))
{
}

int SiteListModel::rowCount(const QModelIndex& parent) const
{
    // Only the invisible root has rows, since this is a flat table.
    return parent.isValid() ? 0 : rows_;
}

int SiteListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const
{
    // Between a change and its notice the controller may hold fewer rows than the view.
    if (!index.isValid() || controller_ == nullptr || index.row() >= rows_
        || index.row() >= controller_->rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const app::RowView row = controller_->row(index.row());
        // Column 0 shows the site; any other column shows the end.
        return fromUtf8(index.column() == SiteColumn ? row.site : row.until);
    }
    case Qt::CheckStateRole:
        // The check box exists only in the site column.
        if (index.column() == SiteColumn)
            return controller_->row(index.row()).checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        // A locked row: the lock beside its end.
        if (index.column() == UntilColumn && controller_->row(index.row()).locked)
            return lockIcon_;
        return {};
    case Qt::ForegroundRole:
        // An expired row is drawn in the default palette's disabled text colour.
        if (controller_->row(index.row()).expired)
            return QBrush(QPalette().color(QPalette::Disabled, QPalette::Text));
        return {};
    case Qt::ToolTipRole:
        // The same hint is shown for every column of the row.
        return fromUtf8(controller_->rowHint(index.row()));
    default:
        return {};
    }
}

bool SiteListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only check-state edits of the site column are taken; anything else returns false.
    if (role != Qt::CheckStateRole || index.column() != SiteColumn || index.row() >= rows_ || !controller_)
        return false;
    // Anything other than Checked, PartiallyChecked included, counts as unchecked.
    controller_->rowChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags SiteListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // A row the machine's policy sets takes no change: its check box is not the user's.
    const bool managed = controller_ != nullptr && index.row() < rows_ && index.row() < controller_->rowCount() &&
                         controller_->row(index.row()).managed;
    if (index.column() == SiteColumn && !managed)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return fromUtf8(section == SiteColumn ? app::windowText::kSiteColumn : app::windowText::kUntilColumn);
}

void SiteListModel::rowsReset()
{
    beginResetModel();
    // A reset rereads the whole count, or sets 0 when there is no controller.
    rows_ = controller_ ? controller_->rowCount() : 0;
    endResetModel();
}

void SiteListModel::rowsInserted(int first, int count)
{
    // Inserting 3 rows at 5 announces rows 5 to 7 before the count grows.
    beginInsertRows({}, first, first + count - 1);
    rows_ += count;
    endInsertRows();
}

void SiteListModel::rowsRemoved(int first, int count)
{
    beginRemoveRows({}, first, first + count - 1);
    rows_ -= count;
    endRemoveRows();
}

void SiteListModel::rowsChanged(int first, int count)
{
    // The range is clamped to the rows already announced: with rows_ 10, first 8 and count 5 gives
    // rows 8 to 9 across both columns, and a start past the end emits nothing.
    if (count > 0 && first < rows_)
        emit dataChanged(index(first, 0), index(std::min(first + count, rows_) - 1, ColumnCount - 1));
}

} // namespace vorlentix::qt
