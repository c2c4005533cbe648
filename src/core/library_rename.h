// An image of a library renamed as its list names it, safe against what
// else may happen in its folder: another run renaming there (one rename at a
// time a folder, under a lock), a file already under a new name (never
// replaced), a file changed since it was checked (left alone), a kill or a
// power loss half way (the set whole under its old names or its new ones;
// what a killed run left is put right by the next rename in that folder).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

struct FileRename {
  std::string from, to;
};

// One image's renames: a file, or a CUE/BIN set's track files and its sheet
// (whose text, naming the new track files, is `sheetText`; `sheet.from` ==
// `sheet.to` when it keeps its name and is rewritten in place).
struct ImageRename {
  std::vector<FileRename> files;
  std::optional<FileRename> sheet;
  std::string sheetText;
};

// One rename at a time in a folder: held while it lives. Another run's
// rename there is waited for, `waiting` called once first; with no
// `waiting`, not waited for (Held() then tells).
class FolderRenameLock {
 public:
  FolderRenameLock(const std::string& folder, const std::function<void()>& waiting);
  ~FolderRenameLock();
  bool Held() const { return held_; }
  FolderRenameLock(const FolderRenameLock&) = delete;
  FolderRenameLock& operator=(const FolderRenameLock&) = delete;

 private:
  int fd_ = -1;
  bool held_ = true;
};

// Under the folder's lock: what renames killed part way left in `folder`
// put right, each set whole under the names its run had reached (its new
// sheet in place: the new ones; else the old ones). Whether there was any.
bool FinishKilledRenames(const std::string& folder);

// Under the folder's lock: every rename of `plan` done, or none (FileError
// then, all put back). No new name replaces a file; a set's track files
// take their new names as links first, so that until the new sheet is in
// place the old set is whole.
void RenameImage(const ImageRename& plan);

}  // namespace tarvik
