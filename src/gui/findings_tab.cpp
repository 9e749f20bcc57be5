/*
 * Shows a package's findings as a sortable table with a level filter and a search field, and below
 * it a list of fixed findings that folds open. Input goes one way: a filter choice, typed text, a
 * sort, a copy or an opened row is posted to the EventThread, which calls the UIApp. Results come
 * back through the binding on app.findings.view to showView, which hands the view to the two
 * models. The table model does not filter or sort; it displays the order it is given. Two row
 * numberings are therefore in play, the row on screen and the index into table->rows, and rowAt
 * translates the first into the second.
 */
#include "gui/findings_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/binding.h"
#include "gui/main_window.h"

namespace gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A row's height for one line of text and its icon.
int RowHeight(const QWidget* w) { return std::max(w->fontMetrics().height(), 16) + 8; }

}  // namespace

FindingsTableModel::FindingsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void FindingsTableModel::setView(const ui::FindingsView& view) {
  // A model reset costs the view its selection and current row, so it is kept for changes to what
  // the table displays. A view that differs elsewhere, in fixedLine for instance, is stored
  // without one. showView tests the same three fields; the two conditions must stay alike.
  if (view.table == view_.table && view.shown == view_.shown && view.marker == view_.marker) {
    view_ = view;
    return;
  }
  beginResetModel();
  view_ = view;
  endResetModel();
}

// Gives the index into table->rows, or nothing for the marker row and for rows out of range. With
// shown = {4, 7} and a marker, row 1 gives 7 and row 2, the marker, gives nothing.
std::optional<std::uint32_t> FindingsTableModel::rowAt(int row) const {
  if (!view_.shown || row < 0 || static_cast<std::size_t>(row) >= view_.shown->size()) return {};
  return (*view_.shown)[static_cast<std::size_t>(row)];
}

// The marker counts as one more row after the findings: two shown findings and a marker make 3. A
// valid parent has no children, as Qt expects of a flat table.
int FindingsTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !view_.shown) return 0;
  return static_cast<int>(view_.shown->size()) + (view_.marker.empty() ? 0 : 1);
}

int FindingsTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ui::kFindingColumns;
}

// Each level's icon is fetched from the style on first use and kept in the slot its enum value
// selects. A new level needs both a place in icons_ and a case here, since the slot is
// dereferenced at the end.
const QIcon& FindingsTableModel::icon(ui::FindingLevel level) const {
  std::optional<QIcon>& slot = icons_[static_cast<std::size_t>(level)];
  if (!slot) {
    QStyle* style = QApplication::style();
    switch (level) {
      case ui::FindingLevel::kError:
        slot = style->standardIcon(QStyle::SP_MessageBoxCritical);
        break;
      case ui::FindingLevel::kWarning:
        slot = style->standardIcon(QStyle::SP_MessageBoxWarning);
        break;
      case ui::FindingLevel::kOther:
        slot = style->standardIcon(QStyle::SP_MessageBoxInformation);
        break;
      case ui::FindingLevel::kNone:
        // A null icon still fills the slot, so this level is not looked up again.
        slot = QIcon();
        break;
    }
  }
  return *slot;
}

QVariant FindingsTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ui::kFindingColumns) {
    return {};
  }
  // After the range check above, no index can only mean the marker row: every other row below
  // rowCount() has its entry in shown.
  const std::optional<std::uint32_t> at = rowAt(index.row());
  if (!at) {
    // The marker row, one cell across the table.
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
      case Qt::ToolTipRole:
        // Only column 0 carries the text, because showView spans that cell across the whole row.
        return index.column() == 0 ? Q(view_.marker) : QVariant();
      case Qt::FontRole: {
        QFont font;
        font.setItalic(true);
        return font;
      }
      case kRowRole:
        // 0 is a valid index into table->rows, so the marker answers -1.
        return -1;
      default:
        return {};
    }
  }
  // A view that has shown must also have the table its indices refer to.
  const ui::FindingRow& row = view_.table->rows[*at];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Q(ui::FindingCell(*view_.table, row, index.column()));
    case Qt::ToolTipRole:
      // A long file, path or message is cut in its cell.
      if (index.column() == ui::kFileColumn || index.column() == ui::kPathColumn ||
          index.column() == ui::kMessageColumn) {
        return Q(ui::FindingCell(*view_.table, row, index.column()));
      }
      return {};
    case Qt::DecorationRole:
      if (index.column() == ui::kLevelColumn) return icon(row.level);
      return {};
    case kRowRole:
      // The index into table->rows, not the row on screen, so it stays the same for a finding
      // however the table is sorted.
      return static_cast<int>(*at);
    default:
      return {};
  }
}

QVariant FindingsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= ui::kFindingColumns) return {};
  return Q(ui::FindingsHeader(section));
}

Qt::ItemFlags FindingsTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The marker is read, never selected, copied or opened.
  if (!rowAt(index.row())) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Called by the table view when the header's sort changes. No row moves here: the request goes out
// through onSort, and a new order arrives later through setView. Column -1 asks for the output's
// order.
void FindingsTableModel::sort(int column, Qt::SortOrder order) {
  if (onSort) onSort(column, order == Qt::DescendingOrder);
}

