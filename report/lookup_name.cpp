#include "report/lookup_name.h"

#include <string>

#include "report/errors.h"
#include "report/wildcard.h"

namespace strings {

namespace {

// Longest part of a refused name that its message quotes.
constexpr size_t kMaxQuotedName = 80;

[[noreturn]] void Refuse(std::string_view name, const char* why) {
  std::string quoted(name.substr(0, kMaxQuotedName));
  if (name.size() > kMaxQuotedName) quoted += "...";
  throw RunFailure("name \"" + quoted + "\" refused: " + why);
}

}  // namespace

void CheckLookupName(std::string_view name, uint8_t classes, size_t maxNameSize) {
  if (name.size() > maxNameSize) Refuse(name, "the path looked up is too long");
  if (!name.empty() && IsSeparator(name.front())) Refuse(name, "it starts with a separator");
  if ((classes & kControlByte) != 0) Refuse(name, "it holds a control byte");
  if ((classes & kForbiddenByte) != 0) Refuse(name, "it holds a byte file names cannot hold");
  size_t start = 0;
  for (;;) {
    // Without separators the whole name is the one component.
    size_t end = (classes & kSeparatorByte) == 0 ? name.size() : start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (end == name.size()) {
      // The file part is looked up with an extension added: ".." there names
      // an ordinary (hidden) file inside the folder, but the longer name must
      // still fit in a file name.
      if (component.size() + kLookupExtensionSize > kMaxNameComponent) {
        Refuse(name, "the file name looked up is too long");
      }
      return;
    }
    if (component == "..") Refuse(name, "a folder component is \"..\"");
    if (component.size() > kMaxNameComponent) Refuse(name, "a folder component is too long");
    if (HasWildcard(component)) Refuse(name, "a folder component has a wildcard");
    start = end + 1;
  }
}

}  // namespace strings
