#include "gui/history_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <cstddef>

#include "gui/binding.h"
#include "gui/main_window.h"

namespace gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Utf8(const std::string& text, std::size_t from = 0) {
  return QString::fromUtf8(text.data() + from, static_cast<qsizetype>(text.size() - from));
}

// The roles a cell's text is given under.
const QList<int> kTextRoles{Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole};

}  // namespace

PassTableModel::PassTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void PassTableModel::setRows(const std::vector<std::shared_ptr<const ui::PassRow>>& next) {
  for (const ui::RowStep& step : ui::DiffRows(rows_, next)) {
    const auto at = static_cast<std::ptrdiff_t>(step.at);
    const auto count = static_cast<std::ptrdiff_t>(step.count);
    const int row = static_cast<int>(step.at);
    switch (step.kind) {
      case ui::RowStep::kRemove:
        beginRemoveRows({}, row, row + static_cast<int>(count) - 1);
        rows_.erase(rows_.begin() + at, rows_.begin() + at + count);
        endRemoveRows();
        break;
      case ui::RowStep::kInsert:
        beginInsertRows({}, row, row + static_cast<int>(count) - 1);
        rows_.insert(rows_.begin() + at, next.begin() + at, next.begin() + at + count);
        endInsertRows();
        break;
      case ui::RowStep::kChange:
        rows_[step.at] = next[step.at];
        emit dataChanged(index(row, step.firstColumn), index(row, step.lastColumn), kTextRoles);
        break;
    }
  }
  // The rows that read the same are their new objects too.
  rows_ = next;
}

std::uint64_t PassTableModel::idAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return 0;
  return rows_[static_cast<std::size_t>(row)]->id;
}

int PassTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PassTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ui::kPassColumns;
}

QVariant PassTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ui::kPassColumns) {
    return {};
  }
  const ui::PassRow& row = *rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:  // a long reason or error is cut in its cell
      return Q(ui::PassCell(row, index.column()));
    case Qt::TextAlignmentRole:
      if (index.column() == ui::kPassDurationColumn) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      }
      return {};
    case kIdRole:
      return QVariant::fromValue(qulonglong{row.id});
    default:
      return {};
  }
}

QVariant PassTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= ui::kPassColumns) return {};
  return Q(ui::PassHeader(section));
}

HistoryTab::HistoryTab(ui::UIApp& app, EventThread& events, QWidget* parent)
    : QWidget(parent), app_(app), events_(events) {
  setObjectName(names::kHistoryTab);

  model_ = new PassTableModel(this);
  table_ = new QTableView;
  table_->setObjectName(names::kHistoryTable);
  table_->setAccessibleName(QStringLiteral("История проходов"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the table for the output rather than walking its cells.
  table_->setTabKeyNavigation(false);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  // One line of text a row: the history is read as a list.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  QHeaderView* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  // The start and the duration have a fixed form; the reason and the
  // outcome take what is left.
  header->setSectionResizeMode(ui::kPassStartColumn, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(ui::kPassDurationColumn, QHeaderView::ResizeToContents);
  header->setStretchLastSection(true);
  header->resizeSection(ui::kPassReasonColumn, 200);

  output_ = new QPlainTextEdit;
  output_->setObjectName(names::kHistoryOutput);
  output_->setAccessibleName(QStringLiteral("Вывод прохода"));
  output_->setReadOnly(true);
  // Selectable from the keyboard too, so its text can be read and copied
  // without a mouse.
  output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Live output arrives in many small insertions; none of them is undone.
  output_->setUndoRedoEnabled(false);
  output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  output_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

  Bind(app_.history.view, model_,
       [](PassTableModel* m, const ui::HistoryView& view) { m->setRows(view.rows); });
  Bind(app_.history.output, this,
       [](HistoryTab* tab, const ui::OutputView& out) { tab->showOutput(out); });

  // The selection stays on its pass as rows come and go; only what the user
  // chose is told, once.
  auto posted = std::make_shared<std::uint64_t>(0);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, posted] {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    const std::uint64_t id = rows.isEmpty() ? 0 : model_->idAt(rows.first().row());
    if (id == *posted) return;
    *posted = id;
    events_.Post([&app = app_, id] { app.onHistorySelected(id); });
  });

  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  split->addWidget(table_);
  split->addWidget(output_);
  // The table's four columns need more room than the output's lines.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setSizes({3, 2});

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(split);
}

void HistoryTab::showOutput(const ui::OutputView& out) {
  const ui::OutputStep step = ui::NextOutputStep(shown_, out);
  if (step.kind == ui::OutputStep::kKeep) {
    shown_ = out;
    return;
  }
  QScrollBar* bar = output_->verticalScrollBar();
  const bool atBottom = bar->value() >= bar->maximum();
  const int position = bar->value();
  switch (step.kind) {
    case ui::OutputStep::kClear:
      output_->clear();
      break;
    case ui::OutputStep::kExtend: {
      // Only the last line is written again. Should the document's last
      // block not read as that line (a separator of its own in it), the whole
      // text is set.
      QTextDocument* doc = output_->document();
      const QTextBlock last = doc->lastBlock();
      if (last.text() == Utf8(*shown_.text, step.from)) {
        QTextCursor cursor(doc);
        cursor.setPosition(last.position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(Utf8(*out.text, step.from));
      } else {
        output_->setPlainText(Utf8(*out.text));
      }
      break;
    }
    default:
      output_->setPlainText(Utf8(*out.text));
      break;
  }
  shown_ = out;
  if (!step.samePass || atBottom) {
    bar->setValue(bar->maximum());
  } else {
    bar->setValue(position);
  }
}

}  // namespace gui
