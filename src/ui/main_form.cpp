/*
 * Creates the main window's widgets, names and colours them, and computes their places. Build runs
 * first and once: it makes the parts, then calls NameParts and SetDesignColours, which need them
 * all to exist. Arrange works out the geometry from the fonts the widgets have at that moment and
 * returns the size the client needs, so it has to run again when a font or a text it measures
 * changes. The accessibility classes at the top make a SpokenList read its items' spoken text,
 * once their factory is installed.
 */
#include "ui/main_form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "ui/conversion_mode.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_decor.h"
#include "ui/xi/xi_panel.h"
#include "ui/xi/xi_progress_bar.h"

namespace tarvik {
namespace {

// The design's measures, at its font (11 pixels).
constexpr int kClientWidth = 505;
// Most of these are lower limits that Arrange raises for larger text; the margin and the log's
// height stay fixed. They add up: 8 + 357 + 7 + 125 + 8 is the client width of 505.
constexpr int kMargin = 8;
constexpr int kControlHeight = 21;
constexpr int kTitleHeight = 25;
constexpr int kListWidth = 145;
constexpr int kFieldWidth = 357;
constexpr int kBrowseWidth = 29;
constexpr int kStartWidth = 89;
constexpr int kDropHintWidth = 125;
constexpr int kDropHintHeight = 41;
constexpr int kLogHeight = 173;


QLabel* MakeLabel(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

// A label as tall and wide as its text, at (x, y).
void PlaceLabel(QLabel* label, int x, int y) {
  label->move(x, y);
  label->adjustSize();
}

// The width a list needs to show `text` whole with its arrow and frame.
int ListWidthFor(const QComboBox* list, const QFont& font) {
  const QFontMetrics metrics(font);
  int widest = 0;
  // Every item is measured, not just the current one, so the list needs no new width when the
  // selection changes.
  for (int i = 0; i < list->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(list);
  option.fontMetrics = metrics;
  // The style adds its own frame and arrow to the bare text size, so the result follows whichever
  // style is in use.
  return list->style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, metrics.height()), list).width();
}

// A list whose items carry a spoken text: its name and value are that
// text, so "ISO -> CSO" is read as "ISO to CSO". The popup's list reads the
// same texts from the items themselves.
class SpokenListAccessible : public QAccessibleWidget {
 public:
  explicit SpokenListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text type) const override {
    // Both roles read the current item at the time of the call, so no copy has to be kept up to
    // date. Other roles, such as the description, go to the base class.
    if (type == QAccessible::Name || type == QAccessible::Value)
      return List()->currentData(Qt::AccessibleTextRole).toString();
    return QAccessibleWidget::text(type);
  }
  // The one child is the popup's view, at index 0. childCount, child and indexOfChild have to
  // agree on this, or a screen reader walking the tree would lose its place.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(List()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == List()->view() ? 0 : -1;
  }
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction()) List()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QComboBox* List() const { return static_cast<QComboBox*>(widget()); }
};

// Qt passes the class name as the meta-object gives it, namespace included, so renaming the class
// or moving it would quietly turn this off. A null result leaves the object to Qt's other
// factories, as happens for the plain QComboBox of the levels.
QAccessibleInterface* SpokenListFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tarvik::SpokenList") && object && object->isWidgetType())
    return new SpokenListAccessible(static_cast<QComboBox*>(object));
  return nullptr;
}

}  // namespace

QPalette DesignPalette() {
  const QColor body(0xDB, 0xE0, 0xEE);
  // The arguments go by position: window text, button, light, dark, mid, text, bright text, base
  // and window. They fill every colour group, which is why the disabled colours are set
  // afterwards.
  QPalette palette(Qt::black, QColor(0xF0, 0xF0, 0xF0), Qt::white, QColor(0xA0, 0xA0, 0xA0),
                   QColor(0xC0, 0xC0, 0xC0), Qt::black, Qt::white, Qt::white, body);
  palette.setColor(QPalette::Highlight, QColor(0x33, 0x99, 0xFF));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
  palette.setColor(QPalette::ToolTipText, Qt::black);
  palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF0, 0xF0, 0xF0));
  return palette;
}

void InstallSpokenListAccessibility() {
  static bool installed = false;
  // Qt keeps a list of factories, so the flag stops repeated calls from adding this one again. The
  // flag has no lock: call this from the GUI thread.
  if (!installed) QAccessible::installFactory(SpokenListFactory);
  installed = true;
}

// Compares with the list's present width, so the answer means something only after the list has
// been placed.
bool ListTextFits(const QComboBox* list, const QFont& font) { return ListWidthFor(list, font) <= list->width(); }

