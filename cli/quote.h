// Paths and names in the CLI's lines of text. Their bytes come from file
// systems and data files: a newline would forge a line, and an escape
// sequence would drive the user's terminal. Such a path is written quoted,
// as version control tools write such paths.
#ifndef STRINGS_CLI_QUOTE_H_
#define STRINGS_CLI_QUOTE_H_

#include <string>
#include <string_view>

namespace strings {

// Whether bytes hold a control character: a byte below 0x20, DEL (0x7F), or
// a C1 control in UTF-8 (0xC2 followed by 0x80 to 0x9F). Other bytes, UTF-8
// or not, are left to the terminal.
bool HoldsControl(std::string_view bytes);

// Appends bytes as they stand when they hold no control and do not begin
// with '"'; else in double quotes, with '"' and '\' escaped by a backslash,
// the controls \a \b \t \n \v \f \r by their C escapes and every other
// control byte (both bytes of a C1 control) as a backslash and three octal
// digits: "m\nforged.3do", "\033]0;x\a", "a\302\233b".
void AppendQuoted(std::string& out, std::string_view bytes);
std::string Quoted(std::string_view bytes);

// Appends text with each control escaped as AppendQuoted escapes it, and
// nothing else changed: for a message whose parts are not known.
void AppendEscaped(std::string& out, std::string_view text);

// message with the first place that holds path written as AppendQuoted
// writes path, and every other control escaped.
std::string QuotedIn(std::string_view message, std::string_view path);

}  // namespace strings

#endif  // STRINGS_CLI_QUOTE_H_
