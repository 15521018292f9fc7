// Test helper (POSIX): a FIFO whose reader never reads, its pipe already full, the
// state in which a plain write waits for ever. Used by the tests that show a write
// into such a FIFO is given up.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zentrivo::test {

class StalledFifo {
 public:
  // `fifo` must already exist (mkfifo).
  explicit StalledFifo(const std::filesystem::path& fifo)
      : reader_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)),
        filler_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) {
    const std::string block(4096, 'x');
    if (filler_ >= 0)
      while (::write(filler_, block.data(), block.size()) > 0) {
      }
  }
  ~StalledFifo() {
    if (filler_ >= 0) ::close(filler_);
    if (reader_ >= 0) ::close(reader_);
  }
  StalledFifo(const StalledFifo&) = delete;
  StalledFifo& operator=(const StalledFifo&) = delete;

  bool ok() const { return reader_ >= 0 && filler_ >= 0; }
  // The reader's end, for a test that starts reading after all.
  int reader() const { return reader_; }

 private:
  int reader_;
  int filler_;
};

}  // namespace zentrivo::test
