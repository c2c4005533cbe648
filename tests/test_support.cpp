/*
 * Implements what the tests lean on: recording a run's reports, preparing its surroundings and
 * checking its output. A recorded run sends its reports to the surface while it lasts, and its
 * closing words are added once it has returned, so a box comes last. The temporary folder and the
 * core limit are undone by their destructors. Most file and zlib helpers throw on failure, whereas
 * the archive writer returns false.
 */
#include "test_support.h"

#include "words/closing_words.h"

#include <cstdio>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>


namespace tarvik::test {

// The callback and the stop go by blocksSeen, the count of earlier calls, while the report keeps
// the block number the run passed. The callback runs before the comparison, so it may set
// stopAtBlock to the current block. The default of -1 matches no block.
void RecordingSurface::AtBlock(std::int64_t block) {
  Add({Report::Kind::Block, {}, block});
  if (onBlock) onBlock(blocksSeen);
  if (blocksSeen == stopAtBlock) stop.Request();
  ++blocksSeen;
}

const RunOutcome& RecordingSurface::Closed(const RunOutcome& outcome) {
  const BoxIcon icon = outcome.end == RunEnd::Failed        ? BoxIcon::Error
                       : outcome.end == RunEnd::Interrupted ? BoxIcon::Warning
                                                            : BoxIcon::Information;
  // An outcome without closing words leaves no box, so a test can tell silence from a message.
  if (const std::string words = ClosingWords(outcome); !words.empty()) Add({Report::Kind::Box, words, 0, icon});
  return outcome;
}

RunOutcome CompressRecorded(RecordingSurface& surface, const std::string& source, const std::string& destination,
                            std::int32_t level, const RunOptions& options, const IndexLimits& limits) {
  // Closed returns a reference to the temporary outcome, which lives until this statement ends;
  // returning by value copies it in time.
  return surface.Closed(CompressFile(surface, source, destination, level, options, limits));
}

RunOutcome DecompressRecorded(RecordingSurface& surface, const std::string& source, const std::string& destination,
                              const RunOptions& options) {
  return surface.Closed(DecompressFile(surface, source, destination, options));
}

std::vector<std::string> RecordingSurface::Logs() const {
  std::vector<std::string> out;
  for (const Report& r : reports)
    if (r.kind == Report::Kind::Log) out.push_back(r.text);
  return out;
}

std::vector<Report> RecordingSurface::Boxes() const {
  std::vector<Report> out;
  for (const Report& r : reports)
    if (r.kind == Report::Kind::Box) out.push_back(r);
  return out;
}

// Useful for progress, ratio and block reports; log lines and boxes are recorded with value 0.
std::vector<std::int64_t> RecordingSurface::Values(Report::Kind kind) const {
  std::vector<std::int64_t> out;
  for (const Report& r : reports)
    if (r.kind == kind) out.push_back(r.value);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string, and creates the folder in the
  // same step, so parallel tests don't share one.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form doesn't throw on a failed removal, which matters in a destructor.
  std::filesystem::remove_all(root_, ignored);
}

OnFewCores::OnFewCores(int cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0)
    throw std::runtime_error("cannot read the thread's cores");
  cpu_set_t few;
  CPU_ZERO(&few);
  // Takes the lowest-numbered permitted cores: with 2, 3, 6 and 7 permitted and a limit of 2, the
  // thread keeps 2 and 3. The loop goes on after that because before_ needs the full set for
  // restoring. A limit of 0 leaves an empty set, which the system refuses, so the constructor
  // throws.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    before_.push_back(cpu);
    if (CPU_COUNT(&few) < cores) CPU_SET(cpu, &few);
  }
  if (pthread_setaffinity_np(pthread_self(), sizeof few, &few) != 0)
    throw std::runtime_error("cannot hold the thread to fewer cores");
}

// Acts on the thread that runs it, so the object must be destroyed on the thread that made it.
OnFewCores::~OnFewCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : before_) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

bool WriteArchive(const std::string& path, const std::string& format,
                  const std::vector<std::pair<std::string, std::string>>& members, const std::string& options) {
  struct archive* out = archive_write_new();
  // The chain stops at the first failure, and the loop below then writes no members.
  bool ok = archive_write_set_format_by_name(out, format.c_str()) == ARCHIVE_OK &&
            (options.empty() || archive_write_set_options(out, options.c_str()) == ARCHIVE_OK) &&
            archive_write_open_filename(out, path.c_str()) == ARCHIVE_OK;
  for (const auto& [name, bytes] : members) {
    if (!ok) break;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size has to be known before the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    ok = archive_write_header(out, entry) == ARCHIVE_OK &&
         archive_write_data(out, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
    archive_entry_free(entry);
  }
  // Closing writes the archive's trailing directory and can fail itself. It stands left of && so
  // that it runs even after an earlier failure.
  ok = archive_write_close(out) == ARCHIVE_OK && ok;
  archive_write_free(out);
  return ok;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream-buffer iterators take the bytes raw; formatted reading would skip whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes RawDeflate(const std::uint8_t* data, std::size_t size, int level) {
  z_stream z{};
  // Negative window bits mean raw deflate, without zlib header or checksum, over a 32 KB window.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the worst case, so a single Z_FINISH call can complete.
  Bytes out(deflateBound(&z, size));
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  // Released before the result is checked, so that throwing doesn't leak zlib's state.
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

Bytes RawInflate(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  Bytes out(limit);
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  // A stream that is cut short or unpacks to more than the limit doesn't reach its end and throws.
  // Input after the end of the stream is ignored.
  if (result != Z_STREAM_END) throw std::runtime_error("inflate");
  return out;
}

// Reads through at(), so an offset too near the end throws instead of reading past it. 01 02 00 00
// gives 513.
std::uint32_t LE32(const Bytes& b, std::size_t o) {
  return std::uint32_t{b.at(o)} | std::uint32_t{b.at(o + 1)} << 8 |
         std::uint32_t{b.at(o + 2)} << 16 | std::uint32_t{b.at(o + 3)} << 24;
}

std::uint64_t LE64(const Bytes& b, std::size_t o) {
  return std::uint64_t{LE32(b, o)} | std::uint64_t{LE32(b, o + 4)} << 32;
}

// Unlike the little-endian readers this doesn't check the range, so the caller must. Three bytes
// 00 08 00 give 2048; beyond eight bytes the leading ones are shifted out.
std::uint64_t BE(const Bytes& bytes, std::size_t offset, int count) {
  std::uint64_t value = 0;
  for (int k = 0; k < count; ++k) value = value << 8 | bytes[offset + k];
  return value;
}

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    // Skips "." and "..", which are not descriptors.
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  // Gives -1 when the folder can't be opened, since nothing was counted.
  return count - 1;  // the folder's own descriptor
}

std::string Shell(const std::string& command, int& status) {
  std::string out;
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    // This is the wait status, not the bare exit code: exit 3 arrives as 768 on Linux. If popen
    // fails, status keeps the caller's value, so set it beforehand.
    status = pclose(pipe);
  }
  return out;
}

}  // namespace tarvik::test
