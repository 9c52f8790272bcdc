// The list's model over the controller's rows: two columns, the first with the entry's
// check box. The controller's entries are the store; the model keeps only the row count the
// view has been told, so hundreds of thousands of rows cost nothing per row.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

namespace vorlentix::app {
class WindowController;
}

namespace vorlentix::qt {

class SiteListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SiteColumn, UntilColumn, ColumnCount };

    explicit SiteListModel(QObject* parent = nullptr);
    void setController(app::WindowController* controller) { controller_ = controller; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The controller has changed its rows; these tell the view.
    void rowsReset();
    void rowsInserted(int first, int count);
    void rowsRemoved(int first, int count);
    void rowsChanged(int first, int count);

private:
    app::WindowController* controller_ = nullptr;
    int rows_ = 0;
    QIcon lockIcon_;
};

} // namespace vorlentix::qt
