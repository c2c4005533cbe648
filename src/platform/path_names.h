// Names of files as the programs derive them, and what a name stands for.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik {

// Where the extension of `path` starts: its file name's last dot (the file
// name is what follows the last '/'), or path.size() when the name has no
// dot. A dot in a folder name is no extension.
std::size_t ExtensionStart(const std::string& path);

// `path` with its extension replaced by `extension`, or `extension` added
// when it has none.
std::string WithExtension(const std::string& path, const std::string& extension);

// `text` made one file name that stands for nothing else: folder separators,
// control characters and ".." replaced by '_', a name of dots alone made
// '_' too, and at most 200 bytes kept (cut on a whole UTF-8 character).
// Text that comes from a file (a list's own name) names a file with it.
std::string SafeFileName(const std::string& text);

// A spelling of `path` that two names of one file share, for files that do
// not exist yet as well.
std::string Normalized(const std::string& path);

// Whether writing `destination` would replace a file of the user's: it names
// an existing regular file or block device, and not `source` itself (which a
// run refuses in its own words). /dev/null and pipes replace nothing.
bool ReplacesAnotherFile(const std::string& source, const std::string& destination);

}  // namespace tarvik
