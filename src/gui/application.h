// The Qt application object and the toolkit, for the "ui" command's wiring.
//
// Call order, all on the main thread:
//   1. RegisterApplicationMetadata()          (optional: CreateApplication does it)
//   2. auto toolkit = MakeToolkit(argc, argv)  creates the QApplication
//   3. ui::UIApp app(provider, deps, bugReport, *toolkit); app.init();
//                                             init calls BuildWindow
//   4. ui::UIManager(watch, app).Run()         calls app.Run(): RunWithSplash,
//                                             maybe ShowError, then RunLoop
//   5. after Run returns: flush the streams and std::_Exit(0); the
//      toolkit, the window and the threads are never destroyed.
#pragma once

#include <QApplication>
#include <memory>

#include "gui/qt_toolkit.h"

namespace gui {

inline constexpr char kApplicationName[] = "kv-workspace.exe";
inline constexpr char kApplicationVersion[] = "1.0.0";
inline constexpr char kDesktopFileName[] = "kv.workspace";
inline constexpr char kIconResource[] = ":/Icon.png";

// The application's name, organisation domain, version and desktop file
// name. Needs no QApplication yet; calling it again changes nothing.
void RegisterApplicationMetadata();

// The metadata, then the QApplication for `argc`/`argv` (which must outlive
// it) with the window icon, when the build carries one.
std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv);

// CreateApplication, then a toolkit that keeps the application alive.
std::unique_ptr<QtToolkit> MakeToolkit(int& argc, char** argv);

}  // namespace gui