FixedFindingsModel::FixedFindingsModel(QObject* parent) : QAbstractListModel(parent) {}

void FixedFindingsModel::setTable(std::shared_ptr<const ui::FindingsTable> table) {
  // Being handed the same table again leaves the list's selection alone.
  if (table == table_) return;
  beginResetModel();
  table_ = std::move(table);
  endResetModel();
}

int FixedFindingsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !table_) return 0;
  return static_cast<int>(table_->fixed.size());
}

QVariant FixedFindingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      return Q(ui::FixedFindingText(*table_, static_cast<std::size_t>(index.row())));
    default:
      return {};
  }
}

FindingsTableView::FindingsTableView(FindingsTableModel* model, QWidget* parent)
    : QTableView(parent) {
  setObjectName(names::kFindingsTable);
  setAccessibleName(QStringLiteral("Находки"));
  setModel(model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the table for the next widget instead of walking through its cells.
  setTabKeyNavigation(false);
  setWordWrap(false);
  setIconSize(QSize(16, 16));  // the theme's icons come in different sizes
  // Every row one line high, so the view places any of 100,000 rows without
  // measuring the others.
  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // A font 19 pixels high gives rows of 27; one of 12 still gives 24, since the 16-pixel icon sets
  // the minimum.
  rows->setDefaultSectionSize(RowHeight(this));
  // Fixed widths: fitting a column to its contents would measure every row.
  QHeaderView* header = horizontalHeader();
  header->setHighlightSections(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(ui::kMessageColumn, QHeaderView::Stretch);
  // The level and the mark fit their longest texts and the header's sort
  // arrow.
  const QFontMetrics metrics = header->fontMetrics();
  const int room = 40;
  header->resizeSection(ui::kLevelColumn,
                        metrics.horizontalAdvance(QStringLiteral("Предупреждение")) + 16 + room);
  header->resizeSection(ui::kTypeColumn, 90);
  header->resizeSection(ui::kFileColumn, 180);
  header->resizeSection(ui::kPathColumn, 110);
  header->resizeSection(ui::kNewColumn,
                        metrics.horizontalAdvance(Q(ui::FindingsHeader(ui::kNewColumn))) + room);
  // Output order until a header is clicked; a third click gives it back.
  header->setSortIndicatorClearable(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  // Enabling this sorts at once by the header's current section, which is why the indicator is set
  // to -1 first.
  setSortingEnabled(true);
}

// Copy is caught here because the base class would put only the current cell's text on the
// clipboard. Enter opens the current row alone, however many are selected.
void FindingsTableView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (onCopy) onCopy();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (onOpen && currentIndex().isValid()) onOpen(currentIndex());
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// Tasks posted from this class capture the app and copies of their values, never the tab or a
// widget, so one that runs late touches nothing of the GUI. The app and the event thread must
// outlive the tab.
FindingsTab::FindingsTab(ui::UIApp& app, EventThread& events, QWidget* parent)
    : QWidget(parent), app_(app), events_(events) {
  setObjectName(names::kFindingsTab);

  filter_ = new QComboBox;
  filter_->setObjectName(names::kFindingsFilter);
  filter_->setAccessibleName(QStringLiteral("Уровень"));
  filter_->setToolTip(QStringLiteral("Уровень"));
  for (ui::FindingsFilter f :
       {ui::FindingsFilter::kAll, ui::FindingsFilter::kErrors, ui::FindingsFilter::kWarnings}) {
    filter_->addItem(Q(ui::FindingsFilterText(f)), static_cast<int>(f));
  }
  // Connected after the items are added: the first item added to an empty box becomes current, and
  // that would post a choice nobody made. The filter is read from the item's data, so it does not
  // depend on the item's position.
  connect(filter_, &QComboBox::currentIndexChanged, this, [this](int at) {
    const auto filter = static_cast<ui::FindingsFilter>(filter_->itemData(at).toInt());
    events_.Post([&app = app_, filter] { app.onFindingsFilterChosen(filter); });
  });

  search_ = new QLineEdit;
  search_->setObjectName(names::kFindingsSearch);
  search_->setPlaceholderText(QStringLiteral("Поиск"));
  search_->setAccessibleName(QStringLiteral("Поиск"));
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Each edit posts its own search; they run in the order typed, so the last text is applied
    // last.
    events_.Post([&app = app_, typed = text.toStdString()] { app.onFindingsSearched(typed); });
  });
  // Ctrl+F anywhere in the tab goes to the search.
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QShortcut::activated, search_, [this] {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  });

  model_ = new FindingsTableModel(this);
  table_ = new FindingsTableView(model_);
  // Set once the view exists, so the sort its constructor sets off finds no handler and posts
  // nothing.
  model_->onSort = [this](int column, bool descending) {
    events_.Post([&app = app_, column, descending] { app.onFindingsSorted(column, descending); });
  };
  // Sorting from the keyboard, as a header click does (the header takes no
  // focus): Ctrl+1 to Ctrl+6 sort by that column, again the other way round;
  // Ctrl+0 back to the output's order.
  for (int column = 0; column <= ui::kFindingColumns; ++column) {
    // Keys count from 1 and sections from 0: Ctrl+3 sorts section 2. The digit keys suffice for up
    // to nine columns.
    auto* key = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + column)),
                              this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, table_, [this, column] {
      QHeaderView* header = table_->horizontalHeader();
      if (column == 0) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        model_->sort(-1, Qt::AscendingOrder);
        return;
      }
      // If section 2 is sorted ascending, Ctrl+3 makes it descending, and pressing it again
      // ascending. Unlike header clicks, this never returns to the output's order; Ctrl+0 does.
      const bool same = header->sortIndicatorSection() == column - 1;
      const Qt::SortOrder order = same && header->sortIndicatorOrder() == Qt::AscendingOrder
                                      ? Qt::DescendingOrder
                                      : Qt::AscendingOrder;
      table_->sortByColumn(column - 1, order);
    });
  }
  table_->onCopy = [this] { copySelected(); };
  table_->onOpen = [this](const QModelIndex& index) { open(index); };
  connect(table_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { open(index); });

  fixed_ = new QToolButton;
  fixed_->setObjectName(names::kFindingsFixed);
  fixed_->setCheckable(true);
  fixed_->setAutoRaise(true);
  fixed_->setArrowType(Qt::RightArrow);
  fixed_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  fixed_->setFocusPolicy(Qt::StrongFocus);
  fixed_->hide();
  fixedModel_ = new FixedFindingsModel(this);
  fixedList_ = new QListView;
  fixedList_->setObjectName(names::kFindingsFixedList);
  fixedList_->setAccessibleName(QStringLiteral("Исправленные находки"));
  fixedList_->setModel(fixedModel_);
  fixedList_->setUniformItemSizes(true);
  fixedList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fixedList_->setMaximumHeight(RowHeight(fixedList_) * 6);
  fixedList_->hide();
  connect(fixed_, &QToolButton::toggled, this, [this](bool open) {
    fixed_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // isHidden() reports only whether the button itself was hidden, so the answer holds even while
    // the whole tab is off screen, when isVisible() would be false.
    fixedList_->setVisible(open && !fixed_->isHidden());
  });

  auto* bar = new QHBoxLayout;
  bar->addWidget(filter_);
  bar->addWidget(search_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(bar);
  layout->addWidget(table_, 1);
  layout->addWidget(fixed_, 0, Qt::AlignLeft);
  layout->addWidget(fixedList_);

  // Must stay last: Bind calls showView before it returns, and that uses the table, both models
  // and the fixed-findings widgets.
  Bind(app_.findings.view, this,
       [](FindingsTab* tab, const ui::FindingsView& view) { tab->showView(view); });
}

