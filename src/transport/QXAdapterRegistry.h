#pragma once

// TQXAdapterRegistry, TQXCommAdapterClass: the registry of transport classes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/QXCommAdapter.h"

namespace velquon::transport {

// A transport class: its class name and how to make an instance for an owner.
struct TQXCommAdapterClass {
  std::string ClassName;
  std::function<std::unique_ptr<TQXCommAdapter>(void* owner)> Create;
};

// Ordered list of transport classes with a default. Failures raise platform::Exception with
// the texts of QXResourceStrings and leave the list and the default unchanged.
// Not thread-safe: used on the main thread while components are set up.
class TQXAdapterRegistry {
 public:
  // The first class registered becomes the default. Names are compared exactly.
  void RegisterAdapterClass(TQXCommAdapterClass adapterClass);
  void SetDefaultAdapterClass(std::string_view name);
  // The caller becomes the owner of the new transport.
  std::unique_ptr<TQXCommAdapter> CreateAdapter(void* owner, int index) const;
  std::unique_ptr<TQXCommAdapter> CreateDefaultAdapter(void* owner) const;
  int AdapterClassCount() const { return static_cast<int>(m_classes.size()); }
  std::string AdapterClassName(int index) const;
  // -1 while there is no default.
  int DefaultAdapterIndex() const { return m_defaultIndex; }

 private:
  void CheckNotEmpty() const;
  const TQXCommAdapterClass& At(int index) const;

  std::vector<TQXCommAdapterClass> m_classes;
  int m_defaultIndex = -1;
};

// The process-wide registry. Created on first use with the TCP transport registered, which
// is thus the default ("TQXCommAdapterIndy").
TQXAdapterRegistry& AdapterRegistry();

// The module-level operations, on the process-wide registry.
void RegisterAdapterClass(TQXCommAdapterClass adapterClass);
void SetDefaultAdapterClass(std::string_view name);
std::unique_ptr<TQXCommAdapter> CreateAdapter(void* owner, int index);
std::unique_ptr<TQXCommAdapter> CreateDefaultAdapter(void* owner);
int AdapterClassCount();

}  // namespace velquon::transport
