// The find page `TFindPtntFrm`: searches patients as the user types, shows the patients in a
// grid and the current patient's sessions and work orders as a tree; choosing a node chooses
// the page the program opens. It lives only while shown and frees itself on close.
#pragma once

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidgetItem>
#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "dataset/dataset.h"
#include "state.h"
#include "ui/pageform.h"

class QLabel;

namespace corvane {

// What a node of the session tree stands for; each node owns its own.
struct TNodeData {
    double SessionDate = 0; // the `sessdate_asfloat` key of the session
    std::int32_t Kind = 0;
    std::string WorkOrderNumber; // empty for session nodes
    bool HasDeviceChoice = false;
    std::string SessionDateText;
    std::string PatientNameText;
};

// Node kinds: sessions 0 (no threshold), 1 (thresholds), 2 (and a device), 3 (device data);
// work orders 4 repair, 5 return for credit, 6 loss and damage, 7 order.
constexpr std::int32_t kNodeRepair = 4;
constexpr std::int32_t kNodeReturn = 5;
constexpr std::int32_t kNodeLoss = 6;
constexpr std::int32_t kNodeOrder = 7;

// The state image of a node kind.
int StateImageOf(std::int32_t kind);
// The page (PageState) that a node kind opens.
std::uint8_t PageOfKind(std::int32_t kind);

class TNodeItem : public QTreeWidgetItem {
public:
    explicit TNodeItem(const QString& text, TNodeData data);
    TNodeData Data;
};

// The patients in last-name order as a table model: a cursor of its own on `newclient_`, read
// only for the rows a view shows, so that nothing grows with the practice when the page opens.
class TPatientGridModel : public QAbstractTableModel {
public:
    explicit TPatientGridModel(QObject* parent); // empty until Reset
    void Reset();                                // on the current records of `newclient_`

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The row of the record a cursor on the same records stands on, -1 if none.
    int RowOf(const dataset::Dataset& cursor) const;
    dataset::Bookmark BookmarkAt(int row) const;
    std::int32_t PatientAt(int row) const; // its `clientidno`, 0 for no row
    const dataset::Dataset& Cursor() const { return cursor_; }
    void SetTitles(const QStringList& titles) { titles_ = titles; }

private:
    bool MoveTo(int row) const;
    mutable dataset::Dataset cursor_{"findgrid_"};
    QStringList titles_;
};

// The patient grid: a view over that model, with the calls of a table widget that the page and
// its users make.
class TPatientGrid : public QTableView {
public:
    explicit TPatientGrid(QWidget* parent);
    TPatientGridModel* Model() const { return model_; }
    int rowCount() const { return model_->rowCount(); }
    int currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
    void setCurrentCell(int row, int column);
    // A copy of a cell's text (nullptr outside the grid).
    std::unique_ptr<QTableWidgetItem> item(int row, int column) const;

private:
    TPatientGridModel* model_;
};

class TFindPtntFrm : public TPageForm {
    Q_OBJECT

public:
    TFindPtntFrm(MainFrmCalls& main, bool cancelEnabled, QWidget* parent,
                 ProgramState& state = Program());

    void FormShow() override;

    // The closing commands; each hides the page, shows the main toolbar again, calls the main
    // window's ReturnFromFind and frees the page.
    void btn_selectClick();
    void btn_cancelClick();
    void btn_newClick();
    // A page button: PageState := page, then close.
    void PageButtonClick(std::uint8_t page);
    // Closes the page as its own buttons do, with PageState as it is.
    void CloseFind();

    // Search as you type: the key released in search edit `which` (0 last name, 1 first
    // name, 2 home phone, 3 account number).
    void SearchKeyUp(int which);
    // Rebuilds the tree for the current patient and selects the node of session `date`.
    void BuildSessionTree();
    void SelectNode(QTreeWidgetItem* node);
    QTreeWidgetItem* NodeOfSession(double sessionDate) const;

    TPatientGrid* grid_patients = nullptr;
    QTreeWidget* tv_sessions = nullptr;
    std::array<QLineEdit*, 4> SearchEdits{};
    QPushButton* btn_select = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_new = nullptr;
    QPushButton* btn_expand = nullptr;
    QPushButton* btn_collapse = nullptr;
    QPushButton* btn_order = nullptr;
    QWidget* pnl_nav = nullptr;
    QWidget* pnl_service = nullptr;
    QLabel* img_picture = nullptr;
    // By PageState: patient, counselling, order, fitting, repair, return, loss.
    std::array<QRadioButton*, 7> PageRadios{};
    std::array<QPushButton*, 7> PageButtons{};

    std::int32_t SelectedKind() const { return selectedKind_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillGrid();
    void GridRowChanged(int row);
    void SelectGridRowOfCurrent();
    void ShowPicture();
    void LeaveSearchEdit();

    ProgramState& state_;
    std::int32_t rememberedPatient_ = 0;
    double rememberedSession_ = 0;
    std::string rememberedWorkOrder_;
    int lastMouseUpY_ = 0;
    std::int32_t selectedKind_ = 0;
    bool creating_ = true;
    bool filling_ = false;
    bool treeEnterPressed_ = false; // an Enter released in the tree was pressed there
    double scaleV_ = 1.0;
    double scaleH_ = 1.0;
    QPixmap picture_;
};

} // namespace corvane
