#include "gui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cmath>
#include <utility>

#include "gui/binding.h"

namespace gui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The badge's side as a part of the picture's: large enough to read at 16
// pixels, small enough to leave the application icon recognisable.
constexpr double kBadgePart = 0.62;

// The badges are drawn on a 100 by 100 grid, scaled to the badge's side.
QPainterPath Circle() {
  QPainterPath p;
  p.addEllipse(QPointF(50, 50), 42, 42);
  return p;
}

QPainterPath Polygon(std::initializer_list<QPointF> points) {
  QPainterPath p;
  p.addPolygon(QPolygonF(QList<QPointF>(points)));
  p.closeSubpath();
  return p;
}

QPen Stroke(const QColor& colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The badge's outline, with a white rim that keeps it apart from the icon
// beneath whatever their colours.
void Outline(QPainter& p, const QPainterPath& shape, const QColor& fill) {
  p.strokePath(shape, Stroke(Qt::white, 16));
  p.fillPath(shape, fill);
}

void DrawBadge(QPainter& p, ui::TrayBadge badge) {
  const QColor white(Qt::white);
  switch (badge) {
    case ui::TrayBadge::kOff: {
      // A hollow ring with a dash: nothing is happening.
      const QColor grey(0x75, 0x75, 0x75);
      Outline(p, Circle(), white);
      p.strokePath(Circle(), Stroke(grey, 12));
      p.setPen(Stroke(grey, 13));
      p.drawLine(QPointF(30, 50), QPointF(70, 50));
      break;
    }
    case ui::TrayBadge::kRunning: {
      Outline(p, Circle(), QColor(0x15, 0x65, 0xc0));
      p.fillPath(Polygon({{38, 26}, {38, 74}, {76, 50}}), white);
      break;
    }
    case ui::TrayBadge::kValid: {
      Outline(p, Circle(), QColor(0x2e, 0x7d, 0x32));
      p.setPen(Stroke(white, 13));
      p.drawPolyline(QPolygonF({{27, 52}, {43, 68}, {73, 35}}));
      break;
    }
    case ui::TrayBadge::kWarnings: {
      Outline(p, Polygon({{50, 5}, {97, 92}, {3, 92}}), QColor(0xf9, 0xa8, 0x25));
      const QColor dark(0x21, 0x21, 0x21);
      p.setPen(Stroke(dark, 12));
      p.drawLine(QPointF(50, 36), QPointF(50, 62));
      p.setPen(Qt::NoPen);
      p.setBrush(dark);
      p.drawEllipse(QPointF(50, 79), 7, 7);
      break;
    }
    case ui::TrayBadge::kErrors: {
      Outline(p, Polygon({{50, 2}, {98, 50}, {50, 98}, {2, 50}}), QColor(0xc6, 0x28, 0x28));
      p.setPen(Stroke(white, 12));
      p.drawLine(QPointF(35, 35), QPointF(65, 65));
      p.drawLine(QPointF(65, 35), QPointF(35, 65));
      break;
    }
    case ui::TrayBadge::kNoResult: {
      // The one square: no pass has told anything yet, so nothing of the
      // round and pointed badges' meaning; three dots for "to follow".
      QPainterPath square;
      square.addRoundedRect(QRectF(10, 10, 80, 80), 14, 14);
      Outline(p, square, QColor(0x60, 0x7d, 0x8b));
      p.setPen(Qt::NoPen);
      p.setBrush(white);
      for (const double x : {28.0, 50.0, 72.0}) p.drawEllipse(QPointF(x, 50), 8, 8);
      break;
    }
    case ui::TrayBadge::kPaused: {
      Outline(p, Circle(), QColor(0x45, 0x5a, 0x64));
      p.setPen(Qt::NoPen);
      p.setBrush(white);
      p.drawRect(QRectF(31, 28, 14, 44));
      p.drawRect(QRectF(55, 28, 14, 44));
      break;
    }
  }
}

QImage DrawPicture(ui::TrayBadge badge, const QIcon& base, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF whole(0, 0, side, side);
  if (base.isNull()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x6f, 0xd8));
    p.drawRoundedRect(whole, side * 0.2, side * 0.2);
  } else {
    // At a device pixel ratio of 1: the picture's pixels are the tray's.
    p.drawPixmap(whole, base.pixmap(QSize(side, side), 1.0), QRectF());
  }
  const double badgeSide = std::round(side * kBadgePart);
  p.translate(side - badgeSide, side - badgeSide);
  p.scale(badgeSide / 100, badgeSide / 100);
  DrawBadge(p, badge);
  return image;
}

