#pragma once

#include <string>

namespace tw {

// The shortest decimal digits that read back to the same value, written out in full without an
// exponent: 2 for 2.0, 0.5, 1e21 as 1 followed by 21 zeros. Infinities are "inf" and "-inf",
// a NaN is "NaN".
std::string shortest_decimal(double value);
std::string shortest_decimal(float value);

}  // namespace tw