// Each widget gets a parent here, which deletes it, so the raw pointers need no clean-up of their
// own. Nothing has its final place until Arrange runs.
void MainForm::Build(QWidget* client, bool withLog) {
  showLog = withLog;
  titleStrip = new tarvik::xi::Panel(client);
  titleLabel = new QLabel(titleStrip);
  choicesLabel = new QLabel(titleStrip);
  choicesLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  menuButton = new QToolButton(titleStrip);
  menuButton->setArrowType(Qt::DownArrow);
  minimizeButton = new QToolButton(titleStrip);
  closeButton = new QToolButton(titleStrip);
  for (QToolButton* button : {menuButton, minimizeButton, closeButton}) {
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);  // Ctrl+Q and the desktop's keys do what they do
  }
  minimizeButton->setIcon(xi::MinimizeIcon());
  closeButton->setIcon(xi::CloseIcon());

  body = new QFrame(client);
  body->setFrameStyle(QFrame::Panel | QFrame::Raised);
  body->setAutoFillBackground(true);

  modeLabel = MakeLabel("Mode:", body);
  modeList = new SpokenList(body);
  for (const ModeDescription& mode : Modes()) {
    // Items are added in the order of Modes(), so a row's index is also its ConversionMode value.
    // Sorting the list or adding a row of another kind would break that match.
    modeList->addItem(QString::fromStdString(mode.listText));
    modeList->setItemData(modeList->count() - 1, QString::fromStdString(mode.spokenText), Qt::AccessibleTextRole);
  }
  modeList->setCurrentIndex(0);

  dropHint = new tarvik::xi::DropHint(body);
  dropHintLabel = new QLabel("Drop file here", dropHint);
  dropHintLabel->setAlignment(Qt::AlignCenter);
  dropHintLabel->setWordWrap(true);

  sourceLabel = MakeLabel("Source:", body);
  sourceField = new QLineEdit(body);
  sourceBrowseButton = new tarvik::xi::Button("...", tarvik::xi::Button::Scheme::NeoSilver, body);
  destinationLabel = MakeLabel("Destination:", body);
  destinationField = new QLineEdit(body);
  destinationBrowseButton = new tarvik::xi::Button("...", tarvik::xi::Button::Scheme::NeoSilver, body);

  levelLabel = MakeLabel("Compression:", body);
  levelList = new QComboBox(body);
  levelList->addItems({"1 - Low compression", "2", "3", "4", "5 - Normal compression", "6", "7", "8",
                       "9 - High compression"});
  // Indexes start at 0, so 8 selects the ninth item, "9 - High compression".
  levelList->setCurrentIndex(8);
  startButton = new tarvik::xi::Button("Start", tarvik::xi::Button::Scheme::NeoDesert, body);

  separator = new tarvik::xi::Bevel(body);
  progressLabel = MakeLabel("Progress:", body);
  progressBar = new tarvik::xi::ProgressBar(
      100, false,
      {QColor(0x03, 0x80, 0x00), Qt::white, QColor(0xCD, 0xFF, 0xC6), QColor(0xAF, 0xFF, 0x9B),
       QColor(0x12, 0xB7, 0x00)},
      body);
  ratioLabel = MakeLabel("Ratio:", body);
  ratioBar = new tarvik::xi::ProgressBar(
      1000, true,
      {QColor(0x64, 0x64, 0x00), Qt::white, QColor(0xFF, 0xFF, 0xCE), QColor(0xFF, 0xFF, 0xDF),
       QColor(0xDC, 0xBC, 0x05)},
      body);

  // Hidden, the log is a window never shown: out of the form, and so out
  // of what a screen reader reads, yet still the window's own.
  logView = new QPlainTextEdit(showLog ? body : client);
  if (!showLog) logView->setWindowFlags(Qt::Window);
  logView->setReadOnly(true);
  logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logView->setFocusPolicy(Qt::ClickFocus);  // reached by a click only
  // Tab moves on to the next control and does not stay in the text once a click has put the focus
  // here.
  logView->setTabChangesFocus(true);

  NameParts();
  SetDesignColours(client);
}

