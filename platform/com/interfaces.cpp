// The descriptors of marshalled interfaces, and logging for the runtime's boundaries.

#include <boost/log/trivial.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/marshal.h"

namespace platform::com {
namespace {

struct Descriptors {
  std::mutex mutex;
  std::vector<std::unique_ptr<InterfaceDescriptor>> list;  // stable addresses
};

// Created on first use and never destroyed, so descriptors can be registered from static
// initialisers in any order.
Descriptors& AllDescriptors() {
  static auto* descriptors = new Descriptors;
  return *descriptors;
}

}  // namespace

void RegisterInterfaceDescriptor(const InterfaceDescriptor& descriptor) {
  auto& all = AllDescriptors();
  std::lock_guard lock(all.mutex);
  for (const auto& known : all.list) {
    if (known->iid == descriptor.iid) return;  // the same header seen by several libraries
  }
  all.list.push_back(std::make_unique<InterfaceDescriptor>(descriptor));
}

// The pointer stays valid after the lock is gone: each descriptor has its own heap allocation, and
// none is removed or changed. An unregistered iid gives null.
const InterfaceDescriptor* FindInterfaceDescriptor(REFIID iid) {
  auto& all = AllDescriptors();
  std::lock_guard lock(all.mutex);
  for (const auto& known : all.list) {
    if (known->iid == iid) return known.get();
  }
  return nullptr;
}

// Rethrowing is how the exception's type and text are reached. The pointer must not be null, and
// an exception thrown by the logging itself would end the process.
void LogSwallowedException(const char* label, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << label << ": " << e.what();
  } catch (...) {
    BOOST_LOG_TRIVIAL(error) << label << ": unknown exception";
  }
}

}  // namespace platform::com
