// The yardstick of the start-up benchmark: a bare Qt 6 window that only
// shows itself.
#include <QApplication>
#include <QWidget>

#include "startup_trace.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bench::ReportWhenShown(QStringLiteral("bare window"));
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare window"));
  window.show();
  return QApplication::exec();
}
