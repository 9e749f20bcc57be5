// Linked into a test copy of kv-workspace that runs on Qt's own windows
// platform: it only watches. Its input comes through the X server (see
// ./run); what the program shows goes, one line per change, to the file that
// KV_SMOKE_REPORT names:
//   shown TITLE               the main window has shown
//   active                    the main window is the active window
//   focus NAME                the widget with the keyboard focus (its objectName)
//   key KEY NAME              a key press from the platform, and who got it
//   clicked NAME by KEY       a button was pressed; KEY: the last key from the
//                             platform that reached it, "none" if none did
//   dialog NAME TITLE: TEXT   a message box shows
//   enable VISIBLE ENABLED    the state of "Включить" (0 or 1 each)
//   status TEXT               the sync status label
//   validation TEXT           the validation status label
//   log ROWS TEXTS            the sync log: its entries, their texts as the list shows them
//   history TAB ROWS ROW0     the tab "История" (0 or 1), its table's rows, the first row
//   tab X Y TEXT              where the tab "История" is (its centre, in the
//                             window's coordinates), and the tab shown
//   row X Y SELECTED          where the history's first row is, and the id of
//                             the pass selected (0: none)
//   output LINES              the lines the output beside the history shows
//   pass TEXT                 the status bar's pass label
//   tray NAME VISIBLE ICON TIP  a tray icon: ICON hashes its image, TIP its tooltip
//   closed                    the main window got its close event
// Texts are on one line: line feeds become "\n".
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QChildEvent>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "gui/main_window.h"

namespace {

namespace names = gui::names;

QString OneLine(QString text) { return text.replace(QLatin1Char('\n'), QStringLiteral("\\n")); }

QString Name(const QObject* object) {
  if (object == nullptr) return QStringLiteral("-");
  return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                        : object->objectName();
}

QString IconHash(const QIcon& icon) {
  if (icon.isNull()) return QStringLiteral("none");
  const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
  const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
  return QString::fromLatin1(
      QCryptographicHash::hash(bits, QCryptographicHash::Sha1).toHex().left(12));
}

class Driver final : public QObject {
 public:
  explicit Driver(QFile* report) : report_(report) {
    // Made while the application object is being made: the rest waits for
    // the first event loop (the splash's).
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (auto* box = qobject_cast<QMessageBox*>(object)) {
          say(QStringLiteral("dialog %1 %2: %3")
                  .arg(Name(box), box->windowTitle(), OneLine(box->text())));
        } else if (object->objectName() == QLatin1String(names::kWindow) && !window_) {
          window_ = qobject_cast<QWidget*>(object);
          say(QStringLiteral("shown ") + window_->windowTitle());
        }
        break;
      case QEvent::WindowActivate:
        if (object == window_) say(QStringLiteral("active"));
        break;
      case QEvent::Close:
        if (object == window_) say(QStringLiteral("closed"));
        break;
      case QEvent::ChildAdded:
        // A tray icon need not be below the application or the window: its
        // parent may be an object of its own. Sent while the child is still
        // being made, so what it is can only be told later.
        if (!object->isWidgetType()) {
          candidates_.push_back(static_cast<QChildEvent*>(event)->child());
        }
        break;
      case QEvent::KeyPress:
        // Every widget on the way sees the press; the focus widget gets it first.
        if (event->spontaneous() && object == QApplication::focusWidget()) {
          const QString key = QKeySequence(static_cast<QKeyEvent*>(event)->key()).toString();
          lastKey_[object] = key;
          say(QStringLiteral("key %1 %2").arg(key, Name(object)));
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void start() {
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { say(QStringLiteral("focus ") + Name(now)); });
    // The widgets change on the GUI thread, from bindings: polling sees each
    // state the window settles on.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] { look(); });
    poll->start(50);
  }

  void look() {
    for (const QPointer<QObject>& candidate : std::exchange(candidates_, {})) {
      if (auto* tray = qobject_cast<QSystemTrayIcon*>(candidate.data())) trays_.push_back(tray);
    }
    if (!window_) return;
    auto* enable = window_->findChild<QPushButton*>(QLatin1String(names::kEnable));
    if (enable && enable != enable_) {
      enable_ = enable;
      connect(enable, &QPushButton::clicked, this, [this, enable] {
        say(QStringLiteral("clicked %1 by %2")
                .arg(Name(enable), lastKey_.value(enable, QStringLiteral("none"))));
      });
    }
    if (enable) {
      change(QStringLiteral("enable"),
             QStringLiteral("%1 %2").arg(int(enable->isVisible())).arg(int(enable->isEnabled())));
    }
    if (auto* status = window_->findChild<QLabel*>(QLatin1String(names::kStatus))) {
      change(QStringLiteral("status"), OneLine(status->text()));
    }

    if (auto* log = window_->findChild<QAbstractItemView*>(QLatin1String(names::kLogList))) {
      const QAbstractItemModel* model = log->model();
      const int rows = model ? model->rowCount() : 0;
      QStringList texts;
      for (int r = 0; r < rows; ++r) texts << model->index(r, 0).data().toString();
      change(QStringLiteral("log"),
             QStringLiteral("%1 %2").arg(rows).arg(OneLine(texts.join(QStringLiteral(" | ")))));
    }
    if (auto* validation = window_->findChild<QLabel*>(QLatin1String(names::kValidationStatus))) {
      change(QStringLiteral("validation"), OneLine(validation->text()));
    }

    bool hasTab = false;
    if (auto* tabs = window_->findChild<QTabWidget*>(QLatin1String(names::kTabs))) {
      for (int i = 0; i < tabs->count(); ++i) {
        hasTab |= tabs->tabText(i) == QStringLiteral("История");
      }
    }
    int rows = 0;
    QStringList first;
    auto* table = window_->findChild<QAbstractItemView*>(QLatin1String(names::kHistoryTable));
    if (table && table->model()) {
      const QAbstractItemModel* model = table->model();
      rows = model->rowCount();
      for (int c = 0; rows > 0 && c < model->columnCount(); ++c) {
        first << model->index(0, c).data().toString();
      }
    }
    if (auto* tabs = window_->findChild<QTabWidget*>(QLatin1String(names::kTabs))) {
      QPoint at(-1, -1);
      for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) != QStringLiteral("История")) continue;
        at = tabs->tabBar()->mapTo(window_, tabs->tabBar()->tabRect(i).center());
      }
      change(QStringLiteral("tab"), QStringLiteral("%1 %2 %3")
                                        .arg(at.x())
                                        .arg(at.y())
                                        .arg(tabs->tabText(tabs->currentIndex())));
    }
    if (auto* view = qobject_cast<QTableView*>(table); view && view->isVisible() && rows > 0) {
      const QRect cell = view->visualRect(view->model()->index(0, 1));
      const QPoint at = view->viewport()->mapTo(window_, cell.center());
      const QModelIndexList selected = view->selectionModel()->selectedRows();
      const qulonglong id =
          selected.isEmpty() ? 0 : selected.first().data(Qt::UserRole).toULongLong();
      change(QStringLiteral("row"), QStringLiteral("%1 %2 %3").arg(at.x()).arg(at.y()).arg(id));
    }
    if (auto* output = window_->findChild<QPlainTextEdit*>(QLatin1String(names::kHistoryOutput))) {
      change(QStringLiteral("output"),
             QString::number(output->toPlainText().isEmpty() ? 0 : output->blockCount()));
    }
    change(QStringLiteral("history"), QStringLiteral("%1 %2 %3")
                                          .arg(int(hasTab))
                                          .arg(rows)
                                          .arg(OneLine(first.join(QStringLiteral(" | ")))));
    if (auto* pass = window_->findChild<QLabel*>(QLatin1String(names::kPassStatus))) {
      change(QStringLiteral("pass"), OneLine(pass->text()));
    }

