// What the two kinds of transfer share: the id the viewer chose (0 to 255) and the
// direction. The engine owns every transfer; see FileTransferManager.h.
#pragma once

#include <cstdint>

namespace torvix {

// A remembered "for all operations" answer of one transfer, kept apart for files and folders.
enum class ForAllAnswer : uint8_t {
  kNone = 0,
  kGoOn = 1,  // overwrite the files, merge into the folders
  kSkip = 2,
};

class Transfer {
 public:
  virtual ~Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  uint8_t Id() const { return id_; }
  bool IsOutgoing() const { return outgoing_; }

 protected:
  Transfer(uint8_t id, bool outgoing) : id_(id), outgoing_(outgoing) {}

 private:
  uint8_t id_;
  bool outgoing_;
};

}  // namespace torvix
