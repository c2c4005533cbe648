// The window's controls: built, named and coloured as the design has them,
// and placed in the design's arrangement, grown wherever the font's texts
// need more room than the design gave them.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSize>
#include <QToolButton>

class QFrame;
namespace tarvik::xi {
class Bevel;
class Button;
class DropHint;
class Panel;
class ProgressBar;
}  // namespace tarvik::xi

namespace tarvik {

// A list whose items carry the words a screen reader says for them
// (Qt::AccessibleTextRole): its name and value are those words.
class SpokenList : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
};

// The design's colours, whatever the desktop's palette: dark text on the
// light body, white fields. The window, its boxes and its dialogs take them,
// so that a dark desktop sees one look.
QPalette DesignPalette();

struct MainForm {
  // Builds every control inside `client`. Unless `showLog`, the log is a
  // window of its own that is never shown: in no tree a screen reader reads.
  void Build(QWidget* client, bool showLog);
  // Places the controls for the font they have; returns the client's size.
  // At the design's font every control takes the design's place and size.
  QSize Arrange();

  bool showLog = false;
  tarvik::xi::Panel* titleStrip = nullptr;
  QLabel* titleLabel = nullptr;
  // In the title strip, right of the name: the reader the files are for
  // and the disc lists set, and the button of the window's menu.
  QLabel* choicesLabel = nullptr;
  QToolButton* menuButton = nullptr;
  QToolButton* minimizeButton = nullptr;
  QToolButton* closeButton = nullptr;
  QFrame* body = nullptr;
  QLabel* modeLabel = nullptr;
  QComboBox* modeList = nullptr;
  tarvik::xi::DropHint* dropHint = nullptr;
  QLabel* dropHintLabel = nullptr;
  QLabel* sourceLabel = nullptr;
  QLineEdit* sourceField = nullptr;
  tarvik::xi::Button* sourceBrowseButton = nullptr;
  QLabel* destinationLabel = nullptr;
  QLineEdit* destinationField = nullptr;
  tarvik::xi::Button* destinationBrowseButton = nullptr;
  QLabel* levelLabel = nullptr;
  QComboBox* levelList = nullptr;
  tarvik::xi::Button* startButton = nullptr;
  tarvik::xi::Bevel* separator = nullptr;
  QLabel* progressLabel = nullptr;
  tarvik::xi::ProgressBar* progressBar = nullptr;
  QLabel* ratioLabel = nullptr;
  tarvik::xi::ProgressBar* ratioBar = nullptr;
  QPlainTextEdit* logView = nullptr;

 private:
  void NameParts();
  void SetDesignColours(QWidget* client);
};

// The list item texts a combo box must show whole, measured with `font`:
// whether the widest fits the list's width.
bool ListTextFits(const QComboBox* list, const QFont& font);

// Lets a screen reader say a SpokenList's item by its spoken words rather
// than by the text shown.
void InstallSpokenListAccessibility();

}  // namespace tarvik
