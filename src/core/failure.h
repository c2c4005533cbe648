// What went wrong, as a fact.
#pragma once

namespace tarvik {

// Why a run, info or verify could not go on: one classification for the
// core, each front end finding its own words for it.
enum class Failure {
  None,
  SameFile,           // source and destination are one file
  NoSize,             // the source is a pipe or a character device
  NothingToCompress,  // no whole block in the source
  BlockSize,          // a block size the format written cannot take (detail: why)
  TooLarge,           // an image larger than the format's readers take
  NoRoom,             // the destination's file system has no room for the image
  IndexFull,          // a position the index cannot hold
  SourceRead,         // the source ended before its size said (it changed)
  Unreadable,         // a compressed source without even a header or an index
  NotCso,             // a compressed image's header that is damaged, or one the file cannot hold
  SourceIsIso,        // decompressing a disc image that is not compressed
  NotAnImage,         // neither a compressed image nor a disc image
  RawCdTrack,         // raw 2352-byte CD sectors, not an image of 2048-byte blocks
  NotOneDataTrack,    // a CD that is not one track of 2048-byte sectors, asked to become one
  NotCd,              // an image of 2048-byte sectors asked to become a CUE/BIN set
  PipeDestination,    // compressing to a pipe: the index must be written first
  NoMemory,
  DamagedBlock,       // a block of a compressed image that cannot be restored
  Codec,              // a compression library refused to start or end a stream
  VerifyFailed,       // the file written does not restore (--verify)
  ImageChecksum,      // every block restored, but not to the image the file's checksum names
};

}  // namespace tarvik
