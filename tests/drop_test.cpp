// Files dropped on the window: the naming rule, the drop's contents, and
// drops sent to the window offscreen as a file manager sends them.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSettings>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <memory>

#include "cd_fixtures.h"
#include "test_support.h"
#include "ui/dropped_files.h"
#include "ui/main_window.h"
#include "ui/xi/xi_button.h"
#include "window_support.h"

using namespace tarvik::test;

namespace {

// Decodes as UTF-8, so a name with a lone Latin-1 byte such as \xe9 would not survive it. Tests on
// such names compare the std::string or QByteArray instead.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A text/uri-list as file managers write it: percent-encoded bytes, CR LF.
std::unique_ptr<QMimeData> UriList(const std::vector<std::string>& paths) {
  QByteArray list;
  for (const std::string& path : paths)
    list += "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n";
  auto mime = std::make_unique<QMimeData>();
  mime->setData("text/uri-list", list);
  return mime;
}

// Drags `mime` over the window and drops it; returns whether the window took it.
bool Drop(MainWindow& w, const std::unique_ptr<QMimeData>& data) {
  // The events carry this plain pointer and the caller keeps ownership, so the data has to live
  // until the last event is handled. A temporary from UriList does, as it lasts to the end of the
  // full expression that calls Drop.
  QMimeData* mime = data.get();
  // Events go to the native window, as the platform delivers them, and not straight to a widget.
  // The handle is null until the window has been created, so show() has to come before a drop.
  QWindow* window = w.windowHandle();
  const QPointF at(200, 60);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  // sendEvent returns after the event is handled, so the answer can be read at once. A refused
  // enter ends the drag here, as it would for a real one: no move and no drop follow.
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

// Tells an idle window from one that is converting: the mode list is usable and drops are taken.
// Tests wait on it for a run to end, because a box can be recorded before the inputs are back.
bool InputsEnabled(const MainWindow& w) { return Part<QComboBox>(w, "modeList")->isEnabled() && w.acceptDrops(); }

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. Two tests call the naming and list functions directly; the rest show a MainWindow and
// send it drag events. Where a box is expected, the ModalAnswerer is made before the run starts,
// since a modal box would otherwise wait for a user. The QTRY macros then keep the event loop
// turning until the box is recorded, and the fields, the log and the files on disk are checked.
class DropTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test and every data row, so settings stored by one window do not reach the
  // next one.
  void init() { QSettings().clear(); }

  // Modes are written as the numbers of ConversionMode. As the row names show, 0, 2 and 4 compress
  // an ISO to CSO, ZSO and CHD, 1, 3 and 5 go back to ISO, and 7 is CUE/BIN to CHD. Paths are byte
  // arrays so that a row can hold a name that is not UTF-8.
  void destinationComesFromTheFileName_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("destination");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("selected");  // the mode shown when the file is dropped: ISO -> CSO unless given
    QTest::newRow("upper-case ISO") << QByteArray("/img/Game.ISO") << QByteArray("/img/Game.cso") << 0 << 0;
    QTest::newRow("lower-case iso") << QByteArray("/img/game.iso") << QByteArray("/img/game.cso") << 0 << 0;
    QTest::newRow("mixed case") << QByteArray("/img/game.iSo") << QByteArray("/img/game.cso") << 0 << 0;
    QTest::newRow("cso") << QByteArray("/img/game.cso") << QByteArray("/img/game.iso") << 1 << 0;
    // An extension that names no known format falls back to mode 1 with an .iso destination. What
    // the file really holds is found out when the conversion runs.
    QTest::newRow("bin") << QByteArray("/img/game.bin") << QByteArray("/img/game.iso") << 1 << 0;
    QTest::newRow("no extension") << QByteArray("/img/game") << QByteArray("/img/game.iso") << 1 << 0;
    // The dot is looked for in the file name alone. Taking the last dot of the whole path would
    // cut this one down to "/img.iso".
    QTest::newRow("dot in folder only") << QByteArray("/img.old/game") << QByteArray("/img.old/game.iso") << 1 << 0;
    QTest::newRow("last dot counts") << QByteArray("/img/a.iso.bin") << QByteArray("/img/a.iso.iso") << 1 << 0;
    // The empty extension is replaced along with its dot, so the result is not "game..iso".
    QTest::newRow("trailing dot") << QByteArray("/img/game.") << QByteArray("/img/game.iso") << 1 << 0;
    QTest::newRow("only an extension") << QByteArray("/img/.iso") << QByteArray("/img/.cso") << 0 << 0;
    // The two bytes \xc3\xaf are one small letter in UTF-8. Only ASCII letters are matched without
    // regard to case, so this extension is not "iso" and the row gets the fallback mode 1.
    QTest::newRow("non-ASCII letter is no capital") << QByteArray("/img/x.\xc3\xafso") << QByteArray("/img/x.iso") << 1 << 0;
    QTest::newRow("Latin-1 name") << QByteArray("/img/\xe9t\xe9.iso") << QByteArray("/img/\xe9t\xe9.cso") << 0 << 0;
    QTest::newRow("relative") << QByteArray("game.ISO") << QByteArray("game.cso") << 0 << 0;
    // The selected compression mode's format; CSO when a decompression mode is shown.
    QTest::newRow("iso with ISO -> ZSO shown") << QByteArray("/img/game.iso") << QByteArray("/img/game.zso") << 2 << 2;
    // Mode 3 is a decompression mode and offers no format to compress to, so the plan is CSO, mode
    // 0, and not ZSO.
    QTest::newRow("iso with ZSO -> ISO shown") << QByteArray("/img/game.iso") << QByteArray("/img/game.cso") << 0 << 3;
    QTest::newRow("iso with CSO -> ISO shown") << QByteArray("/img/game.iso") << QByteArray("/img/game.cso") << 0 << 1;
    // For a compressed image the extension decides and the mode shown is ignored: mode 2 is on
    // show, yet the plan is 3.
    QTest::newRow("zso") << QByteArray("/img/game.ZSO") << QByteArray("/img/game.iso") << 3 << 2;
    QTest::newRow("cso with ISO -> ZSO shown") << QByteArray("/img/game.cso") << QByteArray("/img/game.iso") << 1 << 2;
    QTest::newRow("chd") << QByteArray("/img/game.chd") << QByteArray("/img/game.iso") << 5 << 0;
    QTest::newRow("iso with ISO -> CHD shown") << QByteArray("/img/game.iso") << QByteArray("/img/game.chd") << 4 << 4;
    // A CUE/BIN set becomes a CHD in "CUE/BIN -> CHD", the mode it runs in, whatever was shown.
    QTest::newRow("cue") << QByteArray("/img/Game.cue") << QByteArray("/img/Game.chd") << 7 << 0;
    QTest::newRow("cue with ISO -> ZSO shown") << QByteArray("/img/Game.CUE") << QByteArray("/img/Game.chd") << 7 << 2;
    QTest::newRow("cue with ISO -> CHD shown") << QByteArray("/img/Game.cue") << QByteArray("/img/Game.chd") << 7 << 4;
  }
  void destinationComesFromTheFileName() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, destination);
    QFETCH(int, mode);
    QFETCH(int, selected);
    const tarvik::DropPlan plan = tarvik::PlanForDroppedFile(path.toStdString(), tarvik::ConversionMode(selected));
    QCOMPARE(QByteArray::fromStdString(plan.destination), destination);
    QCOMPARE(static_cast<int>(plan.mode), mode);
  }

  void uriListGivesLocalFilesWhole() {
    // Six entries after a comment line, of which four count. A "#" line is a comment in
    // text/uri-list, "localhost" means this machine, and the http address and the file on another
    // host are left out. The files kept stay in list order.
    const QByteArray list =
        "# from a file manager\r\n"
        "file:///games/Disc%20One.iso\r\n"
        "file://localhost/games/two.cso\r\n"
        "http://example.com/three.iso\r\n"
        "file://otherhost/games/four.iso\r\n"
        "file:///games/%E9t%E9.iso\r\n"
        "file:///" + QByteArray(300, 'a') + ".iso\r\n";
    const std::vector<std::string> files = tarvik::LocalFilesOfUriList(list);
    QCOMPARE(files.size(), size_t(4));
    QCOMPARE(Q(files[0]), QString("/games/Disc One.iso"));
    QCOMPARE(Q(files[1]), QString("/games/two.cso"));
    // Compared as bytes, since decoding to QString would replace each \xe9 and hide a loss.
    QCOMPARE(files[2], std::string("/games/\xe9t\xe9.iso"));
    // One slash, 300 letters and the four characters of ".iso" make 305.
    QCOMPARE(files[3].size(), size_t(305));  // long paths arrive whole
  }

  void droppedIsoCompressesWithTheLevelShown() {
    TempDir dir;
    const Bytes image = MixedImage(40, 1);
    WriteAll(dir.Path("Game.ISO"), image);
    MainWindow w({});
    w.show();
    Part<QComboBox>(w, "levelList")->setCurrentIndex(2);  // level 3
    Part<QComboBox>(w, "modeList")->setCurrentIndex(1);
    // Qt emits activated for a choice by the user, not for setCurrentIndex, so the test emits it
    // by hand. That signal is what brings the change of filters and the disabled level list
    // checked below.
    emit Part<QComboBox>(w, "modeList")->activated(1);  // the user picks "CSO -> ISO": level list disabled
    QVERIFY(!Part<QComboBox>(w, "levelList")->isEnabled());
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    // A decompression mode is on show, so the plan falls back to ISO -> CSO. The level still
    // counts although its list is disabled, which the log line further down confirms.
    QVERIFY(Drop(w, UriList({dir.Path("Game.ISO")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(1));
    QVERIFY(answerer.boxes[0].text.startsWith("Game.ISO\n\nISO file compression completed."));
    QTRY_VERIFY(InputsEnabled(w));
    QVERIFY(Part<QPlainTextEdit>(w, "logView")->toPlainText().contains("compress level  3"));
    QCOMPARE(ReadAll(dir.Path("Game.cso")).size(), std::filesystem::file_size(dir.Path("Game.cso")));
    // The boxes and the mode list show the file handled; the filters stay as
    // the last mode change left them, and the run enabled the level list.
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), Q(dir.Path("Game.ISO")));
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("Game.cso")));
    QCOMPARE(Part<QComboBox>(w, "modeList")->currentIndex(), 0);
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), (QStringList{"CSO images (*.cso)", "All files (*)"}));
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
  }

  // A CUE/BIN set dropped on the window becomes the CD CHD chdman makes of
  // it (its SHA-1 the same), in the mode "CUE/BIN -> CHD".
  void droppedCueSetBecomesACdChd() {
    TempDir dir;
    tarvik::test::WriteTestDisc(dir.Root().string());
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QVERIFY(Drop(w, UriList({dir.Path("Test Disc.cue")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(1));
    QVERIFY2(answerer.boxes[0].text.startsWith("Test Disc.cue\n\nCUE/BIN file compression to CHD completed."),
             qPrintable(answerer.boxes[0].text));
    QTRY_VERIFY(InputsEnabled(w));
    QCOMPARE(Part<QComboBox>(w, "modeList")->currentText(), QString("CUE/BIN -> CHD"));
    const Bytes chd = ReadAll(dir.Path("Test Disc.chd"));
    // The SHA-1 is the 20 bytes from offset 84 of the CHD header, written here as 40 hex digits.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(chd.data()) + 84, 20).toHex(),
             QByteArray("a03e550df7d77ccb5202ab71d99f3be51ff4a6d4"));
  }

  void droppedCsoLeavesTheIsoFilterInPlace() {
    TempDir dir;
    // The .bin extension plans a decompression to disc.iso, and the run then fails on the
    // contents: 5000 bytes of the value 7.
    WriteAll(dir.Path("disc.bin"), Bytes(5000, 7));  // not a CSO image
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QVERIFY(Drop(w, UriList({dir.Path("disc.bin")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(1));
    QCOMPARE(answerer.boxes[0].text, QString("disc.bin\n\nThe source is not a CSO, ZSO or CHD image or a CUE/BIN set, nor a disc image."));
    QTRY_VERIFY(InputsEnabled(w));
    // The planned destination and mode stay on show even though the conversion failed.
    QCOMPARE(Part<QLineEdit>(w, "destinationField")->text(), Q(dir.Path("disc.iso")));
    QCOMPARE(Part<QComboBox>(w, "modeList")->currentIndex(), 1);
    // The drop changed the mode list without the activated signal, so the dialog keeps the filters
    // for the ISO -> CSO mode the window started in.
    QCOMPARE(Part<QFileDialog>(w, "openDialog")->nameFilters(), (QStringList{"Disc images (*.iso *.cue)", "All files (*)"}));
    QVERIFY(Part<QComboBox>(w, "levelList")->isEnabled());
  }

  void twoFilesConvertOneAfterTheOther() {
    TempDir dir;
    const Bytes first = MixedImage(30, 2), second = MixedImage(50, 3);
    WriteAll(dir.Path("one.iso"), first);
    WriteAll(dir.Path("two.iso"), second);
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QVERIFY(Drop(w, UriList({dir.Path("one.iso"), dir.Path("two.iso")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(1));  // one box at the end, none between
    // The images have 30 and 50 sectors of 2048 bytes: 80 * 2048 = 163840 bytes, shown as 163.8 kB
    // with 1000 bytes to the kB.
    QCOMPARE(answerer.boxes[0].text, QString("2 converted, 0 failed, 0 skipped.\n\n163.8 kB in, 59.8 kB out (36 %)."));
    QVERIFY(std::filesystem::exists(dir.Path("one.cso")));
    QVERIFY(std::filesystem::exists(dir.Path("two.cso")));
    QCOMPARE(Part<QLineEdit>(w, "sourceField")->text(), Q(dir.Path("two.iso")));  // the last file handled
    QTRY_VERIFY(InputsEnabled(w));
    // Both restore: take the second back through a drop too.
    std::filesystem::rename(dir.Path("two.cso"), dir.Path("back.cso"));
    // The new name sends the output to back.iso. Dropped as two.cso it would aim at two.iso, which
    // still exists, and the window would ask about replacing it.
    QVERIFY(Drop(w, UriList({dir.Path("back.cso")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(2));
    QCOMPARE(ReadAll(dir.Path("back.iso")), second);
  }

  // Three files, one destination already there and one source damaged: one
  // question before the batch, no box between files, one summary naming the
  // damaged file; the log lists each file's result.
  void aBatchAsksOnceAndSumsItUp_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("summary");
    // With "Skip" one.iso is skipped because one.cso exists, bad.cso fails and two.iso converts.
    // "Replace" moves one.iso to the converted count. An empty summary marks the row where no
    // batch runs.
    QTest::newRow("Skip") << "Skip" << "1 converted, 1 failed, 1 skipped.";
    QTest::newRow("Replace All") << "Replace" << "2 converted, 1 failed, 0 skipped.";
    QTest::newRow("Cancel") << "Cancel" << "";
  }
  void aBatchAsksOnceAndSumsItUp() {
    QFETCH(QString, answer);
    QFETCH(QString, summary);
    TempDir dir;
    WriteAll(dir.Path("one.iso"), MixedImage(20, 5));
    // Two bytes that no conversion would produce, so a later read shows whether the file was
    // replaced.
    WriteAll(dir.Path("one.cso"), {1, 1});
    WriteAll(dir.Path("two.iso"), MixedImage(300, 6));
    RecordingSurface make;
    QVERIFY(CompressRecorded(make, dir.Path("two.iso"), dir.Path("made.cso"), 9).Completed());
    Bytes cso = ReadAll(dir.Path("made.cso"));
    // A CSO has a 24-byte header and then a 4-byte index entry for each block, so the entry for
    // block 100 is at 24 + 400 = 424. Its top bit is a flag; the mask leaves the offset of the
    // block's data, whose first byte is changed. The image has 300 sectors, so block 100 exists.
    cso[LE32(cso, 24 + 4 * 100) & 0x7FFFFFFF] ^= 0x55;
    WriteAll(dir.Path("bad.cso"), cso);
    MainWindow w({"/debug"});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    // Set before the drop, because the question comes before the first file is converted.
    answerer.answerText = answer;
    QVERIFY(Drop(w, UriList({dir.Path("one.iso"), dir.Path("bad.cso"), dir.Path("two.iso")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(summary.isEmpty() ? 1 : 2));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Question);
    QVERIFY2(answerer.boxes[0].text.contains(Q(dir.Path("one.cso"))), qPrintable(answerer.boxes[0].text));
    QTRY_VERIFY(InputsEnabled(w));
    // A further 50 ms of event loop gives an unexpected extra box time to appear before the count
    // is checked again.
    QTest::qWait(50);
    if (summary.isEmpty()) {  // cancelled: nothing converted
      QCOMPARE(answerer.boxes.size(), size_t(1));
      QVERIFY(!std::filesystem::exists(dir.Path("two.cso")));
      QCOMPARE(ReadAll(dir.Path("one.cso")), Bytes({1, 1}));
      return;
    }
    QCOMPARE(answerer.boxes.size(), size_t(2));
    const QStringList lines = answerer.boxes[1].text.split('\n');
    QCOMPARE(lines.value(0), summary);
    // What a screen reader is told at the end.
    QCOMPARE(Part<QWidget>(w, "progressBar")->accessibleDescription(), summary);
    QCOMPARE(lines.size(), 5);  // the counts, the bytes, the failed file, with blank lines between
    QVERIFY2(QRegularExpression("^[0-9.]+ kB in, [0-9.]+ kB out \\([0-9]+ %\\)\\.$").match(lines[2]).hasMatch(),
             qPrintable(lines[2]));
    QVERIFY2(lines[4].startsWith("bad.cso: The CSO image is damaged at block 100"), qPrintable(lines[4]));
    QCOMPARE(answerer.boxes[1].icon, QMessageBox::Warning);  // a file failed
    // The inputs are still off while the summary is up; they come back after it is answered.
    QVERIFY(!answerer.boxes[1].inputsEnabled);
    // Compares two truths: one.cso still holds its two bytes exactly when the answer was "Skip".
    QCOMPARE(ReadAll(dir.Path("one.cso")) == Bytes({1, 1}), answer == "Skip");
    QVERIFY(std::filesystem::exists(dir.Path("two.cso")));
    // A conversion that fails midway leaves no partial output behind.
    QVERIFY(!std::filesystem::exists(dir.Path("bad.iso")));
    const QString log = Part<QPlainTextEdit>(w, "logView")->toPlainText();
    QVERIFY(log.contains("bad.cso: failed: The CSO image is damaged at block 100"));
    QVERIFY(log.contains("two.iso: converted"));
    QCOMPARE(log.contains("one.iso: converted"), answer != "Skip");
  }

  // A file the system refuses fails alone: the batch goes on and the
  // summary names it with the system's words.
  void aRefusedFileIsNamedInTheSummary_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("error");
    // This file is never created. The folder in the next row is made for both rows and has no
    // extension, so it is planned as a decompression and fails when it is read.
    QTest::newRow("missing file") << "gone.iso" << "No such file or directory";
    QTest::newRow("folder") << "folder" << "Is a directory";
  }
  void aRefusedFileIsNamedInTheSummary() {
    QFETCH(QString, first);
    QFETCH(QString, error);
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder"));
    WriteAll(dir.Path("two.iso"), MixedImage(10, 4));
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QVERIFY(Drop(w, UriList({dir.Path(first.toStdString()), dir.Path("two.iso")})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(1));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    const QStringList lines = answerer.boxes[0].text.split('\n');
    QCOMPARE(lines.value(0), QString("1 converted, 1 failed, 0 skipped."));
    // Only the converted file is counted: 10 sectors of 2048 bytes are 20480, shown as 20.5 kB.
    QCOMPARE(lines.value(2), QString("20.5 kB in, 7.1 kB out (34 %)."));
    QVERIFY2(lines.value(4).startsWith(first + ": ") && lines.value(4).contains(error, Qt::CaseInsensitive),
             qPrintable(answerer.boxes[0].text));
    QVERIFY(std::filesystem::exists(dir.Path("two.cso")));
  }

  // Closing during a drop's runs asks; "Yes" stops the current file and
  // converts no more of them.
  void closingDuringADropStopsTheRest() {
    TempDir dir;
    // About 6 MB, enough for the run to be still going when a tick sees the "Stop" label.
    WriteAll(dir.Path("one.iso"), MixedImage(3000, 8));
    WriteAll(dir.Path("two.iso"), MixedImage(20, 9));
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return w.isVisible(); });
    bool closed = false;
    // The start button reads "Stop" during a run, which tells the tick that the first file is
    // under way. The flag keeps later ticks from closing again.
    answerer.onTick = [&] {
      if (!closed && Part<tarvik::xi::Button>(w, "startButton")->text() == "Stop") {
        closed = true;
        // Closing opens a modal question with an event loop of its own. Queuing the close lets
        // this tick return first, so that later ticks are free to answer the question.
        QTimer::singleShot(0, &w, [&] { w.close(); });
      }
    };
    QVERIFY(Drop(w, UriList({dir.Path("one.iso"), dir.Path("two.iso")})));
    QTRY_VERIFY(!w.isVisible());
    QVERIFY(closed);
    // The question is the one box: a batch stopped by closing shows no summary.
    QCOMPARE(answerer.boxes.size(), size_t(1));
    QCOMPARE(answerer.boxes[0].text, QString("Stop the conversion and close Tarvik?"));
    // The output of the interrupted file is removed, and the second file is not started.
    QVERIFY(!std::filesystem::exists(dir.Path("one.cso")));
    QVERIFY(!std::filesystem::exists(dir.Path("two.cso")));
  }

  void theDropHintLightsUpWhileFilesHover() {
    TempDir dir;
    WriteAll(dir.Path("one.iso"), Bytes(10, 1));
    MainWindow w({});
    w.show();
    // Held in a variable because the enter event points to it without owning it.
    const auto mime = UriList({dir.Path("one.iso")});
    QDragEnterEvent enter(QPoint(200, 60), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.windowHandle(), &enter);
    QVERIFY(w.DropHintLit());
    // Leaving without a drop has to put the hint out, or it would stay lit after the drag has gone
    // elsewhere.
    QDragLeaveEvent leave;
    QApplication::sendEvent(w.windowHandle(), &leave);
    QVERIFY(!w.DropHintLit());
    auto text = std::make_unique<QMimeData>();
    text->setText("no files");
    QDragEnterEvent other(QPoint(200, 60), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.windowHandle(), &other);
    QVERIFY(!w.DropHintLit());  // nothing the window would take
  }

  void dropsDuringARunOrWithoutFilesAreRefused() {
    TempDir dir;
    // Holding the run keeps it from finishing before a tick has tried the drop, so the result does
    // not depend on timing.
    HeldRun held(dir, 4);  // held until a drop has been tried during it
    WriteAll(dir.Path("other.iso"), MixedImage(10, 6));
    MainWindow w({});
    w.show();
    auto text = std::make_unique<QMimeData>();
    // Text that looks like a path is still no list of files, so the window refuses it.
    text->setText("/not/a/file/drop.iso");
    QVERIFY(!Drop(w, text));
    auto web = std::make_unique<QMimeData>();
    // setUrls fills the same text/uri-list format that file managers use, so here it is the
    // address, not the format, that gets the drop refused.
    web->setUrls({QUrl("https://example.com/game.iso")});
    QVERIFY(!Drop(w, web));

    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    bool refusedDuringRun = false, tried = false;
    answerer.onTick = [&] {
      if (!tried && Part<tarvik::xi::Button>(w, "startButton")->text() == "Stop") {
        tried = true;
        refusedDuringRun = !Drop(w, UriList({dir.Path("other.iso")}));
        // Released after the attempt. Any earlier, the run could end and the window would be right
        // to take the drop.
        held.LetGo();
      }
    };
    Part<QComboBox>(w, "modeList")->setCurrentIndex(1);  // CSO -> ISO
    emit Part<QComboBox>(w, "modeList")->activated(1);
    TypePaths(w, QString::fromStdString(held.source), QString::fromStdString(held.destination));
    QTest::mouseClick(Part<tarvik::xi::Button>(w, "startButton"), Qt::LeftButton);
    QTRY_VERIFY(tried);
    QVERIFY(refusedDuringRun);
    // The run goes on to its end once released, so the wait is up to 120 seconds in place of the
    // default five.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), size_t(1), 120000);
    QTest::qWait(50);
    // Still one box, the one for the run itself: the refused drop neither reported anything nor
    // was queued for later.
    QCOMPARE(answerer.boxes.size(), size_t(1));
    QVERIFY(!std::filesystem::exists(dir.Path("other.cso")));
  }

  void namesInAnyEncodingConvertWhole() {
    TempDir dir;
    // The lone bytes \xe9 and \xc0 are not valid UTF-8, so a path that passed through QString on
    // its way to the disk would no longer name this file.
    const std::string latin1 = dir.Path("\xe9t\xe9 \xc0 la plage.iso");  // not UTF-8
    const Bytes image = MixedImage(12, 7);
    WriteAll(latin1, image);
    MainWindow w({});
    w.show();
    ModalAnswerer answerer([&] { return InputsEnabled(w); });
    QVERIFY(Drop(w, UriList({latin1})));
    QTRY_COMPARE(answerer.boxes.size(), size_t(1));
    // Checked from the blank line on, because the file name before it cannot be shown exactly.
    QVERIFY(answerer.boxes[0].text.contains("\n\nISO file compression completed."));
    // The destination keeps the source's bytes; only the extension differs.
    QVERIFY(std::filesystem::exists(dir.Path("\xe9t\xe9 \xc0 la plage.cso")));
  }
};

TARVIK_WINDOW_TEST_MAIN(DropTest)

#include "drop_test.moc"
