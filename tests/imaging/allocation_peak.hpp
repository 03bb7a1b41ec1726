#pragma once

#include <cstdint>

namespace tw::testing {

// The most bytes asked for through operator new and held at once (every std::vector, string
// and picture buffer) since this object was made, beyond what was held then: the sizes asked
// for, whatever the allocator rounds them up to. imaging_tests replaces the global allocation
// functions to count them (allocation_peak.cpp); what C libraries allocate with malloc is not
// counted. Measure one call at a time: the count is process-wide.
class AllocationPeak {
 public:
  AllocationPeak();
  std::uint64_t bytes() const;

 private:
  std::int64_t start_;
};

}  // namespace tw::testing
