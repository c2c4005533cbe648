// The window at any desktop: every text whole at the desktop's font sizes
// and screen densities (the test runs once per density), and the design's
// colours under a dark palette.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "ui/main_window.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_progress_bar.h"
#include "window_support.h"

using namespace tarvik::test;

namespace {

// What of the window's texts is cut or covered, one line each; empty when
// every text is whole.
QStringList CutTexts(MainWindow& w) {
  QStringList cut;
  const auto report = [&](const QWidget* part, const QString& what) { cut << part->objectName() + ": " + what; };
  QWidget* body = Part<QWidget>(w, "body");
  // findChildren also returns the widgets inside the window's dialogs. Those have another window()
  // and are skipped, as are hidden parts and parts without a name, which a report line could not
  // identify.
  for (QWidget* part : w.findChildren<QWidget*>()) {
    if (!part->isVisible() || part->window() != &w || part->objectName().isEmpty()) continue;
    const QFontMetrics metrics(part->font());
    // Inside the window, whole.
    const QRect inWindow(part->mapTo(&w, QPoint(0, 0)), part->size());
    // The part may sit several widgets deep, so its corner is mapped to window coordinates first.
    // geometry() below is already relative to the parent and compares with the parent's rect
    // directly.
    if (!w.rect().contains(inWindow)) report(part, "outside the window");
    if (part->parentWidget() && !part->parentWidget()->rect().contains(part->geometry()))
      report(part, "outside its parent");
    if (auto* label = qobject_cast<QLabel*>(part)) {
      const QRect room = label->contentsRect();
      // A wrapping label is laid out at the width it has, so too little room shows up as extra
      // height. Any other label is measured as a single line. Only the sizes are compared after
      // that, and an exact fit passes.
      const QRect needed = label->wordWrap()
                               ? metrics.boundingRect(room, Qt::TextWordWrap | label->alignment(), label->text())
                               : QRect(0, 0, metrics.horizontalAdvance(label->text()), metrics.height());
      if (needed.width() > room.width() || needed.height() > room.height())
        report(part, QString("\"%1\" needs %2x%3, has %4x%5")
                         .arg(label->text())
                         .arg(needed.width())
                         .arg(needed.height())
                         .arg(room.width())
                         .arg(room.height()));
    } else if (auto* list = qobject_cast<QComboBox*>(part)) {
      if (!tarvik::ListTextFits(list, list->font())) report(part, "an item is wider than the list");
      // The list needs 6 pixels of height beyond its text: a font 15 pixels high needs a list of
      // at least 21.
      if (list->height() < metrics.height() + 6) report(part, "lower than its text");
    } else if (auto* button = qobject_cast<tarvik::xi::Button*>(part)) {
      // The start button is measured with both "Start" and "Stop" whatever it shows now, so one
      // pass covers both. For the other buttons the two fixed words are skipped unless they are
      // the button's own text.
      for (const QString& text : {button->text(), QString("Start"), QString("Stop")}) {
        if (button->objectName() != "startButton" && text != button->text()) continue;
        if (metrics.horizontalAdvance(text) + 8 > button->width() || metrics.height() > button->height())
          report(part, "\"" + text + "\" does not fit");
      }
    } else if (auto* field = qobject_cast<QLineEdit*>(part)) {
      if (field->height() < metrics.height() + 6) report(part, "lower than its text");
    } else if (auto* bar = qobject_cast<tarvik::xi::ProgressBar*>(part)) {
      // A fixed text is measured instead of the bar's current value, so the room is checked
      // without a run.
      if (metrics.horizontalAdvance("110 %") + 4 > bar->width() || metrics.height() > bar->height())
        report(part, "its value does not fit");
    }
  }
  // Nothing on the body covers anything else (the separator's bevel runs
  // behind the label under it, as designed).
  const QList<QWidget*> parts = body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Direct children of the body share one coordinate system, so their geometries compare as they
  // are. Starting j at i + 1 visits each pair once and never sets a part against itself.
  for (int i = 0; i < parts.size(); ++i)
    for (int j = i + 1; j < parts.size(); ++j) {
      const QWidget* a = parts[i];
      const QWidget* b = parts[j];
      if (!a->isVisible() || !b->isVisible() || a->objectName() == "separator" || b->objectName() == "separator")
        continue;
      if (a->geometry().intersects(b->geometry())) report(a, "covers " + b->objectName());
    }
  const QRect title = Part<QWidget>(w, "titleLabel")->geometry();
  if (title.intersects(Part<QWidget>(w, "minimizeButton")->geometry())) report(&w, "the title meets the buttons");
  return cut;
}

}  // namespace

