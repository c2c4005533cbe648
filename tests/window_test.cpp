// The window, driven offscreen as a user would drive it.
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "core/compress_run.h"
#include "core/image_hashes.h"
#include "cd_fixtures.h"
#include "test_support.h"
#include "ui/app_icon.h"
#include "ui/failure_words.h"
#include "ui/main_window.h"
#include "words/closing_words.h"
#include "ui/run_control.h"
#include "ui/xi/xi_button.h"
#include "ui/xi/xi_panel.h"
#include "ui/xi/xi_progress_bar.h"
#include "window_support.h"

using namespace tarvik::test;

namespace {

bool InputsEnabled(const MainWindow& w) {
  return Part<QComboBox>(w, "levelList")->isEnabled() && Part<QComboBox>(w, "modeList")->isEnabled() && Part<QLineEdit>(w, "sourceField")->isEnabled() &&
         Part<QLineEdit>(w, "destinationField")->isEnabled() && Part<tarvik::xi::Button>(w, "sourceBrowseButton")->isEnabled() && Part<tarvik::xi::Button>(w, "destinationBrowseButton")->isEnabled() &&
         w.acceptDrops();
}

bool NoInputEnabled(const MainWindow& w) {
  return !Part<QComboBox>(w, "levelList")->isEnabled() && !Part<QComboBox>(w, "modeList")->isEnabled() && !Part<QLineEdit>(w, "sourceField")->isEnabled() &&
         !Part<QLineEdit>(w, "destinationField")->isEnabled() && !Part<tarvik::xi::Button>(w, "sourceBrowseButton")->isEnabled() && !Part<tarvik::xi::Button>(w, "destinationBrowseButton")->isEnabled() &&
         !w.acceptDrops();
}

void ChooseMode(MainWindow& w, int position) {  // as the user does it
  Part<QComboBox>(w, "modeList")->setCurrentIndex(position);
  emit Part<QComboBox>(w, "modeList")->activated(position);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The names a screen reader finds in the accessibility tree under `widget`.
QStringList AccessibleNamesUnder(QWidget* widget) {
  QStringList names;
  std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(widget)};
  while (!pending.empty()) {
    QAccessibleInterface* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    names << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
  }
  return names;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Mode and level are remembered between starts: each test starts afresh.
  void init() { QSettings().clear(); }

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
    // Hidden, the log is no part of the form, nor of what a screen reader reads.
    auto* log = Part<QPlainTextEdit>(w, "logView");
    const bool logShows = log->isVisible() && log->parentWidget() == Part<QFrame>(w, "body") &&
                          log->y() + log->height() <= Part<QFrame>(w, "body")->height();
    QCOMPARE(logShows, height == 480);
    QCOMPARE(AccessibleNamesUnder(&w).contains("Log"), height == 480);
    QCOMPARE(log->toPlainText(), QString());
    QCOMPARE(Part<QLabel>(w, "titleLabel")->text(), QString("Tarvik"));
    QCOMPARE(w.windowTitle(), QString("Tarvik"));
    // Any other argument is a file opened: it chooses the mode.
    if (arguments.size() == (height == 480 ? 1 : 0)) QCOMPARE(Part<QComboBox>(w, "modeList")->currentIndex(), 0);
    QCOMPARE(Part<QComboBox>(w, "levelList")->currentIndex(), 8);
    QCOMPARE(Part<tarvik::xi::ProgressBar>(w, "progressBar")->Position(), 0u);
    QCOMPARE(Part<tarvik::xi::ProgressBar>(w, "ratioBar")->Position(), 0u);
    QVERIFY(!w.RunActive());  // nothing converts before Start
  }

