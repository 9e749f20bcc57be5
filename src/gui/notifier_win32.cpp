#include <QCoreApplication>
#include <QGuiApplication>

#include "gui/notifier.h"

namespace gui {

bool Notifier::ShowsThroughTray() { return true; }

void Notifier::Notify(const QString& title, const QString& content) {
  // The tool's icon shows the message only while it is in the tray: after
  // the loop has ended, nothing puts an icon back.
  if (QSystemTrayIcon* icon = shared_.data()) {
    icon->showMessage(title, content, QSystemTrayIcon::Information);
    return;
  }
  if (!tray_) {
    tray_ = new QSystemTrayIcon(QGuiApplication::windowIcon(), QCoreApplication::instance());
    tray_->setObjectName(QString::fromUtf8(kTrayIconName));
    tray_->setToolTip(QString::fromUtf8(kNotificationAppName));
  }
  tray_->show();
  tray_->showMessage(title, content, QSystemTrayIcon::Information);
}

void Notifier::UseTrayIcon(QSystemTrayIcon* icon) {
  shared_ = icon;
  if (icon && tray_) {
    tray_->hide();
    delete tray_;
    tray_ = nullptr;
  }
}

void Notifier::Withdraw() {
  if (tray_) tray_->hide();
}

}  // namespace gui
