// TrayIcon is the tool's icon in the system tray while the program runs: the
// application icon with a badge whose shape (not only its colour) tells how
// synchronisation stands, a tooltip of the window's status lines, and a menu
// with the window's own controls. It is bound to the view model's `tray`
// value and holds no logic: the menu's entries post the view model's
// handlers to the event thread, as the window's buttons do.
//
// The menu is made in any case, the icon when asked for: the toolkit asks
// for it on Windows, whose desktop notifications it also shows, and
// elsewhere when the desktop has a tray. Without it icon() is null.
//
// Threads: GUI thread only; the observable may change on any thread.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "gui/event_thread.h"
#include "ui/ui_app.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace gui {

// The object names tests find the tray's parts by.
namespace names {
inline constexpr char kTrayIcon[] = "trayIcon";
inline constexpr char kTrayMenu[] = "trayMenu";
inline constexpr char kTrayOpen[] = "trayOpenAction";
inline constexpr char kTrayToggle[] = "trayToggleAction";
inline constexpr char kTrayApplyNow[] = "trayApplyNowAction";
inline constexpr char kTrayPause[] = "trayPauseAction";
inline constexpr char kTrayExit[] = "trayExitAction";
}  // namespace names

inline constexpr char kTrayOpenText[] = "Открыть окно";
inline constexpr char kTrayExitText[] = "Выход";

// The sizes, in pixels, the tray's picture is drawn at: each one by hand, so
// that the badge stays sharp at the tray's 16 pixels as well.
inline constexpr std::array<int, 7> kTrayPictureSizes{16, 20, 24, 32, 40, 48, 64};

// `base` (the application icon) with the badge of `badge` in its lower right
// corner, at every size of kTrayPictureSizes. A null `base` gives a plain
// rounded square under the badge. Needs the QGuiApplication; GUI thread.
QIcon TrayPicture(ui::TrayBadge badge, const QIcon& base);
// The same on QApplication::windowIcon().
QIcon TrayPicture(ui::TrayBadge badge);

class TrayIcon : public QObject {
 public:
  // Binds to `app.tray`; the menu's entries post to `events`. "Открыть окно"
  // and a click on the icon show `window`; "Выход" closes it, then calls
  // `leave` (which ends the GUI loop also when the window was hidden or not
  // shown yet). `app` and `events` must outlive the tray icon. The icon,
  // made when `withIcon`, is made hidden: Show puts it in the tray.
  TrayIcon(ui::UIApp& app, EventThread& events, QWidget* window, std::function<void()> leave,
           bool withIcon);
  // Takes the icon out of the tray first.
  ~TrayIcon() override;

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Puts the icon in the tray.
  void Show();
  // Takes the icon out of the tray, so none is left behind by a process that
  // ends without running destructors.
  void Withdraw();

  // Null where there is no tray.
  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_.get(); }

 private:
  void apply(const ui::TrayView& view);
  void openWindow();
  const QIcon& picture(ui::TrayBadge badge);

  ui::UIApp& app_;
  EventThread& events_;
  QPointer<QWidget> window_;
  std::function<void()> leave_;
  // Without a parent: a menu popped up from the tray belongs to no window.
  std::unique_ptr<QMenu> menu_;
  QAction* toggle_ = nullptr;
  QAction* applyNow_ = nullptr;
  QAction* pause_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;  // a child of this object
  // Drawn once per badge (indexed by its value), when first shown.
  std::array<QIcon, 7> pictures_;
  bool hasBadge_ = false;
  ui::TrayBadge shownBadge_ = ui::TrayBadge::kOff;
};

}  // namespace gui
