#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::work {

// Thrown out of long work the user cancelled, once what it had done is undone.
struct WorkCancelled {};

// Something that shows how far long work has come and lets the user stop it. Files are counted
// by position (the minimum stays 0); bytes, the current file and the cancel question are for work
// that moves data and may be left alone by simpler displays.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void SetMaximum(int maximum) = 0;
  virtual void SetPosition(int position) = 0;
  virtual void SetByteTotal(std::uint64_t) {}
  virtual void AddBytes(std::uint64_t) {}
  virtual void SetCurrent(std::string_view) {}
  // Asked between pieces of work.
  virtual bool Cancelled() { return false; }
};

// For callers that show no progress.
class NoProgress final : public Progress {
 public:
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

inline void ThrowIfCancelled(Progress* progress) {
  if (progress != nullptr && progress->Cancelled()) throw WorkCancelled{};
}

}  // namespace velmora::work
