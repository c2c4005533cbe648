// Files dropped on the window: which files a drop carries, and where each
// converts to.
//
// Paths are kept as the file system's own bytes from the drop to the run, so
// a name in any encoding (not only UTF-8) converts the file it names.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

#include "ui/conversion_mode.h"

class QMimeData;

namespace tarvik {

// Direction and destination for a dropped file, from its name alone and the
// mode selected: an extension (from the last dot of the file name, its
// letters a-z taken as capitals) of exactly ".ISO" compresses to the same
// name with the selected compression mode's extension (".cso" when a
// decompression mode is selected); ".ZSO" decompresses as ZSO; any other
// extension, or none, decompresses as CSO to the name with ".iso" in place
// of (or after) it. A dot in a folder name is no extension. Whatever the
// name, the run reads a compressed source by its content.
struct DropPlan {
  std::string destination;
  ConversionMode mode;
};
DropPlan PlanForDroppedFile(const std::string& path, ConversionMode selected = ConversionMode::IsoToCso);

// The local files of a text/uri-list, in order, each percent-decoded to the
// exact bytes of its path. Lines that are comments or not local file URIs
// (other schemes, other hosts) are left out.
std::vector<std::string> LocalFilesOfUriList(const QByteArray& uriList);

// The local files a drop carries, in order; empty when it carries none.
std::vector<std::string> DroppedLocalFiles(const QMimeData& mime);

}  // namespace tarvik
