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
#include <algorithm>

#include "gui/binding.h"
#include "gui/main_window.h"

namespace gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

const std::string& Cell(const ui::PassRow& row, int column) {
  switch (column) {
    case PassTableModel::kStartColumn:
      return row.start;
    case PassTableModel::kReasonColumn:
      return row.reason;
    case PassTableModel::kDurationColumn:
      return row.duration;
    default:
      return row.outcome;
  }
}

// The roles a cell's text is given under.
const QList<int> kTextRoles{Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole};

}  // namespace

PassTableModel::PassTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void PassTableModel::setRows(const std::vector<std::shared_ptr<const ui::PassRow>>& next) {
  // A merge by id of two lists ordered newest first: rows_[0, i) already
  // equals next[0, j). Runs of new or dropped passes go in one block each.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < rows_.size() || j < next.size()) {
    if (j == next.size() || (i < rows_.size() && rows_[i]->id > next[j]->id)) {
      std::size_t end = i;
      while (end < rows_.size() && (j == next.size() || rows_[end]->id > next[j]->id)) ++end;
      beginRemoveRows({}, static_cast<int>(i), static_cast<int>(end) - 1);
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                  rows_.begin() + static_cast<std::ptrdiff_t>(end));
      endRemoveRows();
    } else if (i == rows_.size() || next[j]->id > rows_[i]->id) {
      std::size_t end = j;
      while (end < next.size() && (i == rows_.size() || next[end]->id > rows_[i]->id)) ++end;
      beginInsertRows({}, static_cast<int>(i), static_cast<int>(i + (end - j)) - 1);
      rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                   next.begin() + static_cast<std::ptrdiff_t>(j),
                   next.begin() + static_cast<std::ptrdiff_t>(end));
      endInsertRows();
      i += end - j;
      j = end;
    } else {
      int first = kColumnCount;
      int last = -1;
      // A row that did not change is the same row.
      for (int c = 0; c < kColumnCount && rows_[i] != next[j]; ++c) {
        if (Cell(*rows_[i], c) != Cell(*next[j], c)) {
          first = std::min(first, c);
          last = c;
        }
      }
      rows_[i] = next[j];
      if (last >= 0) {
        const int row = static_cast<int>(i);
        emit dataChanged(index(row, first), index(row, last), kTextRoles);
      }
      ++i;
      ++j;
    }
  }
}

std::uint64_t PassTableModel::idAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return 0;
  return rows_[static_cast<std::size_t>(row)]->id;
}

int PassTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PassTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant PassTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  const ui::PassRow& row = *rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:  // a long reason or error is cut in its cell
      return Q(Cell(row, index.column()));
    case Qt::TextAlignmentRole:
      if (index.column() == kDurationColumn) {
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
  switch (section) {
    case kStartColumn:
      return QStringLiteral("Начало");
    case kReasonColumn:
      return QStringLiteral("Причина");
    case kDurationColumn:
      return QStringLiteral("Длительность");
    case kOutcomeColumn:
      return QStringLiteral("Итог");
    default:
      return {};
  }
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
  header->setSectionResizeMode(PassTableModel::kStartColumn, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(PassTableModel::kDurationColumn, QHeaderView::ResizeToContents);
  header->setStretchLastSection(true);
  header->resizeSection(PassTableModel::kReasonColumn, 200);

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
  if (out.id == shown_.id && out.text == shown_.text) return;
  const bool samePass = out.id != 0 && out.id == shown_.id;
  QScrollBar* bar = output_->verticalScrollBar();
  const bool atBottom = bar->value() >= bar->maximum();
  const int position = bar->value();

  const std::string* before = shown_.text.get();
  const std::string* now = out.text.get();
  if (now == nullptr) {
    output_->clear();
  } else if (samePass && before != nullptr && *now == *before) {
    // Published again unchanged: nothing to redraw.
  } else if (samePass && before != nullptr && now->size() > before->size() &&
             now->compare(0, before->size(), *before) == 0) {
    // The running pass printed more: only its last line (which may have been
    // incomplete, or end in half a character) is written again, from the
    // last line break, where the text decodes the same either way. Should the
    // shown line not be that text (a carriage return splits it), the whole
    // text is set.
    const std::size_t nl = before->rfind('\n');
    const std::size_t from = nl == std::string::npos ? 0 : nl + 1;
    QTextDocument* doc = output_->document();
    const QTextBlock last = doc->lastBlock();
    if (last.text() ==
        QString::fromUtf8(before->data() + from, static_cast<qsizetype>(before->size() - from))) {
      QTextCursor cursor(doc);
      cursor.setPosition(last.position());
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.insertText(
          QString::fromUtf8(now->data() + from, static_cast<qsizetype>(now->size() - from)));
    } else {
      output_->setPlainText(QString::fromUtf8(now->data(), static_cast<qsizetype>(now->size())));
    }
  } else {
    output_->setPlainText(QString::fromUtf8(now->data(), static_cast<qsizetype>(now->size())));
  }
  shown_ = {out.id, out.text};

  // Another pass opens at its end, where its outcome is printed; the same
  // pass stays where the user left it, or at the end to follow it live.
  if (!samePass || atBottom) {
    bar->setValue(bar->maximum());
  } else {
    bar->setValue(position);
  }
}

}  // namespace gui