// Font, palette and settings belong to the whole application, not to one window. Each test
// therefore sets what it needs before it builds a window, and init and cleanup keep it from
// reaching the next test or data row.
class FitTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QSettings().clear(); }
  // Runs after a failed row too. The pixel size replaces the point size a row has set; without it
  // the 9 pt row would leave 13 pt behind, the size it ends with.
  void cleanup() {
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  // The column's name and type must match the QFETCH in the test below, which runs once for each
  // row.
  void everyTextIsWholeAtAnyDesktopFont_data() {
    QTest::addColumn<int>("points");
    QTest::newRow("9 pt") << 9;
    QTest::newRow("10 pt") << 10;
    QTest::newRow("11 pt") << 11;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("13 pt") << 13;
  }
  void everyTextIsWholeAtAnyDesktopFont() {
    QFETCH(int, points);
    QFont desktop = QApplication::font();
    // A size in points grows with the screen's density, while one in pixels would not, so this is
    // what makes the density matter.
    desktop.setPointSize(points);
    QApplication::setFont(desktop);
    for (const QStringList& arguments : {QStringList{}, QStringList{"/debug"}}) {
      MainWindow w(arguments);
      // CutTexts skips what is not visible, so on a window not yet shown it would find nothing and
      // pass.
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      const QStringList cut = CutTexts(w);
      QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
      // The window grew with its texts, its arrangement kept.
      QVERIFY(w.width() >= 507);
      // right() is x + width - 1, so a button starting directly beside the list still passes: a
      // list at x 10 and 100 wide has right() 109, and the button may start at 110. bottom() below
      // works the same way.
      QVERIFY(Part<QWidget>(w, "startButton")->x() > Part<QWidget>(w, "levelList")->geometry().right());
      QVERIFY(Part<QWidget>(w, "ratioBar")->y() > Part<QWidget>(w, "progressBar")->geometry().bottom());
      // The label above the bar has room for a batch's widest line during a run.
      auto* label = Part<QLabel>(w, "progressLabel");
      const int widest = QFontMetrics(label->font()).horizontalAdvance("Progress: file 123 of 456, 999.9 MB/s, about 59:59 left");
      // The label's left offset is counted on both sides: at x 10 in a body 507 wide, the text may
      // take 487 pixels.
      QVERIFY2(widest <= Part<QWidget>(w, "body")->width() - 2 * label->x(), qPrintable(QString::number(widest)));
      // The lists' choices open whole as well.
      for (const char* name : {"modeList", "levelList"}) {
        auto* list = Part<QComboBox>(w, name);
        const QFontMetrics metrics(list->view()->font());
        // The popup has its own font and can be wider than the closed list, so each item is
        // measured in the view's font against the wider of the two.
        for (int i = 0; i < list->count(); ++i)
          QVERIFY2(metrics.horizontalAdvance(list->itemText(i)) < std::max(list->width(), list->view()->sizeHintForColumn(0)),
                   name);
      }
    }
    // A new desktop font while the window is open: it follows.
    MainWindow w({});
    w.show();
    // Taken before the font changes, as the height the window must outgrow.
    const int before = w.height();
    desktop.setPointSize(points + 4);
    QApplication::setFont(desktop);
    // What the application sends its widgets once its event loop runs.
    QEvent fontChange(QEvent::ApplicationFontChange);
    // sendEvent returns only once the window has handled the event, so the new height can be read
    // on the next line.
    QApplication::sendEvent(&w, &fontChange);
    QVERIFY(w.height() > before);
    QVERIFY2(CutTexts(w).isEmpty(), qPrintable(CutTexts(w).join("\n")));
  }

  // A dark desktop changes nothing: the design's colours are the window's own.
  void aDarkPaletteKeepsTheDesignColours() {
    QPalette dark;
    const QColor night(0x30, 0x30, 0x30), light(0xE0, 0xE0, 0xE0);
    // setColor without a colour group sets the role for active, inactive and disabled widgets
    // alike.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
      dark.setColor(role, night);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      dark.setColor(role, light);
    // Set before the window is built, so its constructor already meets the dark palette.
    QApplication::setPalette(dark);
    MainWindow w({"/debug"});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (QLabel* label : w.findChildren<QLabel*>())
      if (label->window() == &w) QVERIFY2(label->palette().color(label->foregroundRole()) == Qt::black, qPrintable(label->objectName()));
    for (const char* name : {"sourceField", "destinationField", "logView"}) {
      auto* part = Part<QWidget>(w, name);
      QCOMPARE(part->palette().color(QPalette::Base), QColor(Qt::white));
      QCOMPARE(part->palette().color(QPalette::Text), QColor(Qt::black));
    }
    // The closed list and its popup view have separate palettes, and each could take up the dark
    // colours on its own, so both are checked.
    for (const char* name : {"modeList", "levelList"}) {
      auto* list = Part<QComboBox>(w, name);
      QCOMPARE(list->palette().color(QPalette::ButtonText), QColor(Qt::black));
      QCOMPARE(list->view()->palette().color(QPalette::Text), QColor(Qt::black));
      QCOMPARE(list->view()->palette().color(QPalette::Base), QColor(Qt::white));
    }
    // The pixels: the body's colour, and dark text on it.
    const QImage image = w.grab().toImage();
    const qreal scale = image.devicePixelRatio();  // device pixels per window pixel
    // Takes window coordinates: at a scale of 2, the point (10, 5) reads the image at (20, 10).
    const auto pixel = [&](QPoint p) { return image.pixelColor((QPointF(p) * scale).toPoint()); };
    auto* label = Part<QLabel>(w, "sourceLabel");
    const QPoint at = label->mapTo(&w, QPoint(0, 0));
    // 20 pixels past the label's right edge lies outside its text, so this reads plain background.
    QCOMPARE(pixel(at + QPoint(label->width() + 20, 2)), QColor(0xDB, 0xE0, 0xEE));
    // Smoothed text is mostly in-between greys, so the darkest pixel is what shows the text
    // colour. The body's colour alone has a grey value of 224, so a result under 80 needs dark
    // text to be drawn there.
    int darkest = 255;
    for (int x = 0; x < label->width(); ++x)
      for (int y = 0; y < label->height(); ++y) darkest = std::min(darkest, qGray(pixel(at + QPoint(x, y)).rgb()));
    QVERIFY2(darkest < 80, qPrintable(QString::number(darkest)));

    // Its boxes and dialogs too: the body's colour behind dark text.
    ModalAnswerer answerer([] { return true; });
    QColor boxBack, boxText, boxPixel;
    // The box is the active modal widget only while it is open, so its colours are copied during a
    // tick and compared after it has gone. An invalid boxBack means nothing is copied yet, so
    // later ticks leave the first reading alone.
    answerer.onTick = [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && !boxBack.isValid()) {
        boxBack = box->palette().color(QPalette::Window);
        boxText = box->palette().color(QPalette::WindowText);
        boxPixel = box->grab().toImage().pixelColor(2, 2);
      }
    };
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);  // no source: a box says so
    // Keeps the event loop running until one box is recorded, and fails if that does not happen in
    // time.
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(boxBack, QColor(0xDB, 0xE0, 0xEE));
    QCOMPARE(boxText, QColor(Qt::black));
    QCOMPARE(boxPixel, QColor(0xDB, 0xE0, 0xEE));
    // These two are looked up by name without being opened, so only their palette is compared, not
    // their pixels.
    for (const char* name : {"openDialog", "saveDialog"})
      QCOMPARE(Part<QWidget>(w, name)->palette().color(QPalette::Window), QColor(0xDB, 0xE0, 0xEE));
  }
};

TARVIK_WINDOW_TEST_MAIN(FitTest)

#include "fit_test.moc"
