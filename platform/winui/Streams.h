#pragma once
// In-memory streams and the data writer that fills them, in the shape the image sources read
// them: bytes with a read/write position.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

class InMemoryRandomAccessStream : public Object {
 public:
  MQ_WINUI_TYPE()
  std::uint64_t size() const noexcept { return bytes_.size(); }
  std::uint64_t position() const noexcept { return position_; }
  // A position past the end throws invalid-argument.
  void seek(std::uint64_t position);
  // Writes at the position (growing the stream) and moves it on.
  void write(std::string_view bytes);
  // The bytes from the position to the end; the position moves to the end.
  std::string readToEnd();

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

// Writes into a stream's output. Texts are written as UTF-8 (the platform's default encoding);
// `store` commits what was written; `detachStream` hands the stream back, after which the
// writer refuses further calls (E_ILLEGAL_METHOD_CALL).
class DataWriter {
 public:
  explicit DataWriter(std::shared_ptr<InMemoryRandomAccessStream> stream);
  // The number of bytes the text took. A text that is not well-formed UTF-16 throws
  // invalid-argument.
  std::uint32_t writeString(std::u16string_view text);
  // Commits the buffered bytes; returns their count.
  std::uint32_t store();
  std::shared_ptr<InMemoryRandomAccessStream> detachStream();

 private:
  std::shared_ptr<InMemoryRandomAccessStream> stream_;
  std::string buffer_;
};

}  // namespace murmurquill::platform::winui