// Gives the parts two kinds of name: object names, by which code and style sheets can find them,
// and accessible names, which are spoken. A new control needs a row in the first table, and one in
// the second if its own text doesn't say what it does.
void MainForm::NameParts() {
  const std::pair<QObject*, const char*> parts[] = {
      {titleStrip, "titleStrip"},
      {titleLabel, "titleLabel"},
      {choicesLabel, "choicesLabel"},
      {menuButton, "menuButton"},
      {minimizeButton, "minimizeButton"},
      {closeButton, "closeButton"},
      {body, "body"},
      {modeLabel, "modeLabel"},
      {modeList, "modeList"},
      {dropHint, "dropHint"},
      {dropHintLabel, "dropHintLabel"},
      {sourceLabel, "sourceLabel"},
      {sourceField, "sourceField"},
      {sourceBrowseButton, "sourceBrowseButton"},
      {destinationLabel, "destinationLabel"},
      {destinationField, "destinationField"},
      {destinationBrowseButton, "destinationBrowseButton"},
      {levelLabel, "levelLabel"},
      {levelList, "levelList"},
      {startButton, "startButton"},
      {separator, "separator"},
      {progressLabel, "progressLabel"},
      {progressBar, "progressBar"},
      {ratioLabel, "ratioLabel"},
      {ratioBar, "ratioBar"},
      {logView, "logView"},
  };
  for (const auto& [part, name] : parts) part->setObjectName(name);

  // What a screen reader says of each control.
  const std::pair<QWidget*, const char*> spoken[] = {
      {menuButton, "Menu"},
      {minimizeButton, "Minimize"},
      {closeButton, "Close"},
      {modeList, "Mode"},
      {dropHint, "Drop file here"},
      {sourceField, "Source file"},
      {sourceBrowseButton, "Choose the source file"},
      {destinationField, "Destination file"},
      {destinationBrowseButton, "Choose the destination file"},
      {levelList, "Compression level"},
      {progressBar, "Progress"},
      {ratioBar, "Ratio"},
      {logView, "Log"},
  };
  for (const auto& [part, name] : spoken) part->setAccessibleName(name);
  menuButton->setToolTip("Menu: files for a reader, disc lists, a library (Shift+F10, or a right click)");
  minimizeButton->setToolTip("Minimize");
  closeButton->setToolTip("Close");
  // A buddy links the visible label to its control, which accessibility tools can report as the
  // control's label.
  modeLabel->setBuddy(modeList);
  sourceLabel->setBuddy(sourceField);
  destinationLabel->setBuddy(destinationField);
  levelLabel->setBuddy(levelList);
}

void MainForm::SetDesignColours(QWidget* client) {
  const QPalette palette = DesignPalette();
  client->setPalette(palette);
  // Lists open their choices in windows of their own, which take the
  // desktop's palette unless told.
  for (QComboBox* list : {modeList, levelList}) list->view()->setPalette(palette);
  logView->setPalette(palette);
}

