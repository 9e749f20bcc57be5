#include "gui/main_window.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <iterator>
#include <memory>
#include <optional>

#include "gui/binding.h"
#include "gui/findings_tab.h"
#include "gui/history_tab.h"
#include "ui/form_edits.h"
#include "ui/validation_echoes.h"

namespace gui {

namespace {

// fromStdString decodes UTF-8, so the view model's strings must be UTF-8 to show correctly.
QString Q(const std::string& text) { return QString::fromStdString(text); }

void MakeBold(QWidget* w) {
  QFont font = w->font();
  font.setBold(true);
  w->setFont(font);
}

// A label bound to a value: plain text, since the value may come from a
// package (its name, its versions). What it stands for goes into the
// accessible description; ShowLabel keeps the accessible name on the text.
QLabel* BoldCentredLabel(const char* name, const char* role) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleDescription(QString::fromUtf8(role));
  label->setAlignment(Qt::AlignCenter);
  MakeBold(label);
  return label;
}

QPushButton* Button(const char* text, const char* name) {
  auto* button = new QPushButton(QString::fromUtf8(text));
  button->setObjectName(name);
  button->setAccessibleName(QString::fromUtf8(text));
  return button;
}

// The accessible name is set again with each state because the text can change; otherwise a screen
// reader would go on reading the name given in Button.
void ShowButton(QPushButton* button, const ui::ButtonState& state) {
  button->setText(Q(state.text));
  button->setAccessibleName(button->text());
  button->setEnabled(state.enabled);
  button->setVisible(state.visible);
}

// A screen reader hears what the label shows; while it shows nothing, what it
// stands for.
void ShowLabel(QLabel* label, const std::string& text) {
  label->setText(Q(text));
  label->setAccessibleName(text.empty() ? label->accessibleDescription() : label->text());
}

// Replaces the text unless it is already shown, so the cursor stays put.
void ShowText(QPlainTextEdit* edit, const QString& text) {
  if (edit->toPlainText() != text) edit->setPlainText(text);
}

// Wraps between words where it can and inside a word where it must, so a long path or token
// without spaces still fits the width.
QPlainTextEdit* WrappingTextEdit(const char* name, const char* accessible) {
  auto* edit = new QPlainTextEdit;
  edit->setObjectName(name);
  edit->setAccessibleName(QString::fromUtf8(accessible));
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return edit;
}

}  // namespace

MainWindow::MainWindow(ui::UIApp& app, EventThread& events) : app_(app), events_(events) {
  setObjectName(names::kWindow);
  setWindowTitle(Q(app.title()));
  resize(800, 320);

  auto* tabs = new QTabWidget;
  tabs->setObjectName(names::kTabs);
  tabs->setAccessibleName(QStringLiteral("Вкладки"));
  tabs->addTab(formTab(), QStringLiteral("Настройки подключения"));
  tabs->addTab(logsTab(), QStringLiteral("Лог синхронизации"));
  tabs->addTab(validationTab(), QStringLiteral("Валидация"));
  const int findings = tabs->addTab(new FindingsTab(app, events), QStringLiteral("Находки"));
  tabs->addTab(new HistoryTab(app, events), QStringLiteral("История"));
  Bind(app.findings.view, tabs, [findings](QTabWidget* t, const ui::FindingsView& view) {
    t->setTabText(findings, Q(view.title));
  });
  tabs->setCurrentIndex(0);

  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->addWidget(statusPanel());
  stack->addWidget(versionRow(app.usedPacketName, names::kPacketName, "Пакет",
                              app.usedPacketVersion, names::kPacketVersion, "Версия пакета"));
  stack->addWidget(versionRow(app.usedFactoryVersion, names::kFactoryVersion, "Kovral.Factory",
                              app.usedStudioVersion, names::kStudioVersion, "Kovral.Studio"));
  stack->addWidget(updateFactoryButton());
  stack->addWidget(tabs);
  // Height beyond what the rows need stays empty at the bottom.
  stack->addStretch(1);
  setCentralWidget(content);
  passStatusBar();

  // Running durations and the status bar's count go on without any event;
  // ticked here, since the event thread may be held by npm for minutes.
  // Only while the history says so: an idle window wakes for nothing.
  auto* tick = new QTimer(this);
  tick->setInterval(kTickMs);
  connect(tick, &QTimer::timeout, this, [&history = app.history] { history.Tick(); });
  Bind(app.history.view, tick, [](QTimer* t, const ui::HistoryView& view) {
    if (view.ticking && !t->isActive()) t->start();
    if (!view.ticking) t->stop();
  });
}

