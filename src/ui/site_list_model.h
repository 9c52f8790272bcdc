// The main window's list over the session's entries: two columns, the check box of the
// first is the entry's enabled flag. The entries are the store; this only presents them,
// so hundreds of thousands of rows cost nothing per row.
#pragma once

#include "blocklist/site_entry.h"

#include <QAbstractTableModel>

#include <utility>
#include <vector>

namespace vorlentix {

class SiteListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SiteColumn, UntilColumn, ColumnCount };

    explicit SiteListModel(std::vector<SiteEntry>& entries, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const SiteEntry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    void appendEntry(SiteEntry entry);
    void setEntry(int row, SiteEntry entry);
    void removeEntry(int row);

    // Runs `change`, which may rewrite the whole vector, as one reset of the view; the
    // view is told even when `change` throws half-way.
    template <class Change>
    void replaceAll(Change&& change)
    {
        ResetScope scope(*this);
        std::forward<Change>(change)();
    }

signals:
    // The user switched a row's check box.
    void itemChecked(int row);

private:
    struct ResetScope {
        explicit ResetScope(SiteListModel& model) : model(model) { model.beginResetModel(); }
        ~ResetScope() { model.endResetModel(); }
        ResetScope(const ResetScope&) = delete;
        ResetScope& operator=(const ResetScope&) = delete;
        SiteListModel& model;
    };

    std::vector<SiteEntry>& entries_;
};

} // namespace vorlentix
