/*
 * Feeds a file to libavformat through a custom I/O context, laying the patch values over the bytes
 * as they are read; the file on disk is only opened for reading. Open makes the descriptor and the
 * context, whose callbacks Read and Seek get this object as their opaque pointer, so it must stay
 * at its address while the context is in use. The callbacks share the position at_ and the end
 * size_, which Read lowers when the file comes up short.
 */
#include "patched_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vekdemo::mp4 {

PatchedFile::PatchedFile(const LibAv& av, std::vector<Patch> patches, int64_t size)
    : av_(av), patches_(std::move(patches)), size_(size) {
  // Read's binary search needs this order.
  std::sort(patches_.begin(), patches_.end(), [](const Patch& a, const Patch& b) { return a.at < b.at; });
}

PatchedFile::~PatchedFile() {
  if (io_) {
    // avio_context_free does not free the buffer, so it goes first, while io_ still points to it.
    av_freep(&io_->buffer);
    av_.avio_context_free(&io_);
  }
  if (fd_ >= 0) close(fd_);
}

AVIOContext* PatchedFile::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return nullptr;
  // A negative size takes the file's present one; any other stays the end of reading even if the
  // file has grown.
  if (size_ < 0) size_ = int64_t(st.st_size);
  opened_ = size_;
  constexpr int kBufferBytes = 1 << 16;
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  if (!buffer) return nullptr;
  io_ = av_.avio_alloc_context(buffer, kBufferBytes, 0, this, &Read, nullptr, &Seek);
  if (!io_) av_free(buffer);
  return io_;
}

int64_t PatchedFile::SizeNow() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
}

int PatchedFile::Read(void* opaque, uint8_t* to, int bytes) {
  PatchedFile& f = *static_cast<PatchedFile*>(opaque);
  if (f.at_ >= f.size_) return AVERROR_EOF;
  const size_t want = size_t(std::min<int64_t>(bytes, f.size_ - f.at_));
  ssize_t got;
  do {
    got = pread(f.fd_, to, want, off_t(f.at_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return AVERROR(errno);
  if (size_t(got) < want) {
    // The file ends before the size it had (a read of a regular file stops short only at its
    // end): it shrank while it was read, and is read up to where it ends now.
    struct stat st;
    const int64_t end = f.at_ + got;
    f.shrunkTo_ = fstat(f.fd_, &st) == 0 ? std::min<int64_t>(st.st_size, end) : end;
    f.size_ = end;
  }
  if (got == 0) return AVERROR_EOF;
  // The patches that overlap [at_, at_ + got), in the order of their first bytes.
  const int64_t end = f.at_ + got;
  // A patch starting up to 3 bytes before at_ still reaches into this read: with at_ 100, one at
  // 97 covers 97 to 100 and sets to[0].
  auto p = std::lower_bound(f.patches_.begin(), f.patches_.end(), f.at_ - 3,
                            [](const Patch& patch, int64_t at) { return int64_t(patch.at) < at; });
  for (; p != f.patches_.end() && int64_t(p->at) < end; ++p)
    for (int i = 0; i < 4; ++i) {
      // A patch split between two reads gets its remaining bytes in the next one.
      const int64_t byte = int64_t(p->at) + i;
      if (byte >= f.at_ && byte < end) to[byte - f.at_] = uint8_t(p->value >> (24 - 8 * i));
    }
  f.at_ = end;
  return int(got);
}

int64_t PatchedFile::Seek(void* opaque, int64_t offset, int whence) {
  PatchedFile& f = *static_cast<PatchedFile*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return f.size_;
    case SEEK_SET: break;
    case SEEK_CUR: offset += f.at_; break;
    case SEEK_END: offset += f.size_; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  // A position past the end is accepted; the next Read there returns end of file.
  return f.at_ = offset;
}

}  // namespace vekdemo::mp4
