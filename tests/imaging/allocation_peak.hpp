#pragma once

#include <cstdint>

namespace tw::testing {

// The most bytes held at once through operator new (every std::vector, string and picture
// buffer) since this object was made, beyond what was held then. imaging_tests replaces the
// global allocation functions to count them (allocation_peak.cpp); what C libraries allocate
// with malloc is not counted. Measure one call at a time: the count is process-wide.
class AllocationPeak {
 public:
  AllocationPeak();
  std::uint64_t bytes() const;

 private:
  std::int64_t start_;
};

}  // namespace tw::testing
