// Fuzz target: the decompression run on arbitrary bytes.
//
// The bytes become the source file; the destination is /dev/null. Every way
// out must be one of the run's own reports or a raised FileError or
// std::bad_alloc, with nothing read or written out of bounds.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "cso/cso_format.h"
#include "cso/decompress_run.h"
#include "platform/file.h"
#include "cso/run_report.h"

namespace {

class NullSurface final : public tarvik::RunReport {
 public:
  void Log(const std::string&) override {}
  void Progress(std::int64_t) override {}
  void Ratio(std::int64_t) override {}
};

std::string SourcePath() {
  static const std::string path = "/tmp/tarvik-fuzz-" + std::to_string(getpid()) + ".cso";
  return path;
}

// True when the header asks for buffers beyond 64 MiB. The run takes such
// claims as they are (the memory is only touched as the file fills it), but
// under AddressSanitizer each one costs a shadow fill of an eighth of its
// size, which slows the search a hundredfold. The tests cover them.
bool ClaimsHugeBuffers(const std::uint8_t* data, std::size_t size) {
  cso::HeaderBytes bytes{};
  std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
  const cso::CsoHeader header = cso::DecodeHeader(bytes);
  if (header.BlockSize == 0) return false;
  const std::uint64_t blocks = header.TotalBytes / header.BlockSize;
  constexpr std::uint64_t kLimit = 64 << 20;
  return header.BlockSize > kLimit / 3 || (blocks & 0xFFFFFFFFu) > kLimit / 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ClaimsHugeBuffers(data, size)) return 0;
  const std::string path = SourcePath();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  NullSurface surface;
  try {
    tarvik::DecompressFile(surface, path, "/dev/null");
  } catch (const tarvik::FileError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
