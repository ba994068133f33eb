/*
 * Keeps a stream's bytes in one string with a single cursor that seek, write and readToEnd share,
 * and puts a UTF-8 staging buffer in front of it. writeString only appends to the writer's buffer,
 * so the stream sees nothing until store copies that buffer to the stream's current position. The
 * write leaves the cursor behind the new bytes, so a reader has to seek back before readToEnd
 * returns them.
 */
#include "platform/winui/Streams.h"

#include <utility>

#include "platform/core/Utf.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

const TypeInfo& InMemoryRandomAccessStream::staticType() noexcept {
  static const TypeInfo t(u"InMemoryRandomAccessStream", nullptr, &makeObject<InMemoryRandomAccessStream>, {});
  return t;
}

void InMemoryRandomAccessStream::seek(std::uint64_t position) {
  if (position > bytes_.size()) throw hresult_invalid_argument(u"The position lies past the end of the stream");
  position_ = position;
}

void InMemoryRandomAccessStream::write(std::string_view bytes) {
  const auto at = static_cast<std::size_t>(position_);
  // Only the part that runs past the end grows the stream: with 5 bytes held, position 3 and 4 to
  // write, it becomes 7 long and bytes 3 to 6 are replaced.
  if (at + bytes.size() > bytes_.size()) bytes_.resize(at + bytes.size());
  bytes_.replace(at, bytes.size(), bytes);
  position_ += bytes.size();
}

std::string InMemoryRandomAccessStream::readToEnd() {
  auto out = bytes_.substr(static_cast<std::size_t>(position_));
  position_ = bytes_.size();
  return out;
}

DataWriter::DataWriter(std::shared_ptr<InMemoryRandomAccessStream> stream) : stream_(std::move(stream)) {
  if (!stream_) throw hresult_invalid_argument(u"A stream is required");
}

std::uint32_t DataWriter::writeString(std::u16string_view text) {
  if (!stream_) throw hresult_error(hr::illegalMethodCall, u"The writer's stream was detached");
  auto utf8 = ::murmurquill::platform::utf16ToUtf8(text);
  if (!utf8) throw hresult_invalid_argument(u"The text is not well-formed UTF-16");
  buffer_ += *utf8;
  return static_cast<std::uint32_t>(utf8->size());
}

std::uint32_t DataWriter::store() {
  if (!stream_) throw hresult_error(hr::illegalMethodCall, u"The writer's stream was detached");
  stream_->write(buffer_);
  const auto n = static_cast<std::uint32_t>(buffer_.size());
  buffer_.clear();
  return n;
}

// Text not yet stored stays in the buffer and does not travel with the stream, so call store
// first.
std::shared_ptr<InMemoryRandomAccessStream> DataWriter::detachStream() {
  if (!stream_) throw hresult_error(hr::illegalMethodCall, u"The writer's stream was detached");
  return std::exchange(stream_, nullptr);
}

}  // namespace murmurquill::platform::winui