void MainWindow::passStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(names::kStatusBar);

  auto* line = new QLabel;
  line->setObjectName(names::kPassStatus);
  line->setTextFormat(Qt::PlainText);  // a reason names a package's file
  line->setAccessibleDescription(QStringLiteral("Состояние проходов"));
  // The bar cuts a long outcome (an error's text) at the buttons; the
  // tooltip holds it whole.
  Bind(app_.history.view, line, [](QLabel* label, const ui::HistoryView& view) {
    ShowLabel(label, view.statusLine);
    label->setToolTip(label->text());
  });

  auto* applyNow = Button("Применить сейчас", names::kApplyNow);
  applyNow->setToolTip(QStringLiteral("F5"));
  auto* pause = Button("Пауза", names::kPause);
  connect(applyNow, &QPushButton::clicked, this,
          [this] { post([&app = app_] { app.onApplyNowTapped(); }); });
  connect(pause, &QPushButton::clicked, this,
          [this] { post([&app = app_] { app.onPauseTapped(); }); });
  // Wherever the focus is in the window; a disabled button ignores it. The
  // button's own shortcut would take the focus from where the user types.
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(f5, &QShortcut::activated, applyNow, &QPushButton::click);
  Bind(app_.passButtons, applyNow, [pause](QPushButton* b, const ui::PassButtons& buttons) {
    ShowButton(b, buttons.applyNow);
    ShowButton(pause, buttons.pause);
  });

  bar->addWidget(line, 1);
  bar->addPermanentWidget(applyNow);
  bar->addPermanentWidget(pause);
  // Shown over the passes' line, which comes back when the message goes;
  // the buttons stay.
  Bind(app_.statusMessage, bar, [](QStatusBar* b, const std::string& text) {
    if (!text.empty()) b->showMessage(Q(text), kStatusMessageMs);
  });
}

QWidget* MainWindow::statusPanel() {
  auto* bugReport = Button("BugReport", names::kBugReport);
  connect(bugReport, &QPushButton::clicked, this,
          [this] { post([&app = app_] { app.onBugReportTapped(); }); });

  QLabel* status = BoldCentredLabel(names::kStatus, "Статус синхронизации");
  auto* enable = Button("Включить", names::kEnable);
  auto* disable = Button("Выключить", names::kDisable);
  connect(enable, &QPushButton::clicked, this,
          [this] { post([&app = app_] { app.onEnableTapped(); }); });
  connect(disable, &QPushButton::clicked, this,
          [this] { post([&app = app_] { app.onDisableTapped(); }); });
  // The label and both buttons follow one value, never a mix of two states.
  Bind(app_.status, status, [enable, disable](QLabel* label, const ui::StatusView& view) {
    ShowLabel(label, view.syncStatus());
    ShowButton(enable, view.enableBtn);
    ShowButton(disable, view.disableBtn);
  });

  auto* grid = new QGridLayout;
  for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 1);
  grid->addWidget(bugReport, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(status, 0, 1);
  // A hidden button takes no room, so the visible one sits at the right edge.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(enable);
  buttons->addWidget(disable);
  grid->addLayout(buttons, 0, 2);

  QLabel* validation = BoldCentredLabel(names::kValidationStatus, "Статус валидации");
  Bind(app_.validationStatus, validation, ShowLabel);

  auto* panel = new QWidget;
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->addLayout(grid);
  rows->addWidget(validation);
  return panel;
}

QWidget* MainWindow::versionRow(common::Observable<std::string>& left, const char* leftName,
                                const char* leftRole, common::Observable<std::string>& right,
                                const char* rightName, const char* rightRole) {
  QLabel* leftLabel = BoldCentredLabel(leftName, leftRole);
  QLabel* rightLabel = BoldCentredLabel(rightName, rightRole);
  Bind(left, leftLabel, ShowLabel);
  Bind(right, rightLabel, ShowLabel);

  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  grid->addWidget(leftLabel, 0, 0);
  grid->addWidget(rightLabel, 0, 1);
  return row;
}

