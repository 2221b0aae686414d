/*
 * Builds the text for a refused command line: the program's name and the error, then the usage
 * lines.
 */
#include "ui/command_line.h"

namespace strings {

std::string WindowUsage(const std::string& error) {
  // Every line, the last one included, ends in a newline, so the text can be written out as it
  // stands.
  return "3do-strings: " + error +
         "\n"
         "Usage: 3do-strings [DIR]\n"
         "Opens the window whose Report button writes DIR/strings.txt;\n"
         "DIR defaults to the current folder.\n";
}

}  // namespace strings
