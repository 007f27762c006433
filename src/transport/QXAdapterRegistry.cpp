/*
 * Keeps an ordered list of transport classes with a default index, and builds transports from it
 * on request. The process-wide instance is created on first use with the TCP transport registered.
 * The free functions at the end forward to that instance. Every failure throws platform::Exception
 * before any member changes.
 */
#include "transport/QXAdapterRegistry.h"

#include <algorithm>

#include "platform/Exception.h"
#include "transport/QXCommAdapterIndy.h"
#include "transport/QXResourceStrings.h"

namespace velquon::transport {

// Called before At in the create paths, so an empty registry reports that no classes are
// registered rather than an index out of bounds.
void TQXAdapterRegistry::CheckNotEmpty() const {
  if (m_classes.empty()) throw platform::Exception(std::string(kNoAdapterClassesRegistered));
}

// With two classes, an index of 2 or -1 throws "List index out of bounds (2)" or "(-1)".
const TQXCommAdapterClass& TQXAdapterRegistry::At(int index) const {
  if (index < 0 || index >= AdapterClassCount()) {
    throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
  return m_classes[static_cast<std::size_t>(index)];
}

void TQXAdapterRegistry::RegisterAdapterClass(TQXCommAdapterClass adapterClass) {
  const bool known = std::any_of(m_classes.begin(), m_classes.end(), [&](const auto& entry) {
    return entry.ClassName == adapterClass.ClassName;
  });
  // The duplicate check comes before push_back, so a repeated name leaves both the list and the
  // default as they were.
  if (known) {
    throw platform::Exception(
        platform::Format(kAdapterClassAlreadyRegistered, {adapterClass.ClassName}));
  }
  m_classes.push_back(std::move(adapterClass));
  // Only the first registration sets the default to 0; later ones never move it.
  if (m_defaultIndex == -1) m_defaultIndex = 0;
}

void TQXAdapterRegistry::SetDefaultAdapterClass(std::string_view name) {
  CheckNotEmpty();
  // Linear scan; the first exact match becomes the default.
  for (std::size_t i = 0; i < m_classes.size(); ++i) {
    if (m_classes[i].ClassName == name) {
      m_defaultIndex = static_cast<int>(i);
      return;
    }
  }
  throw platform::Exception(platform::Format(kAdapterClassNotFound, {name}));
}

std::unique_ptr<TQXCommAdapter> TQXAdapterRegistry::CreateAdapter(void* owner, int index) const {
  CheckNotEmpty();
  return At(index).Create(owner);
}

std::unique_ptr<TQXCommAdapter> TQXAdapterRegistry::CreateDefaultAdapter(void* owner) const {
  CheckNotEmpty();
  if (m_defaultIndex == -1) throw platform::Exception(std::string(kNoDefaultAdapterClass));
  return CreateAdapter(owner, m_defaultIndex);
}

std::string TQXAdapterRegistry::AdapterClassName(int index) const {
  return At(index).ClassName;
}

TQXAdapterRegistry& AdapterRegistry() {
  // Registration is explicit rather than by a static initialiser in the transport's unit:
  // a static library would drop that unit when nothing else refers to it.
  static TQXAdapterRegistry registry = [] {
    // The static is initialised only once, so this registration runs exactly once per process.
    TQXAdapterRegistry startup;
    RegisterCommAdapterIndy(startup);
    return startup;
  }();
  return registry;
}

void RegisterAdapterClass(TQXCommAdapterClass adapterClass) {
  AdapterRegistry().RegisterAdapterClass(std::move(adapterClass));
}

void SetDefaultAdapterClass(std::string_view name) {
  AdapterRegistry().SetDefaultAdapterClass(name);
}

std::unique_ptr<TQXCommAdapter> CreateAdapter(void* owner, int index) {
  return AdapterRegistry().CreateAdapter(owner, index);
}

std::unique_ptr<TQXCommAdapter> CreateDefaultAdapter(void* owner) {
  return AdapterRegistry().CreateDefaultAdapter(owner);
}

int AdapterClassCount() {
  return AdapterRegistry().AdapterClassCount();
}

}  // namespace velquon::transport
