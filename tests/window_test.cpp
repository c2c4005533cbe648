// The window, driven offscreen as a user would drive it.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "cso/compress_run.h"
#include "test_support.h"
#include "ui/main_window.h"
#include "cso/stop_request.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_panel.h"
#include "ui/xi/xi_progress_bar.h"
#include "window_support.h"

using namespace tarvik::test;

namespace {

bool InputsEnabled(const MainWindow& w) {
  return Part<QComboBox>(w, "levelList")->isEnabled() && Part<QComboBox>(w, "modeList")->isEnabled() && Part<QLineEdit>(w, "sourceField")->isEnabled() &&
         Part<QLineEdit>(w, "destinationField")->isEnabled() && Part<TXiButton>(w, "sourceBrowseButton")->isEnabled() && Part<TXiButton>(w, "destinationBrowseButton")->isEnabled() &&
         w.acceptDrops();
}

bool NoInputEnabled(const MainWindow& w) {
  return !Part<QComboBox>(w, "levelList")->isEnabled() && !Part<QComboBox>(w, "modeList")->isEnabled() && !Part<QLineEdit>(w, "sourceField")->isEnabled() &&
         !Part<QLineEdit>(w, "destinationField")->isEnabled() && !Part<TXiButton>(w, "sourceBrowseButton")->isEnabled() && !Part<TXiButton>(w, "destinationBrowseButton")->isEnabled() &&
         !w.acceptDrops();
}

void ChooseMode(MainWindow& w, int position) {  // as the user does it
  Part<QComboBox>(w, "modeList")->setCurrentIndex(position);
  emit Part<QComboBox>(w, "modeList")->activated(position);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void heightFollowsTheDebugSwitch_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("height");
    QTest::newRow("none") << QStringList{} << 292;
    QTest::newRow("/debug") << QStringList{"/debug"} << 480;
    QTest::newRow("/debug first of two") << QStringList{"/debug", "x"} << 480;
    QTest::newRow("/DEBUG") << QStringList{"/DEBUG"} << 292;
    QTest::newRow("/Debug") << QStringList{"/Debug"} << 292;
    QTest::newRow("debug") << QStringList{"debug"} << 292;
    QTest::newRow("second argument") << QStringList{"x", "/debug"} << 292;
  }
  void heightFollowsTheDebugSwitch() {
    QFETCH(QStringList, arguments);
    QFETCH(int, height);
    MainWindow w(arguments);
    w.show();
    QCOMPARE(w.ClientHeight(), height);
    const bool logShows = Part<QPlainTextEdit>(w, "logView")->y() + Part<QPlainTextEdit>(w, "logView")->height() <= Part<QFrame>(w, "body")->height();
    QCOMPARE(logShows, height == 480);
    QCOMPARE(Part<QPlainTextEdit>(w, "logView")->toPlainText(), QString());
    QCOMPARE(Part<QLabel>(w, "titleLabel")->text(), QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(w.windowTitle(), QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(Q(tarvik::AppTitle), QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(Part<QComboBox>(w, "modeList")->currentIndex(), 0);
    QCOMPARE(Part<QComboBox>(w, "levelList")->currentIndex(), 8);
    QCOMPARE(Part<TXiProgressBar>(w, "progressBar")->Position(), 0u);
    QCOMPARE(Part<TXiProgressBar>(w, "ratioBar")->Position(), 0u);
  }

  void modeChangeSwapsFiltersAndEmptiesThePaths() {
    MainWindow w({});
    w.show();
    Part<QLineEdit>(w, "sourceField")->setText("a.iso");
    Part<QLineEdit>(w, "destinationField")->setText("a.cso");
    ChooseMode(w, 1);
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), QStringList{"Plik CSO (*.cso)"});
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), QStringList{"Plik ISO (*.iso)"});
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->defaultSuffix(), QString("iso"));
    QVERIFY(!Part<QComboBox>(w, "levelList")->isEnabled());
    QVERIFY(Part<QLineEdit>(w, "sourceField")->text().isEmpty() && Part<QLineEdit>(w, "destinationField")->text().isEmpty());
    Part<QLineEdit>(w, "sourceField")->setText("b.cso");
    ChooseMode(w, 0);
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), QStringList{"Plik ISO (*.iso)"});
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), QStringList{"Plik CSO (*.cso)"});
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->defaultSuffix(), QString("cso"));
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
    QVERIFY(Part<QLineEdit>(w, "sourceField")->text().isEmpty());
    // A position set from code is not a mode change.
    Part<QLineEdit>(w, "sourceField")->setText("c.iso");
    Part<QComboBox>(w, "modeList")->setCurrentIndex(1);
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), QString("c.iso"));
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
  }

  void keyboardOrderStartsAtTheLog() {
    MainWindow w({"/debug"});
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Part<QPlainTextEdit>(w, "logView")));
    const std::vector<QWidget*> order = {Part<QComboBox>(w, "levelList"), Part<QLineEdit>(w, "sourceField"), Part<QLineEdit>(w, "destinationField"), Part<QComboBox>(w, "modeList"), Part<QPlainTextEdit>(w, "logView")};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    for (QWidget* none : std::initializer_list<QWidget*>{Part<TXiButton>(w, "sourceBrowseButton"), Part<TXiButton>(w, "destinationBrowseButton"), Part<TXiButton>(w, "startButton"), Part<QToolButton>(w, "closeButton")})
      QCOMPARE(none->focusPolicy(), Qt::NoFocus);
  }

  void emptyFieldsAskForTheFileBeforeAnythingIsOpened() {
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
    Part<QLineEdit>(w, "sourceField")->setText("/nonexistent/disc.iso");
    QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 2u);
    QVERIFY(answerer.boxes[0].text.startsWith("Choose the source file first"));
    QVERIFY(answerer.boxes[1].text.startsWith("Choose the destination file first"));
    for (const SeenBox& box : answerer.boxes) {
      QCOMPARE(box.title, QString("Tarvik - ISO9660 compressor."));
      QCOMPARE(box.icon, QMessageBox::Warning);
      QVERIFY(box.inputsEnabled);  // no run was started
    }
    QVERIFY(Part<QPlainTextEdit>(w, "logView")->toPlainText().isEmpty());
  }

  // A failure told only in the log, and one the run boxes itself.
  void everyFailureEndsInABox() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(200, 3));
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("disc.iso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("disc.iso")));
    w.startOrStop();
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(answerer.boxes[0].text.startsWith("The source and the destination are the same file."));

    // A damaged image: its log line, then the box; nothing left behind.
    tarvik::RunOutcome made = tarvik::CompressFile(*static_cast<tarvik::RunSurface*>(&w), dir.Path("disc.iso"),
                                                   dir.Path("disc.cso"), 9);
    QVERIFY(made.Completed());
    answerer.boxes.clear();
    Bytes cso = ReadAll(dir.Path("disc.cso"));
    cso[LE32(cso, 24 + 4 * 150) & 0x7FFFFFFF] = 0x07;
    WriteAll(dir.Path("bad.cso"), cso);
    ChooseMode(w, 1);
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("bad.cso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("back.iso")));
    w.startOrStop();
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(answerer.boxes[0].text.startsWith("The CSO image is damaged at block 150"));
    QVERIFY(!std::filesystem::exists(dir.Path("back.iso")));
  }

  void anExistingDestinationIsReplacedOnlyAfterYes() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(30, 4));
    WriteAll(dir.Path("disc.cso"), {7, 7, 7});
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("disc.iso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("disc.cso")));
    answerer.answer = QMessageBox::No;
    w.startOrStop();
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(answerer.boxes[0].text, "\"" + Q(dir.Path("disc.cso")) + "\" already exists.\nDo you want to replace it?");
    QCOMPARE(ReadAll(dir.Path("disc.cso")), Bytes({7, 7, 7}));
    QVERIFY(Part<QPlainTextEdit>(w, "logView")->toPlainText().isEmpty());  // no run

    answerer.answer = QMessageBox::Yes;
    w.startOrStop();
    QCOMPARE(answerer.boxes.size(), 3u);  // the question, then the closing box
    QVERIFY(answerer.boxes[2].text.startsWith("ISO file compression completed."));
    QVERIFY(ReadAll(dir.Path("disc.cso")).size() > 3);
  }

  void stopShowsTheInterruptedBoxBeforeTheInputsReturn() {
    TempDir dir;
    WriteAll(dir.Path("big.iso"), RandomBytes(24 << 20, 1));
    MainWindow w({});
    w.show();
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("big.iso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("big.cso")));
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    bool stopClicked = false;
    bool disabledWhileRunning = false;
    answerer.onTick = [&] {
      if (!stopClicked && Part<TXiButton>(w, "startButton")->text() == "Stop" && Part<TXiProgressBar>(w, "progressBar")->Position() >= 2) {
        disabledWhileRunning = NoInputEnabled(w);
        stopClicked = true;
        QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
      }
    };
    QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
    QVERIFY(stopClicked);
    QVERIFY(disabledWhileRunning);
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].text, QString("ISO file compression interrupted."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!answerer.boxes[0].inputsEnabled);  // they come back after the box
    QVERIFY(InputsEnabled(w));
    QCOMPARE(Part<TXiButton>(w, "startButton")->text(), QString("Start"));
    QVERIFY(Part<TXiProgressBar>(w, "progressBar")->Position() < 100);
  }

  void closingDuringARunWaitsForItsEnd() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(3000, 2));
    MainWindow w({});
    w.show();
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("disc.iso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("disc.cso")));
    ModalAnswerer answerer([&] { return w.isVisible(); });
    bool closeClicked = false;
    answerer.onTick = [&] {
      if (!closeClicked && Part<TXiButton>(w, "startButton")->text() == "Stop") {
        closeClicked = true;
        QTest::mouseClick(Part<QToolButton>(w, "closeButton"), Qt::LeftButton);
      }
    };
    QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
    QVERIFY(closeClicked);
    QCOMPARE(answerer.boxes.size(), 1u);
    QVERIFY(answerer.boxes[0].text.startsWith("ISO file compression completed."));
    QVERIFY(answerer.boxes[0].inputsEnabled);  // the window was still there
    QVERIFY(!w.isVisible());                   // and closed after the run
    QCOMPARE(ReadAll(dir.Path("disc.cso")).size(), std::filesystem::file_size(dir.Path("disc.cso")));
  }

  void barsFollowTheirScales_data() {
    QTest::addColumn<bool>("ratio");
    QTest::addColumn<qulonglong>("position");
    QTest::addColumn<int>("filled");
    QTest::addColumn<QString>("text");
    QTest::newRow("progress 0") << false << 0ull << 0 << "0 %";
    QTest::newRow("progress 37") << false << 37ull << 179 << "37 %";  // 179.45
    QTest::newRow("progress 100") << false << 100ull << 485 << "100 %";
    QTest::newRow("progress 109") << false << 109ull << 485 << "109 %";
    QTest::newRow("ratio 455") << true << 455ull << 201 << "45 %";  // 200.6
    QTest::newRow("ratio 1000") << true << 1000ull << 441 << "100 %";
    QTest::newRow("ratio 1100") << true << 1100ull << 485 << "110 %";
    QTest::newRow("ratio 1200") << true << 1200ull << 485 << "120 %";
  }
  void barsFollowTheirScales() {
    QFETCH(bool, ratio);
    QFETCH(qulonglong, position);
    QFETCH(int, filled);
    QFETCH(QString, text);
    MainWindow w({});
    w.show();
    TXiProgressBar* bar = ratio ? Part<TXiProgressBar>(w, "ratioBar") : Part<TXiProgressBar>(w, "progressBar");
    if (ratio) {
      w.SetRatioBar(static_cast<std::int64_t>(position));
    } else {
      w.SetProgressBar(static_cast<std::int64_t>(position));
    }
    QCOMPARE(bar->width(), 487);
    QCOMPARE(bar->FilledWidth(), filled);
    QCOMPARE(bar->Text(), text);
    QCOMPARE(bar->MarkOffset(), ratio ? 441 : -1);

    // The pixels: the filled part's last column and the background after it,
    // read on the bottom row, clear of the text.
    const QImage image = bar->grab().toImage();
    const int y = image.height() - 3;
    const QColor background = image.pixelColor(image.width() - 3, y);
    if (filled > 0 && filled < 485 && 1 + filled != 1 + bar->MarkOffset()) {
      QVERIFY(image.pixelColor(filled, y) != background);
      QCOMPARE(image.pixelColor(1 + filled, y), background);
    }
    if (ratio) QCOMPARE(image.pixelColor(1 + 441, y), QColor(Qt::red));
    if (filled == 0) QCOMPARE(image.pixelColor(2, y), background);
  }

  void convertsBothWaysThroughTheWindow() {
    TempDir dir;
    const Bytes image = MixedImage(700, 3);
    WriteAll(dir.Path("game.iso"), image);
    MainWindow w({"/debug"});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });

    Part<QComboBox>(w, "levelList")->setCurrentIndex(5);  // level 6
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("game.iso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("game.cso")));
    QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 1u);
    QVERIFY(answerer.boxes[0].text.startsWith("ISO file compression completed.\n\nTotal size: "));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);
    QVERIFY(Part<QPlainTextEdit>(w, "logView")->toPlainText().contains("compress level  6"));
    QCOMPARE(Part<TXiProgressBar>(w, "progressBar")->Position(), 100u);

    ChooseMode(w, 1);
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("game.cso")));
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("back.iso")));
    QTest::mouseClick(Part<TXiButton>(w, "startButton"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 2u);
    QVERIFY(answerer.boxes[1].text.startsWith("CISO file decompression completed.\n\nExecution time: "));
    QCOMPARE(ReadAll(dir.Path("back.iso")), image);
    QCOMPARE(Part<TXiProgressBar>(w, "progressBar")->Position(), 99u);  // left at the last report
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());  // the level list comes back after any run
    QCOMPARE(Part<TXiButton>(w, "startButton")->text(), QString("Start"));
  }

  void dialogsReturnTheChosenFileAndReopenWithIt() {
    TempDir dir;
    WriteAll(dir.Path("one.iso"), Bytes(10, 1));
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return true; });
    QStringList selectedOnOpen;
    answerer.onDialog = [&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      QVERIFY(dialog);
      selectedOnOpen << dialog->selectedFiles().value(0);
      const QString name = dialog == Part<QFileDialog>(w, "openDialog") ? Q(dir.Path("one.iso")) : Q(dir.Path("out"));
      QTimer::singleShot(0, dialog, [dialog, name] {
        // Typed in one go into the name box, as a user pastes a path.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(name);
        static_cast<QDialog*>(dialog)->accept();
      });
    };
    QTest::mouseClick(Part<TXiButton>(w, "sourceBrowseButton"), Qt::LeftButton);
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), Q(dir.Path("one.iso")));
    QTest::mouseClick(Part<TXiButton>(w, "destinationBrowseButton"), Qt::LeftButton);
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("out.cso")));  // the default suffix is added
    Part<QLineEdit>(w, "sourceField")->setText("typed.iso");
    QTest::mouseClick(Part<TXiButton>(w, "sourceBrowseButton"), Qt::LeftButton);
    QCOMPARE(selectedOnOpen.size(), 3);
    QCOMPARE(selectedOnOpen[2], Q(dir.Path("one.iso")));  // what it returned last, not the box
    QVERIFY(answerer.boxes.empty());  // nothing else
  }

  void titleStripMovesTheWindowWithAnyButton() {
    MainWindow w({});
    w.show();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
      for (QWidget* handle : std::initializer_list<QWidget*>{Part<TXiPanel>(w, "titleStrip"), Part<QLabel>(w, "titleLabel")}) {
        const QPoint start = w.pos();
        const QPointF local(20, 5);
        const QPointF global = handle->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        QMouseEvent move(QEvent::MouseMove, local + QPointF(30, 12), global + QPointF(30, 12), Qt::NoButton,
                         button, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(30, 12), global + QPointF(30, 12),
                            button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        QCOMPARE(w.pos(), start + QPoint(30, 12));
      }
    }
  }
};

TARVIK_WINDOW_TEST_MAIN(WindowTest)

#include "window_test.moc"
