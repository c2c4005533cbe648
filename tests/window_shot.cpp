// Shows the window as a desktop with another font or a dark palette would,
// for looking at it under a real window system (scripts/window-shots.sh):
//   window_shot [--points N] [--dark] [--drop FILE...]
// --drop converts the files as one dropped batch once the window is shown.
#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "ui/app_icon.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Tarvik");
  QApplication::setApplicationName("tarvik-shot");
  QApplication::setWindowIcon(tarvik::AppIcon());
  std::vector<std::string> drop;
  bool dropping = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--points" && i + 1 < argc) {
      QFont font = QApplication::font();
      font.setPointSize(std::stoi(argv[++i]));
      QApplication::setFont(font);
    } else if (arg == "--dark") {
      QPalette dark;
      for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x2B, 0x2B, 0x2B));
      for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xE8, 0xE8, 0xE8));
      QApplication::setPalette(dark);
    } else if (arg == "--drop") {
      dropping = true;
    } else if (dropping) {
      drop.push_back(arg);
    }
  }
  MainWindow window({"/debug"});
  window.show();
  if (!drop.empty()) QTimer::singleShot(300, &window, [&] { window.convertDroppedFiles(drop); });
  return QApplication::exec();
}
