/*
 * Reports stdout as open without testing or opening any descriptor.
 */
#include "cli/standard_descriptors.h"

namespace qv {

// The empty braces leave out_closed at its default, false.
StandardDescriptors claim_standard_descriptors() { return {}; }

}  // namespace qv
