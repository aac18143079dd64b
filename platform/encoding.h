#pragma once

// Windows-1251, the encoding of the Russian texts in exported files.

#include <string>
#include <string_view>

namespace orvella {

// Characters that Windows-1251 cannot hold become '?'.
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

}  // namespace orvella
