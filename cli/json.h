// Just enough JSON writing for the CLI's --json records.
#ifndef STRINGS_CLI_JSON_H_
#define STRINGS_CLI_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace strings {

// Whether bytes are well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// Appends bytes as a JSON value that loses nothing: a string when they are
// UTF-8, else {"bytes":"<base64 of the bytes>"}.
void AppendJsonBytes(std::string& out, std::string_view bytes);

// Appends the standard base64 of bytes, with '=' padding.
void AppendBase64(std::string& out, std::string_view bytes);

// One JSON object being written: {"key":value,...}.
class JsonObject {
 public:
  // REQUIRES: keys are plain ASCII without quotes or backslashes.
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  JsonObject& Bytes(std::string_view key, std::string_view bytes);
  JsonObject& Number(std::string_view key, int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  // Appends key and returns the output, for a value the caller writes.
  std::string& Raw(std::string_view key);
  // Closes the object and ends the line.
  void End() { out_ += "}\n"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace strings

#endif  // STRINGS_CLI_JSON_H_