    for (QSystemTrayIcon* tray : trays_) {
      if (tray == nullptr) continue;
      change(QStringLiteral("tray ") + Name(tray),
             QStringLiteral("%1 %2 %3")
                 .arg(int(tray->isVisible()))
                 .arg(IconHash(tray->icon()), OneLine(tray->toolTip())));
    }
  }

  // Says "WHAT VALUE" when the value differs from the one said last.
  void change(const QString& what, const QString& value) {
    const auto said = last_.constFind(what);
    if (said != last_.constEnd() && *said == value) return;
    last_[what] = value;
    say(what + QLatin1Char(' ') + value);
  }

  void say(const QString& line) {
    report_->write((line + QLatin1Char('\n')).toUtf8());
    report_->flush();
  }

  QFile* report_;
  QPointer<QWidget> window_;
  QPointer<QPushButton> enable_;  // whose clicks are reported
  std::vector<QPointer<QObject>> candidates_;
  std::vector<QPointer<QSystemTrayIcon>> trays_;
  QHash<QObject*, QString> lastKey_;
  QHash<QString, QString> last_;  // the value said last, by what it is of
};

void InstallDriver() {
  // Made before the window; never closed, as the tool ends with _Exit and
  // each line is flushed.
  auto* report = new QFile(qEnvironmentVariable("KV_SMOKE_REPORT"));
  if (!report->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
    std::fprintf(stderr, "smoke driver: cannot open the report file (KV_SMOKE_REPORT)\n");
    std::_Exit(70);
  }
  qApp->installEventFilter(new Driver(report));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)