// Works from top to bottom, with y carrying the next free position inside the body, so a taller
// row pushes down all that follows. At the design's font the body is 455 pixels high with the log
// and 267 without it; the 25 of the title strip come on top.
QSize MainForm::Arrange() {
  const QFontMetrics metrics(body->font());
  QFont bold = titleLabel->font();
  const QFontMetrics boldMetrics(bold);
  // Controls as tall as the design's, or as their text needs.
  const int controlHeight = std::max(kControlHeight, metrics.height() + 8);
  // A label sits above its control, the control right below its text.
  const int labelToControl = std::max(16, metrics.height() + 3);

  // The right column: the drop hint and the "..." buttons.
  const int dropWidth = std::max(kDropHintWidth, metrics.horizontalAdvance(dropHintLabel->text()) / 2 + 24);
  const int browseWidth = std::max(kBrowseWidth, metrics.horizontalAdvance("...") + 16);
  const int modeWidth = std::max(kListWidth, ListWidthFor(modeList, modeList->font()));
  const int levelWidth = std::max(kListWidth, ListWidthFor(levelList, levelList->font()));
  // Measured for both words, so the button fits whichever of them it shows.
  const int startWidth =
      std::max(kStartWidth, std::max(metrics.horizontalAdvance("Start"), metrics.horizontalAdvance("Stop")) + 24);
  const int fieldWidth = std::max(kFieldWidth, modeWidth);
  // The widest of three needs wins: the design's width, the field row with the right column, and
  // the row of the level list and Start. A long item in either list can therefore widen the whole
  // window.
  const int clientWidth =
      std::max({kClientWidth, kMargin + fieldWidth + 7 + std::max(dropWidth, browseWidth) + kMargin,
                kMargin + levelWidth + 7 + startWidth + kMargin});
  const int rightX = clientWidth - kMargin - dropWidth;
  // At 505 wide this is 505 - 16 - 2 = 487.
  const int innerWidth = clientWidth - 2 * kMargin - 2;  // the bars', inside the body's frame

  // The title strip: the name at the left, minimize and close at the right.
  const int titleHeight = std::max(kTitleHeight, boldMetrics.height() + 11);
  titleStrip->setGeometry(0, 0, clientWidth, titleHeight);
  titleLabel->adjustSize();
  titleLabel->move(kMargin, (titleHeight - titleLabel->height()) / 2);
  const int buttonY = (titleHeight - 18) / 2;
  // The three buttons are 18 wide and 20 apart, counted from the right edge: at 505 they start at
  // 483, 463 and 443.
  closeButton->setGeometry(clientWidth - 22, buttonY, 18, 18);
  minimizeButton->setGeometry(clientWidth - 42, buttonY, 18, 18);
  menuButton->setGeometry(clientWidth - 62, buttonY, 18, 18);
  // The choices between the name and the buttons, cut short where they do not fit.
  const int choicesX = titleLabel->x() + titleLabel->width() + 12;
  // The label ends 68 from the right edge, 6 short of the menu button. The lower limit of 0 keeps
  // the width from going negative when the title is long.
  choicesLabel->setGeometry(choicesX, 0, std::max(0, clientWidth - 68 - choicesX), titleHeight);

  // The mode row, with the drop hint beside it.
  PlaceLabel(modeLabel, kMargin, 4);
  int y = modeLabel->y() + labelToControl;
  modeList->setGeometry(kMargin, y, modeWidth, controlHeight);
  // Finds how tall the hint becomes when wrapped to the box's width less 8. The 1000 is only spare
  // height for the measurement.
  const QRect hintText = metrics.boundingRect(QRect(0, 0, dropWidth - 8, 1000), Qt::TextWordWrap | Qt::AlignCenter,
                                              dropHintLabel->text());
  const int dropHeight = std::max(kDropHintHeight, hintText.height() + 12);
  dropHint->setGeometry(rightX, kMargin, dropWidth, dropHeight);
  // Read after the box has its geometry, since contentsRect follows the current size.
  dropHintLabel->setGeometry(dropHint->contentsRect());

  // Source and destination: label, field and "...".
  y = modeList->y() + controlHeight + 7;
  PlaceLabel(sourceLabel, kMargin, y);
  // The field must clear both its own label and the drop hint, which reaches down beside the mode
  // row. In the design both give 64: 48 + 16 from the label, and 8 + 41 + 15 from the hint. With
  // larger text, the greater one decides.
  y = std::max(y + labelToControl, dropHint->y() + dropHeight + 15);
  // Ends 7 before the right column, so it takes up any extra width of the window: 372 - 7 - 8 =
  // 357 at the design's size.
  sourceField->setGeometry(kMargin, y, rightX - 7 - kMargin, controlHeight);
  sourceBrowseButton->setGeometry(rightX, y, browseWidth, controlHeight);
  y += controlHeight + 3;
  PlaceLabel(destinationLabel, kMargin, y);
  y += labelToControl;
  destinationField->setGeometry(kMargin, y, rightX - 7 - kMargin, controlHeight);
  destinationBrowseButton->setGeometry(rightX, y, browseWidth, controlHeight);

  // Level and Start.
  y += controlHeight + 3;
  PlaceLabel(levelLabel, kMargin, y);
  y += labelToControl;
  levelList->setGeometry(kMargin, y, levelWidth, controlHeight);
  startButton->setGeometry(kMargin + levelWidth + 7, y, startWidth, controlHeight);

  // The bars under the separator.
  y += controlHeight + 7;
  separator->setGeometry(kMargin, y, innerWidth, 9);
  PlaceLabel(progressLabel, kMargin, y + 4);
  // Counted from the label, which sits 4 below the separator's top, and not from y, which still
  // holds the separator's place.
  y = progressLabel->y() + labelToControl;
  progressBar->setGeometry(kMargin, y, innerWidth, controlHeight);
  y += controlHeight + 7;
  PlaceLabel(ratioLabel, kMargin, y);
  y += labelToControl;
  ratioBar->setGeometry(kMargin, y, innerWidth, controlHeight);
  y += controlHeight;

  if (showLog) {
    // The 2 taken off for the bars is added back, so the log fills the width between the margins.
    logView->setGeometry(kMargin, y + 15, innerWidth + 2, kLogHeight);
    y = logView->y() + kLogHeight;
  }
  const int bodyHeight = y + 10;
  // The body's children are placed relative to it, so only the body itself is moved down by the
  // title's height.
  body->setGeometry(0, titleHeight, clientWidth, bodyHeight);
  return {clientWidth, titleHeight + bodyHeight};
}

}  // namespace tarvik

