#include "cli/quote.h"

#include <array>

namespace strings {

namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';
// The lead byte of the UTF-8 forms of U+0080 to U+00BF; after it, 0x80 to
// 0x9F are the C1 controls.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1Last = 0x9F;
constexpr unsigned char kDelete = 0x7F;

constexpr bool IsC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == kDelete; }

// The length of the control at bytes[at]: 1 for C0 and DEL, 2 for C1 in
// UTF-8, 0 for none.
size_t ControlAt(std::string_view bytes, size_t at) {
  const auto byte = static_cast<unsigned char>(bytes[at]);
  if (IsC0OrDelete(byte)) return 1;
  if (byte == kC1Lead && at + 1 < bytes.size() &&
      static_cast<unsigned char>(bytes[at + 1]) <= kC1Last &&
      static_cast<unsigned char>(bytes[at + 1]) >= 0x80) {
    return 2;
  }
  return 0;
}

void AppendEscape(std::string& out, unsigned char byte) {
  out += kBackslash;
  switch (byte) {
    case '\a':
      out += 'a';
      return;
    case '\b':
      out += 'b';
      return;
    case '\t':
      out += 't';
      return;
    case '\n':
      out += 'n';
      return;
    case '\v':
      out += 'v';
      return;
    case '\f':
      out += 'f';
      return;
    case '\r':
      out += 'r';
      return;
    default:
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + (byte >> 3 & 7));
      out += static_cast<char>('0' + (byte & 7));
  }
}

// Appends bytes with their controls escaped; with quoting, '"' and '\' too.
void AppendWithEscapes(std::string& out, std::string_view bytes, bool quoting) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t control = ControlAt(bytes, at);
    for (size_t k = 0; k < control; ++k)
      AppendEscape(out, static_cast<unsigned char>(bytes[at + k]));
    if (control > 0) {
      at += control;
      continue;
    }
    const char c = bytes[at++];
    if (quoting && (c == kQuote || c == kBackslash)) out += kBackslash;
    out += c;
  }
}

// The bytes that may begin a control.
constexpr auto kMayBeginControl = [] {
  std::array<bool, 256> may{};
  for (size_t byte = 0; byte < may.size(); ++byte) {
    may[byte] = IsC0OrDelete(static_cast<unsigned char>(byte)) || byte == kC1Lead;
  }
  return may;
}();

}  // namespace

bool HoldsControl(std::string_view bytes) {
  // Most paths hold no byte that begins a control: one plain pass tells.
  bool maybe = false;
  for (const char c : bytes) maybe |= kMayBeginControl[static_cast<unsigned char>(c)];
  if (!maybe) return false;
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (ControlAt(bytes, at) != 0) return true;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view bytes) {
  // A path that begins with '"' is quoted too, so that no plain path reads
  // as a quoted one.
  if (!bytes.starts_with(kQuote) && !HoldsControl(bytes)) {
    out += bytes;
    return;
  }
  out += kQuote;
  AppendWithEscapes(out, bytes, true);
  out += kQuote;
}

std::string Quoted(std::string_view bytes) {
  std::string out;
  AppendQuoted(out, bytes);
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) { AppendWithEscapes(out, text, false); }

std::string QuotedIn(std::string_view message, std::string_view path) {
  std::string out;
  const size_t at = path.empty() ? std::string_view::npos : message.find(path);
  if (at == std::string_view::npos) {
    AppendEscaped(out, message);
    return out;
  }
  AppendEscaped(out, message.substr(0, at));
  AppendQuoted(out, path);
  AppendEscaped(out, message.substr(at + path.size()));
  return out;
}

}  // namespace strings
