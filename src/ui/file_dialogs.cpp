#include "ui/file_dialogs.h"

#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QTreeView>

#include "ui/main_form.h"

namespace tarvik {
namespace {

constexpr const char* kSettingsLastFolder = "dialogs/lastFolder";

}  // namespace

FileDialogs::FileDialogs(QWidget* window) : open_(new QFileDialog(window)), save_(new QFileDialog(window)) {
  // The desktop's own dialogs where it has them (Qt picks the GTK or portal
  // one); Qt's own otherwise.
  open_->setFileMode(QFileDialog::ExistingFile);
  open_->setAcceptMode(QFileDialog::AcceptOpen);
  save_->setAcceptMode(QFileDialog::AcceptSave);
  save_->setFileMode(QFileDialog::AnyFile);
  open_->setObjectName("openDialog");
  save_->setObjectName("saveDialog");
  // Qt's own dialog wears the window's colours.
  for (QFileDialog* dialog : {open_, save_}) dialog->setPalette(DesignPalette());
}

QString FileDialogs::Filter(const char* labelAndPattern) {
  const QStringList parts = QString(labelAndPattern).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
  filters << "All files (*)";
  return filters.join(";;");
}

void FileDialogs::SetMode(const ModeDescription& mode) {
  open_->setNameFilter(Filter(mode.sourceFilter.c_str()));
  save_->setNameFilter(Filter(mode.destinationFilter.c_str()));
  save_->setDefaultSuffix(QString::fromStdString(mode.destinationSuffix));
}

// The folder a dialog for `box` starts in: that of the path in the box when
// it exists, else the last folder a dialog was used in (kept between
// starts), else the home folder.
QString FileDialogs::StartFolderFor(const QLineEdit* box) const {
  const QString typed = box->text().trimmed();
  if (!typed.isEmpty()) {
    const QFileInfo info(QDir::home(), typed);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (QFileInfo(folder).isDir()) return folder;
  }
  const QString last = QSettings().value(kSettingsLastFolder).toString();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QDir::homePath();
}

// Qt's own dialog (where the desktop has none, and in tests) gets room and
// columns wide enough to read.
void FileDialogs::Widen(QFileDialog* dialog) {
  if (auto* view = dialog->findChild<QTreeView*>("treeView")) {
    dialog->resize(std::max(dialog->width(), 760), std::max(dialog->height(), 480));
    view->header()->setMinimumSectionSize(60);
    view->setColumnWidth(0, 320);
    view->setColumnWidth(1, 100);
    view->setColumnWidth(2, 130);
  }
}

bool FileDialogs::Choose(QFileDialog* dialog, QLineEdit* box, QWidget* opener) {
  dialog->setDirectory(StartFolderFor(box));
  const QString typed = box->text().trimmed();
  dialog->selectFile(typed.isEmpty() ? QString() : QFileInfo(typed).fileName());
  Widen(dialog);
  const bool accepted = dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
  // A name typed and confirmed with Enter can leave the name box's
  // completion list open, holding the keyboard: it goes with the dialog.
  for (QCompleter* completer : dialog->findChildren<QCompleter*>())
    if (completer->popup() && completer->popup()->isVisible()) completer->popup()->hide();
  for (int k = 0; k < 8 && QApplication::activePopupWidget(); ++k) QApplication::activePopupWidget()->hide();
  if (QWidget* window = opener->window()) window->activateWindow();
  opener->setFocus(Qt::OtherFocusReason);
  if (!accepted) return false;
  const QString chosen = dialog->selectedFiles().first();
  QSettings().setValue(kSettingsLastFolder, QFileInfo(chosen).absolutePath());
  box->setText(chosen);
  return true;
}

}  // namespace tarvik
