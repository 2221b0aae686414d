/*
 * Turns a system error number into failure text, with strerror giving the reason and SystemMessage
 * putting "<what>: " before it.
 */
#include "report/errors.h"

#include <cstring>

namespace strings {

std::string SystemMessage(const std::string& what, int err) {
  return what + ": " + SystemReason(err);
}

std::string SystemReason(int err) { return std::strerror(err); }

}  // namespace strings
