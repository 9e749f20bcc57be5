#include "gui/application.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>

// At global scope: Q_INIT_RESOURCE declares the resource's initialiser in the
// enclosing namespace. Needed because kvgui is a static library, whose
// unreferenced resource object the linker would drop.
static void InitResources() {
#ifdef KV_GUI_HAS_ICON
  Q_INIT_RESOURCE(kvgui);
#endif
}

namespace gui {

void RegisterApplicationMetadata() {
  QCoreApplication::setOrganizationDomain(QString::fromUtf8(kApplicationName));
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationName));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(kApplicationVersion));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(kDesktopFileName));
}

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv) {
  RegisterApplicationMetadata();
  InitResources();
  auto app = std::make_unique<QApplication>(argc, argv);
  const QString icon = QString::fromUtf8(kIconResource);
  if (QFile::exists(icon)) QApplication::setWindowIcon(QIcon(icon));
  return app;
}

std::unique_ptr<QtToolkit> MakeToolkit(int& argc, char** argv) {
  return std::make_unique<QtToolkit>(CreateApplication(argc, argv));
}

}  // namespace gui