QWidget* MainWindow::updateFactoryButton() {
  // Straight in the window's stack: hidden, it leaves no row and no spacing.
  auto* button = Button("Обновить версию Kovral.Factory", names::kUpdateFactory);
  connect(button, &QPushButton::clicked, this,
          [this] { post([&app = app_] { app.onUpdateFactoryTapped(); }); });
  // The icon is looked up when the button first shows: a theme lookup costs
  // tens of milliseconds, and the button is hidden at start.
  Bind(app_.updateFactoryBtn, button, [](QPushButton* b, const ui::ButtonState& state) {
    if (state.visible && b->icon().isNull()) {
      b->setIcon(b->style()->standardIcon(QStyle::SP_ArrowUp));
    }
    ShowButton(b, state);
  });
  return button;
}

QWidget* MainWindow::formTab() {
  struct Item {
    const char* label;
    const char* hint;
    const char* name;
  };
  // In the order of the form; the entries' order below follows it.
  const Item items[] = {
      {"Path", "Путь до директории с репозиторием проекта на локальном компьютере",
       names::kPathEntry},
      {"Env",
       "Имя контура, с которым происходит синхронизация. Например, dev-factory или "
       "config-ivanov-factory",
       names::kEnvEntry},
      {"Redis Dsn", "DSN для подключения к redis на вашем контуре", names::kRedisDsnEntry},
      {"Redis MasterName", "Имя мастера для redis sentinel на вашем контуре",
       names::kRedisMasterEntry},
      {"Redis Password", "Пароль для доступа к redis на вашем контуре", names::kRedisPasswordEntry},
  };

  static_assert(std::size(items) == ui::kFormEntryCount);

  auto* tab = new QWidget;
  auto* form = new QFormLayout;
  // What the user changed since the last "Отменить", against the values that
  // click puts back, which arrive late while the event thread is busy.
  struct Form {
    std::array<QLineEdit*, ui::kFormEntryCount> entries{};
    ui::FormEditing editing;

    ui::FormTexts shown() const {
      ui::FormTexts texts;
      for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = entries[i]->text().toStdString();
      return texts;
    }
  };
  auto state = std::make_shared<Form>();
  for (std::size_t index = 0; index < ui::kFormEntryCount; ++index) {
    const Item& item = items[index];
    auto* entry = new QLineEdit;
    entry->setObjectName(item.name);
    auto* label = new QLabel(QString::fromUtf8(item.label));
    label->setObjectName(QString::fromUtf8(item.name) + QStringLiteral("Label"));
    label->setBuddy(entry);
    entry->setAccessibleName(label->text());

    auto* hint = new QLabel(QString::fromUtf8(item.hint));
    hint->setObjectName(QString::fromUtf8(item.name) + QStringLiteral("Hint"));
    hint->setWordWrap(true);
    QFont small = hint->font();
    if (small.pointSizeF() > 0) {
      small.setPointSizeF(small.pointSizeF() * 0.85);
      hint->setFont(small);
    }
    entry->setAccessibleDescription(hint->text());

    auto* field = new QWidget;
    auto* fieldRows = new QVBoxLayout(field);
    fieldRows->setContentsMargins(0, 0, 0, 0);
    fieldRows->setSpacing(2);
    fieldRows->addWidget(entry);
    fieldRows->addWidget(hint);
    form->addRow(label, field);
    state->entries[index] = entry;
    connect(entry, &QLineEdit::textChanged, this,
            [state, index] { state->editing.TextChanged(static_cast<ui::FormEntry>(index)); });
  }
  state->entries[ui::kFormRedisPassword]->setEchoMode(QLineEdit::Password);

  // Filled when built and whenever the view model puts the stored values back;
  // typing stays in the entries until "Применить" takes it.
  Bind(app_.formValues, state->entries[0], [state](QLineEdit*, const config::SyncConfiguration& c) {
    state->editing.Refill(ui::FormTextsOf(c), state->shown(),
                          [&state](ui::FormEntry entry, const std::string& text) {
                            state->entries[entry]->setText(Q(text));
                          });
  });

  auto* cancel = Button("Отменить", names::kCancel);
  auto* submit = Button("Применить", names::kSubmit);
  submit->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this, state] {
    state->editing.Cancelled();
    post([&app = app_] { app.onFormCancel(); });
  });
  connect(submit, &QPushButton::clicked, this, [this, state] {
    const ui::FormEdits edits = state->editing.Submitted(state->shown());
    post([&app = app_, edits] { app.onFormSubmitEdits(edits); });
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(submit);

  auto* rows = new QVBoxLayout(tab);
  rows->addLayout(form);
  rows->addLayout(buttons);
  rows->addStretch(1);
  // The form is taller than the window's 320 units leave it: it scrolls
  // rather than making the window grow when shown.
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(tab);
  return scroll;
}

QWidget* MainWindow::logsTab() {
  auto* list = new QListWidget;
  list->setObjectName(names::kLogList);
  list->setAccessibleName(QStringLiteral("Лог синхронизации"));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  list->setIconSize(QSize(16, 16));  // the theme's icons come in different sizes

  QPlainTextEdit* message = WrappingTextEdit(names::kLogMessage, "Сообщение лога");
  Bind(app_.logMessage, message,
       [](QPlainTextEdit* edit, const std::string& text) { ShowText(edit, Q(text)); });

  // Rows are updated in place, so a selected row stays selected by position
  // (as the list shows it) and the changes the update makes to the selection
  // reach no handler.
  auto refilling = std::make_shared<bool>(false);
  // Looked up with the first entry, not at start (see updateFactoryButton).
  struct RowIcons {
    QIcon error;
    QIcon info;
  };
  auto icons = std::make_shared<std::optional<RowIcons>>();
  Bind(app_.logs, list, [refilling, icons](QListWidget* l, const logs::UILogList& entries) {
    if (!entries.empty() && !icons->has_value()) {
      *icons = RowIcons{l->style()->standardIcon(QStyle::SP_MessageBoxWarning),
                        l->style()->standardIcon(QStyle::SP_DialogApplyButton)};
    }
    *refilling = true;
    const int count = static_cast<int>(entries.size());
    while (l->count() > count) delete l->takeItem(l->count() - 1);
    while (l->count() < count) l->addItem(new QListWidgetItem);
    for (int i = 0; i < count; ++i) {
      const logs::UILog& entry = entries[static_cast<std::size_t>(i)];
      QListWidgetItem* item = l->item(i);
      item->setText(Q(entry.Timestamp + " " + entry.Title));
      item->setIcon(entry.Type == logs::UILogTypeError ? (*icons)->error : (*icons)->info);
    }
    *refilling = false;
  });
  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this, list, refilling] {
            if (*refilling) return;
            const QModelIndexList rows = list->selectionModel()->selectedRows();
            if (rows.isEmpty()) {
              post([&app = app_] { app.onLogUnselected(); });
              return;
            }
            // The entry at that position now, which the row may not show yet.
            const logs::UILogList entries = app_.logs.Get();
            const auto row = static_cast<std::size_t>(rows.first().row());
            if (row >= entries.size()) return;
            post([&app = app_, entry = entries.shared(row)] { app.onLogSelected(*entry); });
          });

  auto* split = new QSplitter(Qt::Horizontal);
  split->setObjectName(names::kLogSplitter);
  split->setChildrenCollapsible(false);
  split->addWidget(list);
  split->addWidget(message);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  split->setSizes({1, 1});
  return split;
}

QWidget* MainWindow::validationTab() {
  QPlainTextEdit* edit = WrappingTextEdit(names::kValidationLog, "Валидация");

  // The user's typing goes to the view model and comes back as its value:
  // such an echo stays out of the widget, which may hold newer typing by
  // then; any other value (a new validation status) replaces the text.
  auto echoes = std::make_shared<ui::ValidationEchoes>();
  connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, echoes] {
    std::string typed = edit->toPlainText().toStdString();
    if (!echoes->Edited(typed)) return;
    post([&app = app_, typed = std::move(typed)] { app.onValidationLogEdited(typed); });
  });
  Bind(app_.validationLog, edit, [echoes](QPlainTextEdit* e, const std::string& value) {
    echoes->Arrived(value, [e](const std::string& text) { ShowText(e, Q(text)); });
  });
  return edit;
}

}  // namespace gui
