// The open and save dialogs behind the two "..." buttons: their filters for
// the mode, the folder they start in, and the keyboard handed back to the
// button that opened them.
#pragma once

#include <QFileDialog>
#include <QString>

#include "ui/conversion_mode.h"

class QLineEdit;

namespace tarvik {

class FileDialogs {
 public:
  // The dialogs belong to `window`.
  explicit FileDialogs(QWidget* window);

  QFileDialog* OpenDialog() const { return open_; }
  QFileDialog* SaveDialog() const { return save_; }

  // Filters and the default suffix for `mode`.
  void SetMode(const ModeDescription& mode);
  // Shows `dialog` for the path in `box`; a confirmed choice goes into the
  // box. Whatever the dialog opened is closed with it, and the keyboard
  // focus goes back to `opener`. True when a file was chosen.
  bool Choose(QFileDialog* dialog, QLineEdit* box, QWidget* opener);

  // "Label|pattern" pairs in Qt's form "Label (pattern)", then "All files (*)".
  static QString Filter(const char* labelAndPattern);

 private:
  QString StartFolderFor(const QLineEdit* box) const;
  static void Widen(QFileDialog* dialog);

  QFileDialog* open_;
  QFileDialog* save_;
};

}  // namespace tarvik