void FindingsTab::showView(const ui::FindingsView& view) {
  // Compared before setView, which overwrites the model's old view.
  const bool reset = view.table != model_->view().table || view.shown != model_->view().shown ||
                     view.marker != model_->view().marker;
  model_->setView(view);
  if (reset) {
    // A span belongs to a row number, not to the marker. Had the marker stood in row 3 and the new
    // view ten findings, the old span would cover the fourth finding's cells.
    table_->clearSpans();
    if (!view.marker.empty()) table_->setSpan(model_->rowCount() - 1, 0, 1, ui::kFindingColumns);
  }
  fixedModel_->setTable(view.table);
  fixed_->setText(Q(view.fixedLine));
  fixed_->setAccessibleName(fixed_->text());
  fixed_->setVisible(!view.fixedLine.empty());
  // The button keeps its checked state while hidden, so a list left open reappears when a view
  // with a fixed line comes again.
  fixedList_->setVisible(!view.fixedLine.empty() && fixed_->isChecked());
}

// Translates the selected screen rows into indices of table->rows. With shown = {9, 2, 5} and rows
// 2 and 0 selected in that order, sorting gives 0 and 2, and the task receives {9, 5}. The task
// holds the table itself, so the indices still fit if another view is shown before it runs.
void FindingsTab::copySelected() {
  const ui::FindingsView& view = model_->view();
  if (!view.table) return;
  std::vector<int> shown;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    shown.push_back(index.row());
  }
  // As they stand in the table, whatever order they were selected in.
  std::sort(shown.begin(), shown.end());
  std::vector<std::uint32_t> rows;
  for (int r : shown) {
    if (const auto at = model_->rowAt(r)) rows.push_back(*at);
  }
  if (rows.empty()) return;
  // Where each finding points takes reading its file: never here.
  events_.Post([&app = app_, table = view.table, rows] { app.onFindingsCopy(table, rows); });
}

// Reached by Enter and by double click. The marker row is enabled and can be double-clicked, but
// has no index, so nothing happens. The finding and the package root are taken now, as the view
// may be replaced before the task runs.
void FindingsTab::open(const QModelIndex& index) {
  const ui::FindingsView& view = model_->view();
  const auto at = model_->rowAt(index.row());
  if (!view.table || !at) return;
  events_.Post([&app = app_, finding = view.table->finding(view.table->rows[*at]),
                root = view.table->packageRoot] { app.onFindingActivated(finding, root); });
}

}  // namespace gui