  // A mode change swaps the dialogs' filters and keeps the source: the
  // destination follows the new mode, and a source that does not fit it is
  // kept and named above the bar.
  void modeChangeSwapsFiltersAndKeepsTheSource() {
    TempDir dir;
    WriteAll(dir.Path("game.iso"), MixedImage(4, 1));
    MainWindow w({});
    w.show();
    auto* source = Part<QLineEdit>(w, "sourceField");
    auto* destination = Part<QLineEdit>(w, "destinationField");
    auto* label = Part<QLabel>(w, "progressLabel");
    TypePaths(w, "a.iso", "a.cso");
    ChooseMode(w, 2);  // ISO -> ZSO: the suggestion follows
    QCOMPARE(source->text(), QString("a.iso"));
    QCOMPARE(destination->text(), QString("a.zso"));
    ChooseMode(w, 1);  // CSO -> ISO: an ISO does not fit; kept and named
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), (QStringList{"CSO images (*.cso)", "All files (*)"}));
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), (QStringList{"ISO images (*.iso)", "All files (*)"}));
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->defaultSuffix(), QString("iso"));
    QVERIFY(!Part<QComboBox>(w, "levelList")->isEnabled());
    QCOMPARE(source->text(), QString("a.iso"));
    QVERIFY(destination->text().isEmpty());  // never the source itself
    QCOMPARE(label->text(), QString("Progress: a.iso is not a compressed image"));
    ChooseMode(w, 4);  // ISO -> CHD: fits again, the note goes
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->defaultSuffix(), QString("chd"));
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
    QCOMPARE(destination->text(), QString("a.chd"));
    QCOMPARE(label->text(), QString("Progress:"));
    // A destination of the user's own keeps its folder and name.
    TypePaths(w, Q(dir.Path("game.iso")), Q(dir.Path("out/mine.chd")));
    ChooseMode(w, 0);
    QCOMPARE(destination->text(), Q(dir.Path("out/mine.cso")));
    ChooseMode(w, 3);  // ZSO -> ISO: an ISO by its content
    QCOMPARE(label->text(), QString("Progress: game.iso is not a compressed image"));
    // A position set from code is not a mode change.
    source->setText("c.iso");
    Part<QComboBox>(w, "modeList")->setCurrentIndex(0);
    QCOMPARE(source->text(), QString("c.iso"));
    QVERIFY(!Part<QComboBox>(w, "levelList")->isEnabled());
  }

  // Tab visits the enabled controls in the order of the form, and round.
  void tabVisitsEveryEnabledControlInOrder() {
    MainWindow w({"/debug"});
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Part<QComboBox>(w, "modeList")));
    const auto tabRound = [&] {
      std::vector<QString> visited;
      for (int k = 0; k < 8; ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->objectName());
      }
      return visited;
    };
    QCOMPARE(tabRound(), (std::vector<QString>{"sourceField", "sourceBrowseButton", "destinationField",
                                               "destinationBrowseButton", "levelList", "startButton", "modeList",
                                               "sourceField"}));
    ChooseMode(w, 1);  // the level list is disabled: skipped
    Part<QComboBox>(w, "modeList")->setFocus();
    QCOMPARE(tabRound(), (std::vector<QString>{"sourceField", "sourceBrowseButton", "destinationField",
                                               "destinationBrowseButton", "startButton", "modeList", "sourceField",
                                               "sourceBrowseButton"}));
  }

  // Space or Enter on a focused button presses it; Enter in a field presses
  // Start; Escape during a run presses Stop.
  void theKeyboardRunsAndStopsAConversion() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(3000, 7));
    MainWindow w({});
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    bool escaped = false;
    answerer.onTick = [&] {
      if (!escaped && Part<tarvik::xi::Button>(w, "startButton")->text() == "Stop") {
        escaped = true;
        QTest::keyClick(&w, Qt::Key_Escape);
      }
    };
    TypePaths(w, Q(dir.Path("disc.iso")), Q(dir.Path("disc.cso")));
    Part<QLineEdit>(w, "destinationField")->setFocus();
    QTest::keyClick(Part<QLineEdit>(w, "destinationField"), Qt::Key_Return);
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QVERIFY(escaped);
    QCOMPARE(answerer.boxes[0].text, QString("disc.iso\n\nISO file compression interrupted."));
    QTRY_VERIFY(InputsEnabled(w));
    QVERIFY(!std::filesystem::exists(dir.Path("disc.cso")));

    // Now to the end, from the Start button by the keyboard.
    answerer.onTick = nullptr;
    Part<tarvik::xi::Button>(w, "startButton")->setFocus();
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
      std::filesystem::remove(dir.Path("disc.cso"));
      QTest::keyClick(Part<tarvik::xi::Button>(w, "startButton"), key);
      QTRY_VERIFY(std::filesystem::exists(dir.Path("disc.cso")));
      QTRY_VERIFY(InputsEnabled(w));
    }
    QTRY_COMPARE(answerer.boxes.size(), 3u);
    QVERIFY(answerer.boxes[2].text.startsWith("disc.iso\n\nISO file compression completed."));
  }

  void everyControlHasAnAccessibleNameAndTheBarsAValue() {
    MainWindow w({"/debug"});
    w.show();
    const std::pair<const char*, QString> names[] = {
        {"minimizeButton", "Minimize"},
        {"closeButton", "Close"},
        {"modeList", "Mode"},
        {"sourceField", "Source file"},
        {"sourceBrowseButton", "Choose the source file"},
        {"destinationField", "Destination file"},
        {"destinationBrowseButton", "Choose the destination file"},
        {"levelList", "Compression level"},
        {"startButton", "Start"},
        {"progressBar", "Progress"},
        {"ratioBar", "Ratio"},
        {"logView", "Log"},
    };
    for (const auto& [name, spoken] : names) {
      QWidget* widget = Part<QWidget>(w, name);
      QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
      QVERIFY2(control, name);
      // Lists are named by their label, which screen readers find through the
      // label relation; their own "name" is the choice shown.
      const auto labels = control->relations(QAccessible::Label);
      const QString label = labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
      const QString heard = qobject_cast<QComboBox*>(widget) ? widget->accessibleName() : control->text(QAccessible::Name);
      QCOMPARE(heard, spoken);
      if (qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget)) QVERIFY2(!label.isEmpty(), name);
    }
    // The mode is read in words, whichever is chosen.
    QAccessibleInterface* mode = QAccessible::queryAccessibleInterface(Part<QComboBox>(w, "modeList"));
    QCOMPARE(mode->role(), QAccessible::ComboBox);
    for (const auto& [index, words] : {std::pair{0, "ISO to CSO"}, {1, "CSO to ISO"}, {2, "ISO to ZSO"}, {3, "ZSO to ISO"}}) {
      Part<QComboBox>(w, "modeList")->setCurrentIndex(index);
      QCOMPARE(mode->text(QAccessible::Name), QString(words));
      QCOMPARE(mode->text(QAccessible::Value), QString(words));
    }
    QVERIFY(mode->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    auto* progress = Part<tarvik::xi::ProgressBar>(w, "progressBar");
    progress->SetPosition(37);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(progress);
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QVERIFY(bar->state().readOnly);
    QCOMPARE(bar->textInterface()->text(0, bar->textInterface()->characterCount()), QString("37 %"));
    QCOMPARE(bar->text(QAccessible::Value), QString("37 %"));
    QCOMPARE(bar->valueInterface()->currentValue().toULongLong(), 37ull);
    Part<tarvik::xi::ProgressBar>(w, "ratioBar")->SetPosition(455);
    QCOMPARE(QAccessible::queryAccessibleInterface(Part<QWidget>(w, "ratioBar"))->text(QAccessible::Value),
             QString("45 %"));
  }

  void theFrameKeepsItsSize() {
    for (const QStringList& arguments : {QStringList{}, QStringList{"/debug"}}) {
      MainWindow w(arguments);
      w.show();
      const QSize size = w.size();
      QCOMPARE(w.minimumSize(), size);
      QCOMPARE(w.maximumSize(), size);
      w.resize(size + QSize(100, 100));
      QCOMPARE(w.size(), size);
    }
  }

  void aSourceNamesItsDestination_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("after");
    QTest::newRow("empty destination") << 0 << "" << "/img/Game.ISO" << "/img/Game.cso";
    QTest::newRow("decompression") << 1 << "" << "/img/game.cso" << "/img/game.iso";
    QTest::newRow("no extension") << 1 << "" << "/img.old/game" << "/img.old/game.iso";
    QTest::newRow("a destination typed by the user stays") << 0 << "/mine.cso" << "/img/a.iso" << "/mine.cso";
  }
  void aSourceNamesItsDestination() {
    QFETCH(int, mode);
    QFETCH(QString, before);
    QFETCH(QString, source);
    QFETCH(QString, after);
    MainWindow w({});
    w.show();
    ChooseMode(w, mode);
    auto* sourceField = Part<QLineEdit>(w, "sourceField");
    auto* destinationField = Part<QLineEdit>(w, "destinationField");
    destinationField->setText(before);
    sourceField->setFocus();
    sourceField->setText(source);
    emit sourceField->editingFinished();  // typed, then left
    QCOMPARE(destinationField->text(), after);
    // A later source replaces a suggestion, never the user's own name.
    sourceField->setText("/other/disc.iso");
    emit sourceField->editingFinished();
    QCOMPARE(destinationField->text(),
             before.isEmpty() ? MainWindow::SuggestionFor("/other/disc.iso", mode) : before);
  }

  // "Open with": the fields are made ready, the direction taken from the
  // file's content (a ZSO named .cso here), and nothing converts before Start.
  void aFileOpenedWithTarvikWaitsForStart() {
    TempDir dir;
    const Bytes image = MixedImage(40, 8);
    WriteAll(dir.Path("one.iso"), image);
    {
      RecordingSurface make;
      tarvik::RunOptions zso;
      zso.format = tarvik::ContainerKind::Zso;
      QVERIFY(CompressRecorded(make, dir.Path("one.iso"), dir.Path("odd.cso"), 9, zso).Completed());
    }
    MainWindow w({"/debug", Q(dir.Path("odd.cso"))});
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    w.show();
    QTest::qWait(300);
    QVERIFY(answerer.boxes.empty());
    QVERIFY(!w.RunActive());
    QVERIFY(!std::filesystem::exists(dir.Path("odd.iso")));
    QCOMPARE(Part<QComboBox>(w, "modeList")->currentIndex(), 3);  // ZSO -> ISO
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), Q(dir.Path("odd.cso")));
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("odd.iso")));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Part<tarvik::xi::Button>(w, "startButton")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QVERIFY2(answerer.boxes[0].text.startsWith("odd.cso\n\nZISO file decompression completed."),
             qPrintable(answerer.boxes[0].text));
    QCOMPARE(ReadAll(dir.Path("odd.iso")), image);
  }

  // The program answers --help and --version, and refuses what it does not
  // know, with or without a display; without one it says so in one line,
  // never with Qt's abort.
  void theProgramAnswersWithoutAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{"--help"} << false << 0 << "Usage: tarvik [/debug] [FILE...]\n" << "";
    QTest::newRow("-h, after a file") << QStringList{"a.iso", "-h"} << true << 0 << "Usage: tarvik" << "";
    QTest::newRow("--version") << QStringList{"--version"} << false << 0 << "tarvik " << "";
    QTest::newRow("an unknown option") << QStringList{"--force", "a.iso"} << true << 2 << ""
                                       << "tarvik: unknown option '--force' (see tarvik --help)\n";
    QTest::newRow("no display") << QStringList{"a.iso"} << false << 1 << ""
                                << "tarvik: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
                                   "set); on the command line, use tarvik-cli\n";
    QTest::newRow("Qt's own options are taken") << QStringList{"-style", "fusion", "--version"} << false << 0
                                                            << "tarvik " << "";
  }
  void theProgramAnswersWithoutAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(TARVIK_WINDOW_PATH, arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no abort
    QCOMPARE(program.exitCode(), status);
    const QString said = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.isEmpty() ? said.isEmpty() : said.startsWith(out), qPrintable(said));
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), err);
  }

  // Docks match the window to its launcher: the names the program gives
  // itself are the desktop entry's file name and its StartupWMClass.
  void theDesktopEntryNamesTheWindow() {
    const QString before = QCoreApplication::applicationName(), organization = QCoreApplication::organizationName();
    tarvik::SetApplicationIdentity();
    const QString desktopFile = QGuiApplication::desktopFileName(), windowClass = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(before);  // the tests' settings stay where they were
    QCoreApplication::setOrganizationName(organization);
    QFile entry(QString(TARVIK_ASSETS_DIR) + "/" + desktopFile + ".desktop");
    QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    QVERIFY(lines.contains("StartupWMClass=" + windowClass));
    QVERIFY(lines.contains("Icon=" + desktopFile));
  }

  // Files given that are no images are named above the bar, not made ready.
  void filesGivenThatAreNoImagesAreNamedNotReady_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("label");
    QTest::newRow("two images and two others") << QStringList{"a.iso", "notes.txt", "b.cso", "gone.iso"} << "a.iso"
                                               << "Progress: 2 files ready, press Start; 2 files left out: not images";
    QTest::newRow("an image and another") << QStringList{"notes.txt", "b.cso"} << "b.cso"
                                          << "Progress: notes.txt is no disc image";
    QTest::newRow("no image") << QStringList{"gone.iso"} << "" << "Progress: gone.iso does not exist";
    QTest::newRow("a CD's track") << QStringList{"Test Disc (Track 1).bin"} << ""
                                  << "Progress: Test Disc (Track 1).bin is a CD track: open its .cue sheet";
    QTest::newRow("an archive") << QStringList{"game.zip"} << ""
                                << "Progress: game.zip is an archive: tarvik-cli converts its images";
  }
  void filesGivenThatAreNoImagesAreNamedNotReady() {
    QFETCH(QStringList, given);
    QFETCH(QString, source);
    QFETCH(QString, label);
    TempDir dir;
    WriteAll(dir.Path("a.iso"), MixedImage(3, 1));
    WriteAll(dir.Path("notes.txt"), Bytes(100, 1));
    QVERIFY(WriteArchive(dir.Path("game.zip"), "zip", {{"game.iso", std::string(2048 * 20, 'x')}}));
    tarvik::test::WriteTestDisc(dir.Root().string());
    RecordingSurface make;
    QVERIFY(CompressRecorded(make, dir.Path("a.iso"), dir.Path("b.cso"), 9).Completed());
    QStringList paths;
    for (const QString& name : given) paths << Q(dir.Path(name.toStdString()));
    MainWindow w(paths);
    w.show();
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), source.isEmpty() ? QString() : Q(dir.Path(source.toStdString())));
    QCOMPARE(Part<QLabel>(w, "progressLabel")->text(), label);
    QVERIFY(!w.RunActive());
  }

  // During a run the label above the bar tells the speed and the time left;
  // it is "Progress:" again at the end.
  void theLabelAboveTheBarTellsSpeedAndTimeLeft() {
    TempDir dir;
    HeldRun held(dir, 8);
    MainWindow w({});
    w.show();
    ChooseMode(w, 1);
    TypePaths(w, Q(held.source), Q(held.destination));
    w.speedAfter = std::chrono::milliseconds(0);  // however fast this machine is
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    auto* label = Part<QLabel>(w, "progressLabel");
    const QRegularExpression during("^Progress: [0-9.]+ [kMG]?B/s, about [0-9]+:[0-5][0-9] left$");
    QString seen;
    // The run goes a block at a time until the label has been seen.
    QString underTheBox;
    answerer.answerAfterMs = 50;  // the closing box stays up a moment, as a user reads it
    answerer.onTick = [&] {
      if (during.match(label->text()).hasMatch()) seen = label->text();
      if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) underTheBox = label->text();
      if (!seen.isEmpty()) held.LetGo();
      else held.LetThrough(64 << 10);
    };
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1u, 120000);
    QVERIFY2(!seen.isEmpty(), "no speed and time left seen during the run");
    QCOMPARE(underTheBox, QString("Progress:"));  // while the closing box was up
    QTRY_COMPARE(label->text(), QString("Progress:"));
  }

  // Several files opened: one batch, ready, waiting for Start.
  void filesOpenedWithTarvikWaitForStartAsOneBatch() {
    TempDir dir;
    WriteAll(dir.Path("a.iso"), MixedImage(30, 1));
    WriteAll(dir.Path("b.iso"), MixedImage(30, 2));
    MainWindow w({Q(dir.Path("a.iso")), Q(dir.Path("b.iso"))});
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    w.show();
    QTest::qWait(300);
    QVERIFY(answerer.boxes.empty() && !w.RunActive());
    QVERIFY(!std::filesystem::exists(dir.Path("a.cso")) && !std::filesystem::exists(dir.Path("b.cso")));
    QCOMPARE(Part<QLabel>(w, "progressLabel")->text(), QString("Progress: 2 files ready, press Start"));
    QTest::keyClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::Key_Space);
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].text, QString("2 converted, 0 failed, 0 skipped.\n\n122.9 kB in, 44.6 kB out (36 %)."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);
    QVERIFY(std::filesystem::exists(dir.Path("a.cso")) && std::filesystem::exists(dir.Path("b.cso")));
    QTRY_COMPARE(Part<QLabel>(w, "progressLabel")->text(), QString("Progress:"));
  }

  // ISO -> ZSO and ISO -> CHD and back, through the list's modes after the
  // CSO ones: filters, the suggested name and the runs follow the mode.
  void zsoAndChdModesConvertBothWays() {
    struct Case {
      int compress;
      const char* label;
      const char* suffix;
      const char* runName;
      Bytes magic;
    };
    const Case cases[] = {{2, "ZSO", "zso", "ZISO", {'Z', 'I', 'S', 'O'}},
                          {4, "CHD", "chd", "CHD", {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'}}};
    TempDir dir;
    const Bytes image = MixedImage(60, 9, 4);
    WriteAll(dir.Path("game.iso"), image);
    MainWindow w({"/debug"});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    auto* modeList = Part<QComboBox>(w, "modeList");
    QCOMPARE(modeList->count(), 8);
    std::size_t boxes = 0;
    for (const Case& c : cases) {
      const QString label(c.label), suffix(c.suffix);
      const QString filter = label + " images (*." + suffix + ")";
      QCOMPARE(modeList->itemText(c.compress), "ISO -> " + label);
      QCOMPARE(modeList->itemText(c.compress + 1), label + " -> ISO");
      ChooseMode(w, c.compress);
      QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), (QStringList{filter, "All files (*)"}));
      QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
      auto* source = Part<QLineEdit>(w, "sourceField");
      source->setText(Q(dir.Path("game.iso")));
      emit source->editingFinished();
      const std::string made = dir.Path("game." + std::string(c.suffix));
      QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(made));
      QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
      ++boxes;
      QTRY_COMPARE(answerer.boxes.size(), boxes);
      QVERIFY2(answerer.boxes.back().text.startsWith("game.iso\n\nISO file compression to " + label + " completed."),
               qPrintable(answerer.boxes.back().text));
      QTRY_VERIFY(InputsEnabled(w));
      const Bytes packed = ReadAll(made);
      QCOMPARE(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(c.magic.size())), c.magic);

      ChooseMode(w, c.compress + 1);
      QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), (QStringList{filter, "All files (*)"}));
      QVERIFY(!Part<QComboBox>(w, "levelList")->isEnabled());
      source->setText(Q(made));
      emit source->editingFinished();
      Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("back.iso")));
      QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
      ++boxes;
      QTRY_COMPARE(answerer.boxes.size(), boxes);
      QVERIFY2(answerer.boxes.back().text.startsWith("game." + suffix + "\n\n" + c.runName +
                                                      " file decompression completed."),
               qPrintable(answerer.boxes.back().text));
      QCOMPARE(ReadAll(dir.Path("back.iso")), image);
      std::filesystem::remove(dir.Path("back.iso"));
    }
  }

  // The CD's two modes, last in the list: "CHD -> CUE/BIN" restores a CD as
  // a CUE/BIN set (its filters, and a run from a set, a CD CHD alike, that
  // writes every track file and the sheet); "CUE/BIN -> CHD" makes the set
  // a CD CHD with the SHA-1 chdman gives it, at the level shown.
  void cdModesConvertBothWays() {
    TempDir dir;
    tarvik::test::WriteTestDisc(dir.Root().string());
    std::filesystem::create_directory(dir.Path("out"));
    MainWindow w({"/debug"});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    auto* modeList = Part<QComboBox>(w, "modeList");
    QCOMPARE(modeList->itemText(6), QString("CHD -> CUE/BIN"));
    ChooseMode(w, 6);
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), (QStringList{"CD images (*.chd *.cue)", "All files (*)"}));
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), (QStringList{"CUE sheets (*.cue)", "All files (*)"}));
    QVERIFY(!Part<QComboBox>(w, "levelList")->isEnabled());
    auto* source = Part<QLineEdit>(w, "sourceField");
    source->setText(Q(dir.Path("Test Disc.cue")));
    emit source->editingFinished();
    Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("out/Test Disc.cue")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), std::size_t{1});
    QVERIFY2(answerer.boxes.back().text.startsWith("Test Disc.cue\n\nCUE/BIN file decompression completed."),
             qPrintable(answerer.boxes.back().text));
    for (const char* name : {"Test Disc (Track 1).bin", "Test Disc (Track 2).bin", "Test Disc.cue"})
      QCOMPARE(ReadAll(dir.Path(std::string("out/") + name)), ReadAll(dir.Path(name)));
    QTRY_VERIFY(InputsEnabled(w));
    // The set written whole: the bar at 100, and no count past it in the log.
    QCOMPARE(Part<tarvik::xi::ProgressBar>(w, "progressBar")->Position(), 100u);
    QVERIFY(!QRegularExpression("Decompress 1[0-9][0-9]%").match(Part<QPlainTextEdit>(w, "logView")->toPlainText()).hasMatch());

    QCOMPARE(modeList->itemText(7), QString("CUE/BIN -> CHD"));
    ChooseMode(w, 7);
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), (QStringList{"CD images (*.cue *.chd)", "All files (*)"}));
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), (QStringList{"CHD images (*.chd)", "All files (*)"}));
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
    source->setText(Q(dir.Path("Test Disc.cue")));
    emit source->editingFinished();
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("Test Disc.chd")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), std::size_t{2});
    QVERIFY2(answerer.boxes.back().text.startsWith("Test Disc.cue\n\nCUE/BIN file compression to CHD completed."),
             qPrintable(answerer.boxes.back().text));
    const Bytes chd = ReadAll(dir.Path("Test Disc.chd"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(chd.data()) + 84, 20).toHex(),
             QByteArray("a03e550df7d77ccb5202ab71d99f3be51ff4a6d4"));
    // The ratio bar ends where the box's ratio is.
    const QRegularExpressionMatch ratio = QRegularExpression("Compression ratio: ([0-9]+)%").match(answerer.boxes.back().text);
    QVERIFY(ratio.hasMatch());
    QTRY_COMPARE(Part<tarvik::xi::ProgressBar>(w, "ratioBar")->Position() / 10, ratio.captured(1).toULongLong());
  }

  // "Files for" in the window's menu: a reader's profile picks the mode of
  // its format and the block size of runs in that format, the closing box
  // says what was written, and the choice is remembered.
  void filesForSetsTheFormatAndBlockSize() {
    TempDir dir;
    WriteAll(dir.Path("game.iso"), MixedImage(60, 9, 4));
    {
      MainWindow w({});
      w.show();
      ModalAnswerer answerer([&] { return InputsEnabled(w); });
      auto* menu = w.findChild<QMenu*>("filesForMenu");
      QVERIFY(menu);
      QStringList labels;
      for (QAction* action : menu->actions()) labels << action->text();
      QCOMPARE(labels, (QStringList{"The PSP's firmware (CSO, 2 KiB blocks)", "PPSSPP (CHD, 2 KiB hunks)",
                                    "PCSX2 (CHD, 16 KiB hunks)", "Open PS2 Loader (ZSO, 2 KiB blocks)"}));
      QVERIFY(w.findChild<QAction*>("filesFor_psp")->isChecked());
      w.findChild<QAction*>("filesFor_pcsx2")->trigger();
      QCOMPARE(Part<QComboBox>(w, "modeList")->currentText(), QString("ISO -> CHD"));
      Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("game.iso")));
      Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path("game.chd")));
      QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
      QTRY_COMPARE(answerer.boxes.size(), std::size_t{1});
      QVERIFY2(answerer.boxes[0].text.endsWith("\n\nCHD, 16 KiB hunks, for PCSX2"), qPrintable(answerer.boxes[0].text));
      const Bytes chd = ReadAll(dir.Path("game.chd"));
      QCOMPARE(BE(chd, 56, 4), std::uint64_t{16384});  // the header's hunk size
      QTRY_VERIFY(InputsEnabled(w));
    }
    MainWindow again({});
    QVERIFY(again.findChild<QAction*>("filesFor_pcsx2")->isChecked());
  }

  // With a folder of disc lists chosen once (remembered), each closing box
  // says what the lists say of the image, from the run's own pass.
  void closingBoxesTellWhatTheDiscListsSay() {
    TempDir dir;
    const Bytes image = MixedImage(30, 12, 4);
    WriteAll(dir.Path("Game (USA).iso"), image);
    WriteAll(dir.Path("other.iso"), MixedImage(20, 13, 4));
    tarvik::test::WriteTestDisc(dir.Root().string());
    tarvik::ImageHasher hasher;
    hasher.Add(image.data(), image.size());
    const std::string dat = "<datafile><header><name>Sony - PlayStation Portable</name><url>http://redump.org/</url>"
                            "</header><game name=\"Game (USA)\"><rom name=\"Game (USA).iso\" size=\"" +
                            std::to_string(image.size()) + "\" sha1=\"" + tarvik::HexOf(hasher.Finish().sha1) +
                            "\"/></game><game name=\"Test Disc\">"
                            "<rom name=\"Test Disc (Track 1).bin\" size=\"712656\" "
                            "sha1=\"7dc1c3b43c7da3b628a53ae4597ec23ba1ecadd4\"/>"
                            "<rom name=\"Test Disc (Track 2).bin\" size=\"1060752\" "
                            "sha1=\"b6746095172f1a01b668058d2aea7c170a62810e\"/></game></datafile>\n";
    std::filesystem::create_directory(dir.Path("lists"));
    WriteAll(dir.Path("lists/psp.dat"), Bytes(dat.begin(), dat.end()));
    // The same list zipped beside it: each game is still one game.
    QVERIFY(WriteArchive(dir.Path("lists/psp.zip"), "zip", {{"psp.dat", dat}}));
    QSettings().setValue("window/discListsFolder", Q(dir.Path("lists")));
    MainWindow w({});
    w.show();
    QVERIFY(w.findChild<QAction*>("discListsAction"));
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    const struct {
      int mode;
      const char* source;
      const char* destination;
      const char* said;
      QMessageBox::Icon icon;  // an image no list names (or a bad dump) is a warning
    } runs[] = {
        {0, "Game (USA).iso", "game.cso", "matches Sony - PlayStation Portable: Game (USA)", QMessageBox::Information},
        {1, "game.cso", "back.iso", "matches Sony - PlayStation Portable: Game (USA)", QMessageBox::Information},
        {0, "other.iso", "other.cso", "not in the disc lists", QMessageBox::Warning},
        // A CD is found by its tracks.
        {7, "Test Disc.cue", "Test Disc.chd", "matches Sony - PlayStation Portable: Test Disc", QMessageBox::Information},
    };
    std::size_t boxes = 0;
    for (const auto& run : runs) {
      ChooseMode(w, run.mode);
      Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path(run.source)));
      Part<QLineEdit>(w, "destinationField")->setText(Q(dir.Path(run.destination)));
      QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
      ++boxes;
      QTRY_COMPARE(answerer.boxes.size(), boxes);
      QVERIFY2(answerer.boxes.back().text.endsWith(QString("\n\n") + run.said), qPrintable(answerer.boxes.back().text));
      QCOMPARE(answerer.boxes.back().icon, run.icon);
      QTRY_VERIFY(InputsEnabled(w));
    }

    // A batch's summary lists what the disc lists say of each image.
    std::filesystem::create_directory(dir.Path("batch"));
    for (const char* name : {"Game (USA).iso", "other.iso"})
      std::filesystem::copy_file(dir.Path(name), dir.Path(std::string("batch/") + name));
    MainWindow batch({Q(dir.Path("batch/Game (USA).iso")), Q(dir.Path("batch/other.iso"))});
    ModalAnswerer batchAnswerer([&] { return InputsEnabled(batch); });
    batch.show();
    QTRY_VERIFY(InputsEnabled(batch));
    QTest::keyClick(Part<tarvik::xi::Button>(batch, "startButton"), Qt::Key_Space);
    QTRY_COMPARE(batchAnswerer.boxes.size(), 1u);
    QVERIFY2(batchAnswerer.boxes[0].text.endsWith("\n\nDisc lists:\nGame (USA).iso: matches Sony - PlayStation Portable: Game (USA)\n"
                                                  "other.iso: not in the disc lists"),
             qPrintable(batchAnswerer.boxes[0].text));
  }

  // "Check a library...": every image of a folder against the lists set,
  // the bar and Stop as a run has them, a box with the summary (a warning
  // for a bad dump or an image in no list) and a button that opens the
  // saved report.
  void aLibraryIsCheckedAgainstTheDiscLists() {
    TempDir dir;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(Q(dir.Path("cache"))));
    std::filesystem::create_directories(dir.Path("lib/psp"));
    std::filesystem::create_directory(dir.Path("lists"));
    const Bytes game = MixedImage(40, 21, 4);
    WriteAll(dir.Path("lib/psp/Game (USA).iso"), game);
    WriteAll(dir.Path("lib/mine.iso"), MixedImage(20, 22, 4));
    tarvik::ImageHasher hasher;
    hasher.Add(game.data(), game.size());
    const std::string sha1 = tarvik::HexOf(hasher.Finish().sha1);
    const std::string dat = "<datafile><header><name>Test List</name></header><game name=\"Game (USA)\"><rom name=\"Game "
                            "(USA).iso\" size=\"" + std::to_string(game.size()) + "\" sha1=\"" + sha1 + "\"/></game>"
                            "<game name=\"Other (Japan)\"><rom name=\"Other (Japan).iso\" size=\"4096\" sha1=\"" +
                            std::string(40, '0') + "\"/></game></datafile>\n";
    WriteAll(dir.Path("lists/test.dat"), Bytes(dat.begin(), dat.end()));
    QString opened;
    {
      MainWindow w({});
      w.show();
      ModalAnswerer answerer([&] { return InputsEnabled(w); });
      // Without lists, the menu's entry says what it needs.
      auto* action = w.findChild<QAction*>("checkLibraryAction");
      QVERIFY(action && w.actions().contains(action));
      action->trigger();
      QTRY_COMPARE(answerer.boxes.size(), 1u);
      QVERIFY2(answerer.boxes[0].text.contains("Disc lists folder..."), qPrintable(answerer.boxes[0].text));
    }
    QSettings().setValue("window/discListsFolder", Q(dir.Path("lists")));
    MainWindow checking({});
    checking.show();
    checking.openReport = [&](const QString& path) {
      opened = path;
      return true;
    };
    ModalAnswerer box([&] { return InputsEnabled(checking); });
    box.answerText = "Open report";
    QSignalSpy ended(&checking, &MainWindow::runEnded);
    checking.checkLibrary(Q(dir.Path("lib")));
    QVERIFY(!InputsEnabled(checking));
    QCOMPARE(Part<tarvik::xi::Button>(checking, "startButton")->text(), QString("Stop"));
    QTRY_COMPARE(box.boxes.size(), 1u);
    QCOMPARE(box.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(box.boxes[0].text.startsWith("lib\n\nTest List: 1 of 2 games, 0 bad dumps, 1 missing; 1 file in no list"),
             qPrintable(box.boxes[0].text));
    // An image in no list under its own heading, not among bad dumps.
    QVERIFY2(box.boxes[0].text.endsWith("\n\nIn no list:\nmine.iso: not in the list"), qPrintable(box.boxes[0].text));
    QVERIFY2(!box.boxes[0].text.contains("No good dump"), qPrintable(box.boxes[0].text));
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(InputsEnabled(checking));
    QCOMPARE(Part<tarvik::xi::Button>(checking, "startButton")->text(), QString("Start"));
    QVERIFY(!opened.isEmpty());
    const Bytes saved = ReadAll(opened.toStdString());
    const std::string report(saved.begin(), saved.end());
    for (const std::string& line : {dir.Path("lib/psp/Game (USA).iso") + ": matches: Game (USA) (Game (USA).iso)",
                                    dir.Path("lib/mine.iso") + ": not in the list", std::string("Test List: missing: Other (Japan)")})
      QVERIFY2(report.find(line + "\n") != std::string::npos, report.c_str());

    // Stop, as for a run: the box says the check was stopped.
    WriteAll(dir.Path("lib/big.iso"), RandomBytes(96 << 20, 23));
    box.answerText.clear();
    checking.checkLibrary(Q(dir.Path("lib")));
    QTest::mouseClick(Part<tarvik::xi::Button>(checking, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(box.boxes.size(), 2u);
    QCOMPARE(box.boxes[1].icon, QMessageBox::Warning);
    QVERIFY2(box.boxes[1].text.startsWith("lib\n\nThe check was stopped"), qPrintable(box.boxes[1].text));
    QTRY_VERIFY(InputsEnabled(checking));

    // "Open report" where no program opens text files: the report's path, in a box.
    std::filesystem::remove(dir.Path("lib/big.iso"));
    checking.openReport = [](const QString&) { return false; };
    box.answerText = "Open report";
    checking.checkLibrary(Q(dir.Path("lib")));
    QTRY_COMPARE(box.boxes.size(), 4u);
    QVERIFY2(box.boxes[3].text.startsWith("No program here opens text files. The report is saved as /"),
             qPrintable(box.boxes[3].text));
    QTRY_VERIFY(InputsEnabled(checking));
    qunsetenv("XDG_CACHE_HOME");
  }

  // The window's menu is in sight: a button in the title strip opens it, as
  // Shift+F10 does, and what it has chosen (the reader, the lists) is shown
  // beside it; the form's own controls keep their places.
  void theMenuAndItsChoicesAreInSight() {
    MainWindow w({});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));  // a shortcut is the active window's
    const QRect modeAt = Part<QComboBox>(w, "modeList")->geometry();
    // Whatever menu pops up is read and closed.
    QStringList seen;
    QTimer reader;
    connect(&reader, &QTimer::timeout, &w, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions()) seen << action->text();
        menu->close();
      }
    });
    reader.start(5);
    QTest::mouseClick(Part<QToolButton>(w, "menuButton"), Qt::LeftButton);
    QTRY_COMPARE(seen, (QStringList{"Disc lists folder...", "Check a library...", "Files for..."}));
    seen.clear();
    QTest::keyClick(w.windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_COMPARE(seen.size(), 3);
    reader.stop();
    auto* choices = Part<QLabel>(w, "choicesLabel");
    QCOMPARE(choices->text(), QString("Files for the PSP's firmware"));
    w.findChild<QAction*>("filesFor_pcsx2")->trigger();
    QCOMPARE(choices->text(), QString("Files for PCSX2"));
    QCOMPARE(Part<QComboBox>(w, "modeList")->geometry(), modeAt);
    w.findChild<QAction*>("filesFor_psp")->trigger();
  }

  // A destination in folders that do not exist yet: they are made, as the
  // command line makes them, and the run completes.
  void aMissingDestinationFolderIsMade() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(20, 10));
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    TypePaths(w, Q(dir.Path("disc.iso")), Q(dir.Path("new/deeper/disc.cso")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QVERIFY2(answerer.boxes[0].text.startsWith("disc.iso\n\nISO file compression completed."), qPrintable(answerer.boxes[0].text));
    QVERIFY(std::filesystem::exists(dir.Path("new/deeper/disc.cso")));
  }

  // A source typed and Enter pressed: the suggested destination, then the run.
  void enterInTheSourceFieldStartsWithTheSuggestedDestination() {
    TempDir dir;
    WriteAll(dir.Path("typed.iso"), MixedImage(20, 10));
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    auto* source = Part<QLineEdit>(w, "sourceField");
    source->setFocus();
    QTest::keyClicks(source, Q(dir.Path("typed.iso")));
    QTest::keyClick(source, Qt::Key_Return);
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QVERIFY2(answerer.boxes[0].text.startsWith("typed.iso\n\nISO file compression completed."), qPrintable(answerer.boxes[0].text));
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("typed.cso")));
    QVERIFY(std::filesystem::exists(dir.Path("typed.cso")));
  }

  void emptyFieldsAskForTheFileBeforeAnythingIsOpened() {
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    Part<QLineEdit>(w, "sourceField")->setText("/nonexistent/disc.iso");
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 2u);
    QVERIFY(answerer.boxes[0].text.startsWith("Choose the source file first"));
    QVERIFY(answerer.boxes[1].text.startsWith("Choose the destination file first"));
    for (const SeenBox& box : answerer.boxes) {
      QCOMPARE(box.title, QString("Tarvik"));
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
    TypePaths(w, Q(dir.Path("disc.iso")), Q(dir.Path("disc.iso")));
    w.startOrStop();
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(answerer.boxes[0].text.startsWith("disc.iso\n\nThe source and the destination are the same file."),
             qPrintable(answerer.boxes[0].text));
    QTRY_VERIFY(InputsEnabled(w));

    // A damaged image: its log line, then the box; nothing left behind.
    RecordingSurface make;
    QVERIFY(CompressRecorded(make, dir.Path("disc.iso"), dir.Path("disc.cso"), 9).Completed());
    answerer.boxes.clear();
    Bytes cso = ReadAll(dir.Path("disc.cso"));
    cso[LE32(cso, 24 + 4 * 150) & 0x7FFFFFFF] = 0x07;
    WriteAll(dir.Path("bad.cso"), cso);
    ChooseMode(w, 1);
    TypePaths(w, Q(dir.Path("bad.cso")), Q(dir.Path("back.iso")));
    w.startOrStop();
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(answerer.boxes[0].text.startsWith("bad.cso\n\nThe CSO image is damaged at block 150"),
             qPrintable(answerer.boxes[0].text));
    QTRY_VERIFY(InputsEnabled(w));
    QVERIFY(!std::filesystem::exists(dir.Path("back.iso")));
  }

  // The box names the format of the image a failure is in: the source for a
  // block that does not restore, the file written for the others.
  void failureWordsNameTheFormatOfTheImageTheyAreIn_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("words");
    QTest::newRow("damaged CHD source") << int(tarvik::Failure::DamagedBlock) << -1
                                        << "The CHD image is damaged at block 4";
    QTest::newRow("ZSO written") << int(tarvik::Failure::VerifyFailed) << int(tarvik::ContainerKind::Zso)
                                 << "The ZSO image written does not restore correctly";
    QTest::newRow("CSO v2 index") << int(tarvik::Failure::IndexFull) << int(tarvik::ContainerKind::Cso2)
                                  << "The CSO v2 image would not fit its index at block 4.";
  }
  void failureWordsNameTheFormatOfTheImageTheyAreIn() {
    QFETCH(int, failure);
    QFETCH(int, to);
    QFETCH(QString, words);
    tarvik::RunOutcome outcome;
    outcome.from = &tarvik::FormatOf(tarvik::ContainerKind::Chd);
    if (to >= 0) outcome.to = &tarvik::FormatOf(static_cast<tarvik::ContainerKind>(to));
    outcome.Fail(static_cast<tarvik::Failure>(failure), "a log line", 4);
    const QString said = Q(tarvik::PlainWords(outcome));
    QVERIFY2(said.startsWith(words), qPrintable(said));
  }

  void anExistingDestinationIsReplacedOnlyAfterYes() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(30, 4));
    WriteAll(dir.Path("disc.cso"), {7, 7, 7});
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    TypePaths(w, Q(dir.Path("disc.iso")), Q(dir.Path("disc.cso")));
    answerer.answer = QMessageBox::No;
    w.startOrStop();
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(answerer.boxes[0].text, "\"" + Q(dir.Path("disc.cso")) + "\" already exists.\nDo you want to replace it?");
    QCOMPARE(ReadAll(dir.Path("disc.cso")), Bytes({7, 7, 7}));
    QVERIFY(Part<QPlainTextEdit>(w, "logView")->toPlainText().isEmpty());  // no run

    // A save dialog left with Cancel has asked nothing: Start still asks.
    answerer.onDialog = [](QWidget* dialog) {
      QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->reject(); });
    };
    w.chooseDestination();
    w.startOrStop();
    QCOMPARE(answerer.boxes.size(), 2u);
    QCOMPARE(answerer.boxes[1].icon, QMessageBox::Question);
    QCOMPARE(ReadAll(dir.Path("disc.cso")), Bytes({7, 7, 7}));

    answerer.answer = QMessageBox::Yes;
    w.startOrStop();
    QTRY_COMPARE(answerer.boxes.size(), 4u);  // the question, then the closing box
    QVERIFY(answerer.boxes[3].text.startsWith("disc.iso\n\nISO file compression completed."));
    QVERIFY(ReadAll(dir.Path("disc.cso")).size() > 3);
  }

  void stopShowsTheInterruptedBoxBeforeTheInputsReturn() {
    TempDir dir;
    HeldRun held(dir, 24);
    MainWindow w({});
    w.show();
    ChooseMode(w, 1);
    TypePaths(w, Q(held.source), Q(held.destination));
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    held.LetThrough(1 << 20);  // a few per cent of the image, then the run waits
    bool stopClicked = false;
    bool disabledWhileRunning = false;
    answerer.onTick = [&] {
      if (!stopClicked && Part<tarvik::xi::Button>(w, "startButton")->text() == "Stop" && Part<tarvik::xi::ProgressBar>(w, "progressBar")->Position() >= 2) {
        disabledWhileRunning = NoInputEnabled(w);
        stopClicked = true;
        QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
        held.LetGo();  // the run sees the stop at its next block
      }
    };
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1u, 120000);
    QVERIFY(stopClicked);
    QVERIFY(disabledWhileRunning);
    QCOMPARE(answerer.boxes[0].text, QString("held.cso\n\nCISO file decompression interrupted."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!answerer.boxes[0].inputsEnabled);  // they come back after the box
    QTRY_VERIFY(InputsEnabled(w));
    QCOMPARE(Part<tarvik::xi::Button>(w, "startButton")->text(), QString("Start"));
    QVERIFY(Part<tarvik::xi::ProgressBar>(w, "progressBar")->Position() < 100);
    QVERIFY(held.BytesRead() < (24u << 20));
  }

  // Closing during a run asks; "No" lets it go on to its end, "Yes" stops it
  // at the next block and closes without further boxes or files.
  void closingDuringARunAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
  }
  void closingDuringARunAsksFirst() {
    QFETCH(bool, yes);
    TempDir dir;
    HeldRun held(dir, 24);  // held until the question is answered
    MainWindow w({});
    w.show();
    ChooseMode(w, 1);
    TypePaths(w, Q(held.source), Q(held.destination));
    ModalAnswerer answerer([&] { return w.isVisible(); });
    answerer.answer = yes ? QMessageBox::Yes : QMessageBox::No;
    answerer.onTick = [&] {
      if (!answerer.boxes.empty() && !QApplication::activeModalWidget()) held.LetGo();
    };
    bool closeClicked = false;
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QCOMPARE(Part<tarvik::xi::Button>(w, "startButton")->text(), QString("Stop"));
    // From a timer of its own, so that the question's loop lets the answerer's run.
    QTimer::singleShot(0, &w, [&] {
      closeClicked = true;
      QTest::mouseClick(Part<QToolButton>(w, "closeButton"), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!w.RunActive() && !answerer.boxes.empty(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!yes || !w.isVisible(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(yes || answerer.boxes.size() == 2u, 120000);
    QVERIFY(closeClicked);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(answerer.boxes[0].text, QString("Stop the conversion and close Tarvik?"));
    if (yes) {
      QCOMPARE(answerer.boxes.size(), 1u);  // no "interrupted" box
      QVERIFY(!w.isVisible());
      QVERIFY(held.BytesRead() < (24u << 20));
    } else {
      QCOMPARE(answerer.boxes.size(), 2u);
      QVERIFY(answerer.boxes[1].text.startsWith("held.cso\n\nCISO file decompression completed."));
      QVERIFY(w.isVisible());
      QTRY_COMPARE(held.BytesRead(), std::uint64_t{24} << 20);
    }
  }

  // The run ends while the close question is open: the question goes with
  // the run it asked about, and the window closes, as asked, with the run's
  // file in place and no further box.
  void aRunEndingUnderTheCloseQuestionClosesIt() {
    TempDir dir;
    HeldRun held(dir, 4);  // held until the question is up, then let go
    MainWindow w({});
    w.show();
    ChooseMode(w, 1);
    TypePaths(w, Q(held.source), Q(held.destination));
    ModalAnswerer answerer([&] { return w.isVisible(); });
    // The question is never answered by the user.
    answerer.hold = [&](const QMessageBox* box) { return box->icon() == QMessageBox::Question; };
    answerer.onTick = [&] {
      if (!answerer.boxes.empty()) held.LetGo();
    };
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QCOMPARE(Part<tarvik::xi::Button>(w, "startButton")->text(), QString("Stop"));
    QTimer::singleShot(0, &w, [&] { w.closeWindow(); });
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 120000);
    QCOMPARE(answerer.boxes.size(), 1u);
    QCOMPARE(answerer.boxes[0].text, QString("Stop the conversion and close Tarvik?"));
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!w.RunActive());
    QTRY_COMPARE(held.BytesRead(), std::uint64_t{4} << 20);  // the whole image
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
    tarvik::xi::ProgressBar* bar = ratio ? Part<tarvik::xi::ProgressBar>(w, "ratioBar") : Part<tarvik::xi::ProgressBar>(w, "progressBar");
    bar->SetPosition(position);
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
    TypePaths(w, Q(dir.Path("game.iso")), Q(dir.Path("game.cso")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1u);
    QVERIFY2(answerer.boxes[0].text.startsWith("game.iso\n\nISO file compression completed.\n\nTotal size: "), qPrintable(answerer.boxes[0].text));
    QTRY_VERIFY(InputsEnabled(w));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);
    QVERIFY(Part<QPlainTextEdit>(w, "logView")->toPlainText().contains("compress level  6"));
    QCOMPARE(Part<tarvik::xi::ProgressBar>(w, "progressBar")->Position(), 100u);

    ChooseMode(w, 1);
    TypePaths(w, Q(dir.Path("game.cso")), Q(dir.Path("back.iso")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 2u);
    QVERIFY(answerer.boxes[1].text.startsWith("game.cso\n\nCISO file decompression completed.\n\nExecution time: "));
    QTRY_VERIFY(InputsEnabled(w));
    QCOMPARE(ReadAll(dir.Path("back.iso")), image);
    QCOMPARE(Part<tarvik::xi::ProgressBar>(w, "progressBar")->Position(), 99u);  // left at the last report
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());  // the level list comes back after any run
    QCOMPARE(Part<tarvik::xi::Button>(w, "startButton")->text(), QString("Start"));
  }

  void dialogsStartAtTheFieldsPathAndTheSourceNamesTheDestination() {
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
        // Typed into the name box, which opens its completion list where
        // the name is known, then Enter.
        auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
        static_cast<QFileDialog*>(dialog)->setDirectory(QFileInfo(name).absolutePath());
        nameBox->clear();
        QTest::keyClicks(nameBox, QFileInfo(name).fileName());
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClick(popup ? popup : nameBox, Qt::Key_Return);
        if (dialog->isVisible()) static_cast<QDialog*>(dialog)->accept();
      });
    };
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "sourceBrowseButton"), Qt::LeftButton);
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), Q(dir.Path("one.iso")));
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("one.cso")));  // suggested
    // Nothing the dialog opened stays, and the keyboard is back on its "...".
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QTRY_COMPARE(w.focusWidget(), static_cast<QWidget*>(Part<tarvik::xi::Button>(w, "sourceBrowseButton")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "destinationBrowseButton"), Qt::LeftButton);
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("out.cso")));  // the default suffix is added
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QTRY_COMPARE(w.focusWidget(), static_cast<QWidget*>(Part<tarvik::xi::Button>(w, "destinationBrowseButton")));
    std::filesystem::create_directory(dir.Path("sub"));
    WriteAll(dir.Path("sub/typed.iso"), Bytes(10, 2));
    Part<QLineEdit>(w, "sourceField")->setText(Q(dir.Path("sub/typed.iso")));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "sourceBrowseButton"), Qt::LeftButton);
    QCOMPARE(selectedOnOpen.size(), 3);
    QCOMPARE(selectedOnOpen[2], Q(dir.Path("sub/typed.iso")));  // starts at the path in the field
    QVERIFY(answerer.boxes.empty());  // nothing else
  }

  // A question box does not hold a run up: the bar moves while it is open,
  // and a screen reader's status line follows the run to its result.
  void aRunGoesOnWhileABoxIsOpen() {
    TempDir dir;
    HeldRun held(dir, 16);
    MainWindow w({});
    w.show();
    ChooseMode(w, 1);
    TypePaths(w, Q(held.source), Q(held.destination));
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    answerer.answer = QMessageBox::No;  // the run goes on
    auto* bar = Part<tarvik::xi::ProgressBar>(w, "progressBar");
    bool asked = false;
    std::uint64_t atQuestion = 0, lastDuringQuestion = 0;
    // The question stays up until the bar has moved under it.
    answerer.hold = [&](const QMessageBox* box) {
      return box->icon() == QMessageBox::Question && lastDuringQuestion <= atQuestion;
    };
    QString statusDuringRun;
    answerer.onTick = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      const bool question = box && box->icon() == QMessageBox::Question;
      if (!asked && Part<tarvik::xi::Button>(w, "startButton")->text() == "Stop" && bar->Position() >= 1) {
        asked = true;
        statusDuringRun = bar->accessibleDescription();
        QTimer::singleShot(0, &w, [&] { w.closeWindow(); });
      }
      if (question) {
        if (atQuestion == 0) atQuestion = std::max<std::uint64_t>(bar->Position(), 1);
        lastDuringQuestion = bar->Position();
      }
      // A little at a time until the question is answered (never the whole
      // run: a run that ends under the question closes the window), then all.
      if (asked && !answerer.boxes.empty() && !box) held.LetGo();
      else if (held.BytesRead() < (8u << 20)) held.LetThrough(128 << 10);
    };
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2u, 120000);
    QCOMPARE(answerer.boxes[0].text, QString("Stop the conversion and close Tarvik?"));
    QVERIFY2(lastDuringQuestion > atQuestion,
             qPrintable(QString("%1 -> %2").arg(atQuestion).arg(lastDuringQuestion)));
    QVERIFY(answerer.boxes[1].text.startsWith("held.cso\n\nCISO file decompression completed."));
    QVERIFY(w.isVisible());
    QVERIFY2(QRegularExpression("^held\\.cso: [0-9]+ %").match(statusDuringRun).hasMatch(), qPrintable(statusDuringRun));
    QTRY_VERIFY(InputsEnabled(w));
    QCOMPARE(bar->accessibleDescription(), QString("held.cso: CISO file decompression completed."));
    QCOMPARE(w.accessibleDescription(), bar->accessibleDescription());
  }

  // A run that took long and ended while another window was in front is
  // told to the desktop; one in plain sight, or a short one, is not.
  void aLongRunEndingOutOfSightIsNotified() {
    TempDir dir;
    WriteAll(dir.Path("disc.iso"), MixedImage(100, 5));
    MainWindow w({});
    w.show();
    QTest::qWait(20);  // the window has taken the focus it takes on showing
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!w.isActiveWindow());
    QStringList told;
    w.notify = [&](const QString& summary, const QString& body, const QString& folder) {
      told << summary + " / " + body + " / " + folder;
    };
    w.notifyAfter = std::chrono::milliseconds(0);
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    TypePaths(w, Q(dir.Path("disc.iso")), Q(dir.Path("disc.cso")));
    w.startOrStop();
    QTRY_VERIFY(InputsEnabled(w) && answerer.boxes.size() == 1);
    QCOMPARE(told, QStringList{"Tarvik / disc.iso: ISO file compression completed. / " + Q(std::filesystem::path(dir.Path("disc.cso")).parent_path().string())});

    std::filesystem::remove(dir.Path("disc.cso"));
    w.notifyAfter = std::chrono::hours(1);
    w.startOrStop();
    QTRY_VERIFY(InputsEnabled(w) && answerer.boxes.size() == 2);
    QCOMPARE(told.size(), 1);

    std::filesystem::remove(dir.Path("disc.cso"));
    w.notifyAfter = std::chrono::milliseconds(0);
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY(w.isActiveWindow());
    w.startOrStop();
    QTRY_VERIFY(InputsEnabled(w) && answerer.boxes.size() == 3);
    QCOMPARE(told.size(), 1);
  }

  // A stop asked for before the run got going: the first file ends at its
  // first block and says so; no later file starts.
  void aStopAtOnceEndsTheFirstFileAndStartsNoOther() {
    TempDir dir;
    WriteAll(dir.Path("one.iso"), MixedImage(200, 1));
    WriteAll(dir.Path("two.iso"), MixedImage(200, 2));
    tarvik::RunControl control;
    std::vector<tarvik::FileResult> results;
    bool finished = false;
    connect(&control, &tarvik::RunControl::fileFinished, this,
            [&](int, const tarvik::FileResult& result) { results.push_back(result); });
    connect(&control, &tarvik::RunControl::finished, this, [&] { finished = true; });
    std::vector<tarvik::RunJob> jobs(2);
    jobs[0].source = dir.Path("one.iso");
    jobs[0].destination = dir.Path("one.cso");
    jobs[1].source = dir.Path("two.iso");
    jobs[1].destination = dir.Path("two.cso");
    control.Start(jobs);
    control.RequestStop();
    QTRY_VERIFY(finished);
    QVERIFY(!control.Running());
    QCOMPARE(results.size(), 1u);
    QCOMPARE(results[0].outcome.end, tarvik::RunEnd::Interrupted);
    QCOMPARE(Q(tarvik::ClosingWords(results[0].outcome)), QString("ISO file compression interrupted."));
    QVERIFY(!std::filesystem::exists(dir.Path("one.cso")) && !std::filesystem::exists(dir.Path("two.cso")));
  }

  void modeAndLevelAreRememberedBetweenStarts() {
    {
      MainWindow w({});
      w.show();
      ChooseMode(w, 2);
      Part<QComboBox>(w, "levelList")->setCurrentIndex(3);
      emit Part<QComboBox>(w, "levelList")->activated(3);
    }
    MainWindow w({});
    w.show();
    QCOMPARE(Part<QComboBox>(w, "modeList")->currentIndex(), 2);
    QCOMPARE(Part<QComboBox>(w, "levelList")->currentIndex(), 3);
    QCOMPARE(Part<QFileDialog>(w, "saveDialog")->nameFilters(), (QStringList{"ZSO images (*.zso)", "All files (*)"}));
  }

  void theMinimizeButtonMinimizes() {
    MainWindow w({});
    w.show();
    auto* minimize = Part<QToolButton>(w, "minimizeButton");
    QVERIFY(minimize->isVisible());
    QCOMPARE(minimize->y(), Part<QToolButton>(w, "closeButton")->y());
    QVERIFY(minimize->geometry().right() < Part<QToolButton>(w, "closeButton")->x());
    QTest::mouseClick(minimize, Qt::LeftButton);
    QTRY_VERIFY(w.windowState() & Qt::WindowMinimized);
  }

  void titleStripMovesTheWindowWithAnyButton() {
    MainWindow w({});
    w.show();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
      for (QWidget* handle : std::initializer_list<QWidget*>{Part<tarvik::xi::Panel>(w, "titleStrip"), Part<QLabel>(w, "titleLabel")}) {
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
