// One QGuiApplication per benchmark program, made on first use and kept for
// the program's life.
#pragma once

#include <QGuiApplication>

namespace benchsupport {

inline QGuiApplication& guiApp(const char* programName) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(programName), nullptr};
  static QGuiApplication* a = new QGuiApplication(argc, argv);
  return *a;
}

}  // namespace benchsupport
