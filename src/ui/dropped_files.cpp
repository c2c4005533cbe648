/*
 * Turns a drop into local paths, and a path into a destination and a mode. The two halves share no
 * state. Paths stay byte strings here, since a round trip through QString could change a name that
 * is not UTF-8.
 */
#include "ui/dropped_files.h"

#include <unistd.h>

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "platform/path_names.h"

namespace tarvik {

DropPlan PlanForDroppedFile(const std::string& path, ConversionMode selected) {
  const std::size_t stemEnd = ExtensionStart(path);
  std::string extension = path.substr(stemEnd);
  // Only this copy is changed, for the comparisons; the stem keeps its case. With a decompression
  // mode selected, "/a/Disc.iso" gives "/a/Disc.cso".
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string stem = path.substr(0, stemEnd);
  if (extension == ".ISO") {
    const ConversionMode mode = Describe(selected).compresses ? selected : ConversionMode::IsoToCso;
    return {stem + "." + Describe(mode).destinationSuffix, mode};
  }
  // A CUE/BIN set becomes a CHD, the one file emulators play a CD from.
  if (extension == ".CUE") return {stem + ".chd", CueSetMode()};
  return {stem + ".iso", DecompressionModeFor(FormatForName(path).kind)};
}

namespace {

bool IsThisHost(const QByteArray& host) {
  if (host.isEmpty() || host == "localhost") return true;
  char name[256] = {};
  // The last byte is left out of the size given, so a name that fills the buffer still ends in a
  // zero.
  return gethostname(name, sizeof name - 1) == 0 && host == name;
}

}  // namespace

std::vector<std::string> LocalFilesOfUriList(const QByteArray& uriList) {
  std::vector<std::string> files;
  for (QByteArray line : uriList.split('\n')) {
    line = line.trimmed();  // lines end in CR LF
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (!line.toLower().startsWith("file:")) continue;
    QByteArray rest = line.mid(5);
    if (rest.startsWith("//")) {  // file://host/path
      const qsizetype slash = rest.indexOf('/', 2);
      if (slash < 0 || !IsThisHost(rest.mid(2, slash - 2))) continue;
      rest = rest.mid(slash);
    }
    if (!rest.startsWith('/')) continue;
    files.push_back(QByteArray::fromPercentEncoding(rest).toStdString());
  }
  return files;
}

std::vector<std::string> DroppedLocalFiles(const QMimeData& mime) {
  // The list as the drag source wrote it keeps names that are not UTF-8.
  if (mime.hasFormat("text/uri-list")) return LocalFilesOfUriList(mime.data("text/uri-list"));
  std::vector<std::string> files;
  for (const QUrl& url : mime.urls())
    if (url.isLocalFile()) files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  return files;
}

}  // namespace tarvik
