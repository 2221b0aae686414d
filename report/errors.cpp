#include "report/errors.h"

#include <cstring>

namespace strings {

std::string SystemMessage(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace strings
