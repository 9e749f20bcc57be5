// The tab "Находки": the last completed pass's validation findings in a
// table, the level chosen and the search above it, and below it the line of
// findings fixed since the pass before, which opens into their list. All of it
// is bound to the view model's Findings and holds no logic: the rows, their
// order and their texts come from there, a choice, a search or a click on a
// header only posts the view model's handler to the event thread, and Enter or
// a double click posts the row's finding, with its pass's package directory,
// to be opened.
//
// Threads: built and changed on the GUI thread only; the observables may
// change on any thread.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QIcon>
#include <QTableView>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/event_thread.h"
#include "ui/ui_app.h"

class QComboBox;
class QLineEdit;
class QListView;
class QToolButton;

namespace gui {

// The view model's rows as shown (FindingsView::shown), then the marker row
// when the output's bound left findings out. A new pass, another choice or
// another order resets the model: that costs the same for 100,000 rows as
// for ten, since the view asks for the visible cells only. Sorting is the
// view model's: sort() hands the request on to `onSort`.
class FindingsTableModel : public QAbstractTableModel {
 public:
  // The row's index in FindingsTable::rows; -1 on the marker row.
  static constexpr int kRowRole = Qt::UserRole;

  explicit FindingsTableModel(QObject* parent = nullptr);

  void setView(const ui::FindingsView& view);
  const ui::FindingsView& view() const { return view_; }
  // The table row shown at `row`; none on the marker row or outside.
  std::optional<std::uint32_t> rowAt(int row) const;

  // Told a header click (the column, or -1 for output order again).
  std::function<void(int column, bool descending)> onSort;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  const QIcon& icon(ui::FindingLevel level) const;

  ui::FindingsView view_;
  // Looked up when a row first needs one: a theme lookup costs tens of
  // milliseconds.
  mutable std::array<std::optional<QIcon>, 4> icons_;
};

// The findings of the previous pass that are gone, one line each.
class FixedFindingsModel : public QAbstractListModel {
 public:
  explicit FixedFindingsModel(QObject* parent = nullptr);

  void setTable(std::shared_ptr<const ui::FindingsTable> table);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::shared_ptr<const ui::FindingsTable> table_;
};

// The table over `model`, with rows of one height and columns of fixed
// widths, so that it draws 100,000 rows as fast as ten; it copies its selected
// rows on Ctrl+C and opens its current row on Enter, in place of the view's
// own handling of those keys. Sorting is the model's (FindingsTableModel::sort).
class FindingsTableView : public QTableView {
 public:
  explicit FindingsTableView(FindingsTableModel* model, QWidget* parent = nullptr);

  std::function<void()> onCopy;
  std::function<void(const QModelIndex& index)> onOpen;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class FindingsTab : public QWidget {
 public:
  // Binds to `app.findings`; the handlers run on `events`. Both must outlive
  // the tab.
  FindingsTab(ui::UIApp& app, EventThread& events, QWidget* parent = nullptr);

 private:
  void showView(const ui::FindingsView& view);
  void copySelected();
  void open(const QModelIndex& index);

  ui::UIApp& app_;
  EventThread& events_;
  FindingsTableModel* model_;
  FindingsTableView* table_;
  QComboBox* filter_;
  QLineEdit* search_;
  QToolButton* fixed_;
  FixedFindingsModel* fixedModel_;
  QListView* fixedList_;
};

}  // namespace gui
