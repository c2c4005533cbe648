// Tarvik: the window.
#include <QApplication>

#include "platform/std_descriptors.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  tarvik::EnsureStandardDescriptors();
  QApplication app(argc, argv);
  QApplication::setDesktopFileName("tarvik");
  QApplication::setOrganizationName("Tarvik");  // where the last folder used is kept
  QApplication::setApplicationName("tarvik");
  QApplication::setWindowIcon(tarvik::AppIcon());
  MainWindow fm_main(QApplication::arguments().mid(1));
  fm_main.show();
  return QApplication::exec();
}