QAction* AddAction(QMenu& menu, const char* text, const char* name) {
  QAction* action = menu.addAction(QString::fromUtf8(text));
  action->setObjectName(QString::fromUtf8(name));
  return action;
}

void ShowAction(QAction* action, const ui::ButtonState& state) {
  action->setText(Q(state.text));
  action->setVisible(state.visible);
  action->setEnabled(state.enabled);
}

}  // namespace

QIcon TrayPicture(ui::TrayBadge badge, const QIcon& base) {
  QIcon icon;
  for (const int side : kTrayPictureSizes) {
    icon.addPixmap(QPixmap::fromImage(DrawPicture(badge, base, side)));
  }
  return icon;
}

QIcon TrayPicture(ui::TrayBadge badge) { return TrayPicture(badge, QApplication::windowIcon()); }

TrayIcon::TrayIcon(ui::UIApp& app, EventThread& events, QWidget* window,
                   std::function<void()> leave, bool withIcon)
    : app_(app),
      events_(events),
      window_(window),
      leave_(std::move(leave)),
      menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName(QString::fromUtf8(names::kTrayMenu));
  menu_->setAccessibleName(QString::fromUtf8(ui::kTrayTitle));
  connect(AddAction(*menu_, kTrayOpenText, names::kTrayOpen), &QAction::triggered, this,
          [this] { openWindow(); });
  // The texts are the view model's; these stand until the binding runs below.
  toggle_ = AddAction(*menu_, "Включить", names::kTrayToggle);
  applyNow_ = AddAction(*menu_, "Применить сейчас", names::kTrayApplyNow);
  pause_ = AddAction(*menu_, "Пауза", names::kTrayPause);
  connect(toggle_, &QAction::triggered, this,
          [this] { events_.Post([&app = app_] { app.onTrayToggleTapped(); }); });
  connect(applyNow_, &QAction::triggered, this,
          [this] { events_.Post([&app = app_] { app.onApplyNowTapped(); }); });
  connect(pause_, &QAction::triggered, this,
          [this] { events_.Post([&app = app_] { app.onPauseTapped(); }); });
  menu_->addSeparator();
  // As closing the window; the leave call also ends a loop that the closing
  // does not (the window hidden, a dialog still open, the splash up).
  connect(AddAction(*menu_, kTrayExitText, names::kTrayExit), &QAction::triggered, this, [this] {
    if (QWidget* w = window_.data()) w->close();
    if (leave_) leave_();
  });

  if (withIcon) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setObjectName(QString::fromUtf8(names::kTrayIcon));
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                openWindow();
              }
            });
  }
  Bind(app_.tray, this, [](TrayIcon* tray, const ui::TrayView& view) { tray->apply(view); });
}

TrayIcon::~TrayIcon() {
  Withdraw();
  // Before the menu it points to.
  delete icon_;
}

void TrayIcon::Show() {
  if (icon_) icon_->show();
}

void TrayIcon::Withdraw() {
  if (icon_) icon_->hide();
}

void TrayIcon::apply(const ui::TrayView& view) {
  ShowAction(toggle_, view.toggle);
  ShowAction(applyNow_, view.applyNow);
  ShowAction(pause_, view.pause);
  if (!icon_) return;
  icon_->setToolTip(Q(view.tooltip));
  // Setting the same picture again would redraw the tray for nothing.
  if (!hasBadge_ || view.badge != shownBadge_) {
    icon_->setIcon(picture(view.badge));
    hasBadge_ = true;
    shownBadge_ = view.badge;
  }
}

void TrayIcon::openWindow() {
  QWidget* w = window_.data();
  if (w == nullptr) return;
  // Out of the taskbar, but as it was before: a maximised window stays so.
  w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  w->show();
  w->raise();
  w->activateWindow();
}

const QIcon& TrayIcon::picture(ui::TrayBadge badge) {
  QIcon& drawn = pictures_.at(static_cast<std::size_t>(badge));
  if (drawn.isNull()) drawn = TrayPicture(badge);
  return drawn;
}

}  // namespace gui
