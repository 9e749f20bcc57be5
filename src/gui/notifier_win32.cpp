#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "gui/notifier.h"

namespace gui {

void Notifier::Notify(const QString& title, const QString& content) {
  if (!tray_) {
    tray_ = new QSystemTrayIcon(QGuiApplication::windowIcon(), QCoreApplication::instance());
    tray_->setObjectName(QString::fromUtf8(kTrayIconName));
    tray_->setToolTip(QString::fromUtf8(kNotificationAppName));
  }
  tray_->show();
  tray_->showMessage(title, content, QSystemTrayIcon::Information);
}

void Notifier::Withdraw() {
  if (tray_) tray_->hide();
}

}  // namespace gui
