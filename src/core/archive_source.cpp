#include "core/archive_source.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/run_text.h"

namespace tarvik {
namespace {

std::string ExtensionOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLower(name.substr(dot));
}

// A name that stays inside the archive's folder: not absolute, no ".."
// part, no backslash a Windows tool would take for a folder.
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t to = name.find('/', from);
    if (to == std::string::npos) to = name.size();
    if (name.compare(from, to - from, "..") == 0 && to - from == 2) return false;
    from = to + 1;
  }
  return true;
}

class MemberStream final : public SourceStream {
 public:
  MemberStream(const std::string& path, const ArchiveMember& member)
      : reading_(path), member_(member), name_(path + "/" + member.name) {
    if (!reading_.Opened()) Refuse(reading_.Error());
    struct archive_entry* entry = nullptr;
    for (;;) {
      const int next = archive_read_next_header(reading_.Get(), &entry);
      if (next == ARCHIVE_EOF) Refuse("it is no longer in the archive");
      if (next < ARCHIVE_WARN) Refuse(reading_.Error());
      const char* named = archive_entry_pathname(entry);
      if (named && member.name == named && archive_entry_filetype(entry) == AE_IFREG) break;
    }
  }

  std::uint64_t Bytes() const override { return member_.bytes; }
  const std::string& Name() const override { return name_; }

  std::size_t Read(void* buffer, std::size_t count) override {
    if (ended_ || count == 0) return 0;
    const la_ssize_t part = archive_read_data(reading_.Get(), buffer, count);
    if (part < 0) Refuse(reading_.Error());
    if (part == 0) {
      ended_ = true;
      if (got_ != member_.bytes)
        Refuse(Format("it ends after %llu of the %llu bytes it claims", static_cast<unsigned long long>(got_),
                      static_cast<unsigned long long>(member_.bytes)));
      return 0;
    }
    got_ += static_cast<std::uint64_t>(part);
    if (got_ > member_.bytes) RefuseLonger();
    // The archive checks its CRC of the member at the member's end: a reader
    // that takes the claimed bytes and no more must not miss it, so the
    // end is read before the last bytes are handed out.
    if (got_ == member_.bytes) {
      std::uint8_t more;
      const la_ssize_t past = archive_read_data(reading_.Get(), &more, 1);
      if (past < 0) Refuse(reading_.Error());
      if (past > 0) RefuseLonger();
      ended_ = true;
    }
    return static_cast<std::size_t>(part);
  }

 private:
  [[noreturn]] void RefuseLonger() const {
    Refuse(Format("it unpacks to more than the %llu bytes it claims", static_cast<unsigned long long>(member_.bytes)));
  }

  [[noreturn]] void Refuse(const std::string& why) const {
    const std::string reason = why.empty() ? "it cannot be unpacked" : why;
    throw FileError("Cannot read \"" + name_ + "\": " + reason, name_, "read", reason);
  }

  ArchiveReading reading_;
  ArchiveMember member_;
  std::string name_;
  std::uint64_t got_ = 0;
  bool ended_ = false;
};

}  // namespace

ArchiveReading::ArchiveReading(const std::string& path) : archive_(archive_read_new()) {
  if (!archive_) throw std::bad_alloc();
  archive_read_support_format_zip(archive_);
  archive_read_support_format_7zip(archive_);
  archive_read_support_format_rar(archive_);
  archive_read_support_format_rar5(archive_);
  opened_ = archive_read_open_filename(archive_, path.c_str(), 1 << 20) == ARCHIVE_OK;
}

ArchiveReading::~ArchiveReading() { archive_read_free(archive_); }

std::string ArchiveReading::Error() const { return TextOrEmpty(archive_error_string(archive_)); }

bool IsArchiveName(const std::string& name) {
  const std::string extension = ExtensionOf(name);
  return !extension.empty() && (std::string(" ") + kArchiveExtensions + " ").find(" " + extension + " ") != std::string::npos;
}

bool StartsAsArchive(const std::uint8_t* head, std::size_t got) {
  return (got >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) ||
         (got >= 6 && (std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0 || std::memcmp(head, "Rar!\x1A\x07", 6) == 0));
}

bool IsArchive(const std::string& path) {
  std::uint8_t head[6] = {};
  try {
    File file = File::OpenRead(path);
    return StartsAsArchive(head, file.ReadAt(0, head, sizeof head));
  } catch (const FileError&) {
    return false;
  }
}

ArchiveListing ListArchive(const std::string& path) {
  ArchiveListing listing;
  ArchiveReading reading(path);
  if (!reading.Opened()) {
    listing.problem = "cannot be read as an archive: " + reading.Error();
    return listing;
  }
  struct archive_entry* entry = nullptr;
  std::size_t members = 0;
  for (;;) {
    const int next = archive_read_next_header(reading.Get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) {
      listing.problem = "cannot be read as an archive: " + reading.Error();
      return listing;
    }
    if (++members > kMostArchiveMembers) {
      listing.problem = Format("holds more than %zu members: no archive of discs", kMostArchiveMembers);
      return listing;
    }
    const char* named = archive_entry_pathname(entry);
    const std::string name = named ? named : "";
    const auto passOver = [&](const char* why) { listing.passedOver.push_back(name + ": " + why); };
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const std::string extension = ExtensionOf(name);
    const bool image = extension == ".iso" || extension == ".cso" || extension == ".ciso" || extension == ".zso" ||
                       extension == ".chd" || extension == ".cue";
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) {
      if (image) passOver("is a link, not followed");
      else ++listing.others;
      continue;
    }
    if (!StaysInside(name)) {
      passOver("its name leaves the archive's folder");
      continue;
    }
    if (IsArchiveName(name)) {
      passOver("is an archive inside the archive, not opened");
      continue;
    }
    if (!image) {
      ++listing.others;
      continue;
    }
    if (archive_entry_is_encrypted(entry)) {
      passOver("is protected by a password, which is not asked for");
      continue;
    }
    if (!archive_entry_size_is_set(entry)) {
      passOver("does not say its size");
      continue;
    }
    const auto bytes = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (bytes > kLargestDiscBytes) {
      passOver("claims more bytes than any disc holds");
      continue;
    }
    ArchiveMember member{name, bytes, MemberKind::Compressed};
    if (extension == ".iso") member.kind = MemberKind::Iso;
    if (extension == ".cue") member.kind = MemberKind::CueSheet;
    listing.images.push_back(std::move(member));
  }
  listing.ok = true;
  return listing;
}

std::unique_ptr<SourceStream> OpenArchiveMember(const std::string& path, const ArchiveMember& member) {
  return std::make_unique<MemberStream>(path, member);
}

std::optional<ArchiveImage> ArchiveImageOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::nullopt;  // a file of its own
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string archive = path.substr(0, slash);
    if (::stat(archive.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) continue;
    if (!IsArchive(archive)) return std::nullopt;
    const std::string name = path.substr(slash + 1);
    for (ArchiveMember& member : ListArchive(archive).images)
      if (member.name == name) return ArchiveImage{archive, std::move(member)};
    return std::nullopt;
  }
  return std::nullopt;
}

bool UnpackInto(SourceStream& stream, File& out, bool (*stopped)()) {
  std::vector<std::uint8_t> stretch(1 << 20);
  for (;;) {
    if (stopped && stopped()) return false;
    const std::size_t got = stream.Read(stretch.data(), stretch.size());
    if (got == 0) return true;
    out.Write(stretch.data(), got);
  }
}

}  // namespace tarvik
