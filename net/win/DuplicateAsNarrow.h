// A narrow (UTF-8) copy of a wide text, for values Windows hands out as UTF-16 (the proxy of
// the system's Internet settings). Any thread.
#pragma once

#include <memory>

namespace torvix {

// A new zero-terminated UTF-8 copy, sized by the conversion so that no character is cut;
// null for null (and when the conversion fails).
std::unique_ptr<char[]> DuplicateAsNarrow(const wchar_t* wide);

}  // namespace torvix
