#pragma once

#include <stdexcept>

namespace kalvento::platform {

// A failure of a file or process operation of the system, carrying the
// system's own description (for example strerror's text) unchanged.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace kalvento::platform
