// The window, driven offscreen as a user would drive it.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "test_support.h"
#include "ui/main_window.h"
#include "cso/stop_request.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_panel.h"
#include "ui/xi/xi_progress_bar.h"
#include "window_support.h"

using namespace tarvik::test;

namespace {

bool InputsEnabled(const Tfm_main& w) {
  return w.ComboBox1->isEnabled() && w.ComboBox2->isEnabled() && w.Edit1->isEnabled() &&
         w.Edit2->isEnabled() && w.XiButton3->isEnabled() && w.XiButton4->isEnabled() &&
         w.acceptDrops();
}

bool NoInputEnabled(const Tfm_main& w) {
  return !w.ComboBox1->isEnabled() && !w.ComboBox2->isEnabled() && !w.Edit1->isEnabled() &&
         !w.Edit2->isEnabled() && !w.XiButton3->isEnabled() && !w.XiButton4->isEnabled() &&
         !w.acceptDrops();
}

void ChooseMode(Tfm_main& w, int position) {  // as the user does it
  w.ComboBox2->setCurrentIndex(position);
  emit w.ComboBox2->activated(position);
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
    Tfm_main w(arguments);
    w.show();
    QCOMPARE(w.ClientHeight(), height);
    const bool logShows = w.Memo1->y() + w.Memo1->height() <= w.Panel1->height();
    QCOMPARE(logShows, height == 480);
    QCOMPARE(w.Memo1->toPlainText(), QString());
    QCOMPARE(w.Label3->text(), QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(w.windowTitle(), QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(Q(tarvik::AppTitle), QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(w.ComboBox2->currentIndex(), 0);
    QCOMPARE(w.ComboBox1->currentIndex(), 8);
    QCOMPARE(w.XiProgressBar1->Position(), 0u);
    QCOMPARE(w.XiProgressBar2->Position(), 0u);
  }

  void modeChangeSwapsFiltersAndEmptiesThePaths() {
    Tfm_main w({});
    w.show();
    w.Edit1->setText("a.iso");
    w.Edit2->setText("a.cso");
    ChooseMode(w, 1);
    QCOMPARE(w.OpenDialog1->nameFilters(), QStringList{"Plik CSO (*.cso)"});
    QCOMPARE(w.SaveDialog1->nameFilters(), QStringList{"Plik ISO (*.iso)"});
    QCOMPARE(w.SaveDialog1->defaultSuffix(), QString("iso"));
    QVERIFY(!w.ComboBox1->isEnabled());
    QVERIFY(w.Edit1->text().isEmpty() && w.Edit2->text().isEmpty());
    w.Edit1->setText("b.cso");
    ChooseMode(w, 0);
    QCOMPARE(w.OpenDialog1->nameFilters(), QStringList{"Plik ISO (*.iso)"});
    QCOMPARE(w.SaveDialog1->nameFilters(), QStringList{"Plik CSO (*.cso)"});
    QCOMPARE(w.SaveDialog1->defaultSuffix(), QString("cso"));
    QVERIFY(w.ComboBox1->isEnabled());
    QVERIFY(w.Edit1->text().isEmpty());
    // A position set from code is not a mode change.
    w.Edit1->setText("c.iso");
    w.ComboBox2->setCurrentIndex(1);
    QCOMPARE(w.Edit1->text(), QString("c.iso"));
    QVERIFY(w.ComboBox1->isEnabled());
  }

  void keyboardOrderStartsAtTheLog() {
    Tfm_main w({"/debug"});
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.Memo1));
    const std::vector<QWidget*> order = {w.ComboBox1, w.Edit1, w.Edit2, w.ComboBox2, w.Memo1};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    for (QWidget* none : std::initializer_list<QWidget*>{w.XiButton3, w.XiButton4, w.XiButton5, w.SpeedButton1})
      QCOMPARE(none->focusPolicy(), Qt::NoFocus);
  }

  void startWithAnEmptySourceEndsInTheErrorBox() {
    Tfm_main w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QTest::mouseClick(w.XiButton5, Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 1u);
    const SeenBox& box = answerer.boxes[0];
    QCOMPARE(box.title, QString("Tarvik - ISO9660 compressor."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, QString("Cannot open file \"\": No such file or directory"));
    QVERIFY(box.inputsEnabled);  // enabled before the box shows
    QCOMPARE(w.XiButton5->text(), QString("Start"));
  }

  void stopShowsTheInterruptedBoxBeforeTheInputsReturn() {
    TempDir dir;
    WriteAll(dir.Path("big.iso"), RandomBytes(24 << 20, 1));
    Tfm_main w({});
    w.show();
    w.Edit1->setText(Q(dir.Path("big.iso")));
    w.Edit2->setText(Q(dir.Path("big.cso")));
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    bool stopClicked = false;
    bool disabledWhileRunning = false;
    answerer.onTick = [&] {
      if (!stopClicked && w.XiButton5->text() == "Stop" && w.XiProgressBar1->Position() >= 2) {
        disabledWhileRunning = NoInputEnabled(w);
        stopClicked = true;
        QTest::mouseClick(w.XiButton5, Qt::LeftButton);
      }
    };
    QTest::mouseClick(w.XiButton5, Qt::LeftButton);
    QVERIFY(stopClicked);
    QVERIFY(disabledWhileRunning);
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].text, QString("ISO file compression interrupted."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!answerer.boxes[0].inputsEnabled);  // they come back after the box
    QVERIFY(InputsEnabled(w));
    QCOMPARE(w.XiButton5->text(), QString("Start"));
    QVERIFY(w.XiProgressBar1->Position() < 100);
  }

  void closingDuringARunWaitsForItsEnd() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(3000, 2));
    Tfm_main w({});
    w.show();
    w.Edit1->setText(Q(dir.Path("disc.iso")));
    w.Edit2->setText(Q(dir.Path("disc.cso")));
    ModalAnswerer answerer([&] { return w.isVisible(); });
    bool closeClicked = false;
    answerer.onTick = [&] {
      if (!closeClicked && w.XiButton5->text() == "Stop") {
        closeClicked = true;
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
      }
    };
    QTest::mouseClick(w.XiButton5, Qt::LeftButton);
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
    Tfm_main w({});
    w.show();
    TXiProgressBar* bar = ratio ? w.XiProgressBar2 : w.XiProgressBar1;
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
    Tfm_main w({"/debug"});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });

    w.ComboBox1->setCurrentIndex(5);  // level 6
    w.Edit1->setText(Q(dir.Path("game.iso")));
    w.Edit2->setText(Q(dir.Path("game.cso")));
    QTest::mouseClick(w.XiButton5, Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 1u);
    QVERIFY(answerer.boxes[0].text.startsWith("ISO file compression completed.\n\nTotal size: "));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);
    QVERIFY(w.Memo1->toPlainText().contains("compress level  6"));
    QCOMPARE(w.XiProgressBar1->Position(), 100u);

    ChooseMode(w, 1);
    w.Edit1->setText(Q(dir.Path("game.cso")));
    w.Edit2->setText(Q(dir.Path("back.iso")));
    QTest::mouseClick(w.XiButton5, Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 2u);
    QVERIFY(answerer.boxes[1].text.startsWith("CISO file decompression completed.\n\nExecution time: "));
    QCOMPARE(ReadAll(dir.Path("back.iso")), image);
    QCOMPARE(w.XiProgressBar1->Position(), 99u);  // left at the last report
    QVERIFY(w.ComboBox1->isEnabled());  // the level list comes back after any run
    QCOMPARE(w.XiButton5->text(), QString("Start"));
  }

  void dialogsReturnTheChosenFileAndReopenWithIt() {
    TempDir dir;
    WriteAll(dir.Path("one.iso"), Bytes(10, 1));
    Tfm_main w({});
    w.show();
    ModalAnswerer answerer([&] { return true; });
    QStringList selectedOnOpen;
    answerer.onDialog = [&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      QVERIFY(dialog);
      selectedOnOpen << dialog->selectedFiles().value(0);
      const QString name = dialog == w.OpenDialog1 ? Q(dir.Path("one.iso")) : Q(dir.Path("out"));
      QTimer::singleShot(0, dialog, [dialog, name] {
        // Typed in one go into the name box, as a user pastes a path.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(name);
        static_cast<QDialog*>(dialog)->accept();
      });
    };
    QTest::mouseClick(w.XiButton3, Qt::LeftButton);
    QCOMPARE(w.Edit1->text(), Q(dir.Path("one.iso")));
    QTest::mouseClick(w.XiButton4, Qt::LeftButton);
    QCOMPARE(w.Edit2->text(), Q(dir.Path("out.cso")));  // the default suffix is added
    w.Edit1->setText("typed.iso");
    QTest::mouseClick(w.XiButton3, Qt::LeftButton);
    QCOMPARE(selectedOnOpen.size(), 3);
    QCOMPARE(selectedOnOpen[2], Q(dir.Path("one.iso")));  // what it returned last, not the box
    QVERIFY(answerer.boxes.empty());  // no overwrite question, nothing else
  }

  void titleStripMovesTheWindowWithAnyButton() {
    Tfm_main w({});
    w.show();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
      for (QWidget* handle : std::initializer_list<QWidget*>{w.XiPanel1, w.Label3}) {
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
