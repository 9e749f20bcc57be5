// The tab "История": the passes of this session, newest first, in a table
// beside the output of the row the user selected. Both are bound to the view
// model's PassHistory and hold no logic: a selection only posts the view
// model's handler to the event thread, and the output shown is the one the
// view model publishes for that row (live while its pass runs).
//
// Threads: built and changed on the GUI thread only; the observables may
// change on any thread.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/event_thread.h"
#include "ui/ui_app.h"

class QPlainTextEdit;
class QTableView;

namespace gui {

// The view model's rows as a table of its columns (ui::PassColumn), as the
// view draws them. An update applies the view model's steps (ui::DiffRows),
// which keep each row's identity (its pass id): a new pass is inserted, a
// dropped one removed and a changed one told cell by cell, never the whole
// model reset, so the view's selection and current row stay on their pass
// and a screen reader is not sent back to the top.
class PassTableModel : public QAbstractTableModel {
 public:
  // The pass id of a row, as a qulonglong.
  static constexpr int kIdRole = Qt::UserRole;

  explicit PassTableModel(QObject* parent = nullptr);

  // Makes the rows `rows` (newest first, as the view model keeps them).
  void setRows(const std::vector<std::shared_ptr<const ui::PassRow>>& rows);
  // The pass id of row `row`; 0 outside the table.
  std::uint64_t idAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<std::shared_ptr<const ui::PassRow>> rows_;
};

class HistoryTab : public QWidget {
 public:
  // Binds to `app.history`; the selection's handler runs on `events`. Both
  // must outlive the tab.
  HistoryTab(ui::UIApp& app, EventThread& events, QWidget* parent = nullptr);

 private:
  // Applies the view model's step (ui::NextOutputStep) from what the area
  // shows to `out`.
  void showOutput(const ui::OutputView& out);

  ui::UIApp& app_;
  EventThread& events_;
  PassTableModel* model_;
  QTableView* table_;
  QPlainTextEdit* output_;
  ui::OutputView shown_;  // what the output area shows
};

}  // namespace gui
