/*
 * Fits the CSO reader, writer and block codecs to the general image interfaces, for each format
 * that shares the CSO layout. When reading, an index entry becomes a span, the span's bytes are
 * fetched and then restored to a block. When writing, the header is settled at construction,
 * encoders turn raw blocks into packed ones, and the writer appends them with the flag bit the
 * format's rules call for. What differs between formats comes from ContainerFormat and its CSO
 * rules, not from separate classes.
 */
#include "core/formats/cso_image.h"

#include <optional>

#include "core/block_restorer.h"
#include "core/formats/cso_reader.h"
#include "core/formats/cso_writer.h"
#include "core/run_text.h"

namespace tarvik {
namespace {

class CsoImageReader final : public ImageReader {
 public:
  explicit CsoImageReader(File& file) : file_(file), reader_(file) {}

  ImageOpenResult Open() { return reader_.Open(); }
  const CsoReader& Reader() const { return reader_; }

  const ContainerFormat& Format() const override { return reader_.Format(); }
  std::uint64_t ImageBytes() const override { return reader_.Header().TotalBytes; }
  std::uint32_t BlockSize() const override { return reader_.Header().BlockSize; }
  std::uint64_t TotalBlocks() const override { return reader_.TotalBlocks(); }
  std::uint64_t FileBytes() const override { return reader_.FileBytes(); }
  std::string LayoutLine() const override { return tarvik::Format("Index align     %d", reader_.Header().IndexAlign); }
  std::unique_ptr<BlockSource> Restore(unsigned threads, BlockSource::Until until) override {
    return std::make_unique<BlockRestorer>(file_, reader_, threads, until);
  }
  // Not for two threads at once on one reader: a call reuses packed_ and codecs_ and may move the
  // reader's index window.
  std::optional<std::size_t> ReadBlock(std::uint64_t i, std::uint8_t* out, std::string& why) override {
    // Tested first because Locate also reads entry i + 1, and the index ends at entry TotalBlocks.
    if (i >= reader_.TotalBlocks()) {
      why = "past the end of the image";
      return std::nullopt;
    }
    const BlockSpan span = reader_.Locate(i);
    // Locate gives a length of all ones when the next entry lies below this one. Refusing it
    // before the resize keeps a damaged index from sizing the buffer.
    if (span.length > reader_.MaxStoredLength()) {
      why = "its index entry gives it more bytes than a block takes";
      return std::nullopt;
    }
    packed_.resize(static_cast<std::size_t>(span.length));
    const std::size_t got = file_.ReadAt(span.position, packed_.data(), packed_.size());
    if (got != span.length) {
      why = "the file ends before its bytes do";
      return std::nullopt;
    }
    // The last block may restore to fewer bytes than BlockSize, so both sizes are passed on.
    const std::uint32_t bytes = reader_.BlockBytes(i);
    const InflatedBlock result = RestoreBlock(codecs_, FormOfSpan(reader_, span, got, bytes), packed_.data(), got,
                                              reader_.Header().BlockSize, bytes, reader_.Header().IndexAlign, out);
    if (result.status == InflatedBlock::Status::Ok) return result.length;
    why = InflateWords(result);
    return std::nullopt;
  }

 private:
  File& file_;
  CsoReader reader_;
  std::vector<std::uint8_t> packed_;
  CodecSet codecs_;  // its codecs made at the first block read alone
};

class CsoBlockEncoder final : public BlockEncoder {
 public:
  // Each encoder owns its CodecSet, so encoders made for different workers share no codec state.
  // The format is held by reference and must outlive the encoder.
  CsoBlockEncoder(const ContainerFormat& format, unsigned shift, std::uint32_t blockSize, int level)
      : format_(format), shift_(shift), blockSize_(blockSize), codecs_(level) {}
  EncodedBlock Encode(std::uint64_t, const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out,
                      std::uint8_t* spare) override {
    return EncodeBlock(codecs_, format_, shift_, in, inBytes, blockSize_, out, spare);
  }

