#pragma once

// NewGuidString: new GUIDs in their braced text form (no classes).

#include <string>

namespace velquon::platform {

// A new GUID in braced registry form, upper-case hex: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string NewGuidString();

}  // namespace velquon::platform
