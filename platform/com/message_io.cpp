// MessageWriter and MessageReader: the body of one message and the object references it carries.

#include <cstring>
#include <new>

#include "platform/com/channel.h"
#include "platform/com/marshal.h"

namespace platform::com {
namespace {

// An interface parameter that is null: no entry in the message's reference list.
constexpr std::uint32_t kNullReference = 0xFFFFFFFF;

}  // namespace

void MessageWriter::Raw(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::byte*>(data);
  body_.insert(body_.end(), p, p + size);
}

void MessageWriter::Bstr(BSTR text) {
  Pod<std::uint8_t>(text != nullptr);
  if (!text) return;
  const std::uint32_t bytes = SysStringByteLen(text);
  Pod(bytes);
  Raw(text, bytes);
}

void MessageWriter::Interface(IUnknown* object, REFIID iid) {
  if (!object) {
    Pod(kNullReference);
    return;
  }
  references_.push_back(channel_->Export(object, iid));
  Pod(static_cast<std::uint32_t>(references_.size() - 1));
}

void MessageReader::Raw(void* data, std::size_t size) {
  if (size > body_.size() - offset_) throw MalformedMessage{};
  std::memcpy(data, body_.data() + offset_, size);
  offset_ += size;
}

UniqueBstr MessageReader::Bstr() {
  if (Pod<std::uint8_t>() == 0) return nullptr;
  const auto bytes = Pod<std::uint32_t>();
  if (bytes % sizeof(OLECHAR) != 0 || bytes > body_.size() - offset_) throw MalformedMessage{};
  UniqueBstr text(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(body_.data() + offset_),
                                    bytes / sizeof(OLECHAR)));
  if (!text) throw std::bad_alloc();
  offset_ += bytes;
  return text;
}

ComPtr<IUnknown> MessageReader::Interface(REFIID iid) {
  const auto index = Pod<std::uint32_t>();
  if (index == kNullReference) return nullptr;
  if (index >= references_.size()) throw MalformedMessage{};
  const ResolvedReference& ref = references_[index];
  // A sender names the interface its parameter declares; asking the object for another one here
  // could mean a remote call from the reader thread, which must never wait.
  if (ref.iid != iid) throw MalformedMessage{};
  return ref.object;
}

}  // namespace platform::com
