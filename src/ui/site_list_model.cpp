/*
 * Presents the session's entry vector, held by reference and never copied, as a flat two-column
 * table whose first column carries each entry's enabled flag as a check box. Reads go straight to
 * the vector, and the three edit methods wrap each change in the begin/end or dataChanged calls
 * the view needs. setData is the one path by which a user's click on a check box reaches an entry,
 * announced through itemChecked.
 */
#include "ui/site_list_model.h"
#include "online/qt_text.h"

namespace vorlentix {

SiteListModel::SiteListModel(std::vector<SiteEntry>& entries, QObject* parent)
    : QAbstractTableModel(parent), entries_(entries)
{
}

int SiteListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent means a row, and no row has children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int SiteListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const
{
    // A row past the end yields no data rather than a read outside the vector.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SiteEntry& e = entry(index.row());
    if (role == Qt::DisplayRole) {
        auto text = index.column() == SiteColumn ? std::string_view(e.site) : e.column();
        return fromUtf8(text);
    }
    if (role == Qt::CheckStateRole && index.column() == SiteColumn)
        return e.enabled ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool SiteListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the site column's check box is writable; flags gives no cell the editable flag, so the
    // texts stay read-only.
    if (role != Qt::CheckStateRole || index.column() != SiteColumn || index.row() >= rowCount())
        return false;
    bool enabled = value.value<Qt::CheckState>() == Qt::Checked;
    SiteEntry& e = entries_[static_cast<std::size_t>(index.row())];
    // Setting the same state again succeeds without a signal, so itemChecked fires only on a real
    // switch.
    if (e.enabled == enabled)
        return true;
    e.enabled = enabled;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit itemChecked(index.row());
    return true;
}

Qt::ItemFlags SiteListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == SiteColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == SiteColumn ? QStringLiteral("Сайт") : QStringLiteral("Заблокирован до");
}

void SiteListModel::appendEntry(SiteEntry entry)
{
    // The new row's index is the old size: with 3 entries it goes in as row 3.
    int row = rowCount();
    beginInsertRows({}, row, row);
    entries_.push_back(std::move(entry));
    endInsertRows();
}

void SiteListModel::setEntry(int row, SiteEntry entry)
{
    // The row must already exist; the whole row, columns 0 to 1, is marked changed.
    entries_[static_cast<std::size_t>(row)] = std::move(entry);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void SiteListModel::removeEntry(int row)
{
    // The row must exist; the begin/end pair lets the view drop it while the vector shrinks.
    beginRemoveRows({}, row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
}

} // namespace vorlentix
