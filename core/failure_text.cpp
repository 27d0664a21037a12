/*
 * Rethrows the stored exception, because catching it is how its type is found.
 */
#include "core/failure_text.h"

namespace tavrin {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace tavrin