 private:
  const ContainerFormat& format_;
  const unsigned shift_;
  const std::uint32_t blockSize_;
  CodecSet codecs_;
};

class CsoImageWriter final : public ImageWriter {
 public:
  CsoImageWriter(const ContainerFormat& format, File& file, const ImageShape& shape, const IndexLimits& limits)
      : format_(format),
        header_(HeaderFor(format, shape, limits)),
        writer_(file, header_, shape.totalBlocks, limits.entryLimit, format.cso->fileMultiple) {}

  // Shown in bytes: a shift of 3 prints as 8, while the reader's line prints the shift itself.
  std::string LayoutLine() const override { return tarvik::Format("index align     %d", 1 << header_.IndexAlign); }
  std::uint64_t LargestFileBytes() const override { return writer_.LargestFileBytes(); }
  std::unique_ptr<BlockEncoder> Encoder(int level) const override {
    return std::make_unique<CsoBlockEncoder>(format_, header_.IndexAlign, header_.BlockSize, level);
  }
  void WriteFrame() override { writer_.WriteFrame(); }
  bool Fits(const EncodedBlock& block) const override { return writer_.Fits(block.length); }
  void AppendBlock(std::uint64_t i, const std::uint8_t* raw, const std::uint8_t* packed,
                   const EncodedBlock& block) override {
    const bool stored = block.encoding == BlockEncoding::Stored;
    // Bit 31: "stored" in CSO v1 and ZSO, "LZ4" in CSO v2.
    const bool flag = format_.cso->flagMeansStored ? stored : block.encoding == BlockEncoding::Lz4;
    // A stored block is written from the raw bytes. In CSO v2 it goes out with bit 31 clear, and
    // only its span, at least a block long, tells a reader that it is stored.
    writer_.AppendBlock(i, stored ? raw : packed, block.length, flag);
  }
  void Finish() override { writer_.Finish(); }
  std::uint64_t WritePosition() const override { return writer_.WritePosition(); }

 private:
  // The alignment comes from the size alone, never from how well the blocks
  // compress.
  static cso::CsoHeader HeaderFor(const ContainerFormat& format, const ImageShape& shape, const IndexLimits& limits) {
    // The shift is chosen against chooseShiftBelow, while the writer is given entryLimit, so the
    // two limits can differ.
    const std::uint8_t shift = cso::AlignmentShiftFor(shape.totalBlocks, limits.chooseShiftBelow, shape.blockBytes);
    cso::CsoHeader header = cso::MakeCompressionHeader(shape.imageBytes, shift, shape.blockBytes);
    // MakeCompressionHeader fills in CSO v1's values; these three are replaced by the format's
    // own, such as version 2 and header size 24 for CSO v2.
    header.Magic = format.magic;
    header.Version = format.cso->version;
    header.HeaderSize = format.cso->headerSize;
    return header;
  }

  const ContainerFormat& format_;
  // Must stay declared above writer_, which is constructed from it: members are initialised in
  // declaration order.
  const cso::CsoHeader header_;
  CsoWriter writer_;
};

}  // namespace

ImageOpening OpenCsoImage(File& file) {
  ImageOpening opening;
  auto reader = std::make_unique<CsoImageReader>(file);
  opening.result = reader->Open();
  // Set on failure too, and read before the reader is moved away. CSO v1 and v2 share one magic,
  // so this alone cannot tell them apart.
  opening.format = FormatOfMagic(reader->Reader().Header().Magic);
  if (opening.result == ImageOpenResult::Ok) opening.reader = std::move(reader);
  return opening;
}

ImageInfo DescribeCsoImage(File& file) {
  ImageInfo info;
  info.cso = ReadCsoInfo(file);
  info.open = info.cso.open;
  info.format = info.cso.format;
  info.consistent = info.cso.indexOk;
  return info;
}

// The unnamed parameter is the level, which the header and layout do not depend on; it takes
// effect through Encoder.
std::unique_ptr<ImageWriter> MakeCsoImageWriter(const ContainerFormat& format, File& file, const ImageShape& shape,
                                                int, const IndexLimits& limits) {
  return std::make_unique<CsoImageWriter>(format, file, shape, limits);
}

}  // namespace tarvik
