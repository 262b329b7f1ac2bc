#pragma once

// The one rule by which a field's text or a settings value becomes a number, and back.
//
// Accepted: leading spaces (spaces only), then at most one sign directly before the number,
// then either decimal digits (leading zeros allowed, never octal) or a hexadecimal number after
// "$", "x", "X", "0x" or "0X". Nothing may follow. Decimal values must fit in a signed 32-bit
// integer; hexadecimal values may have up to eight significant digits, are read as a 32-bit
// two's-complement pattern, and a leading "-" negates that (so "$FFFFFFFF" is -1).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::optional<std::int32_t> parseInteger(std::string_view text);

// Plain decimal, with a leading "-" for negative values.
std::string integerText(std::int32_t value);
