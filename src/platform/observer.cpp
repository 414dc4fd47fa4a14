#include "platform/observer.h"

namespace qv {

Observer& silent_observer() {
  // Stateless: every call does nothing, so one instance serves every Stick.
  static Observer silent;
  return silent;
}

}  // namespace qv
