/*
 * Writes the pieces of the CLI's JSON records. IsUtf8 decides whether bytes can go out as an
 * escaped JSON string; otherwise AppendJsonBytes wraps their base64 in an object. JsonObject
 * appends key-value pairs to the caller's string, with a comma before every key but the first, and
 * End closes the object.
 */
#include "cli/json.h"

namespace strings {

namespace {

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789abcdef";

}  // namespace

bool IsUtf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    int more = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    // At least more + 1 bytes must remain, or the sequence is cut off: a lone 0xC3 as the last
    // byte has 1 left, not 2, and fails.
    if (bytes.size() - at <= static_cast<size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(bytes[at + k]);
      // Only the second byte has the narrowed range; the bytes after it are always 0x80 to 0xBF.
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    at += static_cast<size_t>(more) + 1;
  }
  return true;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                           static_cast<unsigned char>(bytes[at + 2]);
    // Each three bytes make 24 bits, read out as four 6-bit digits from the top: bytes 00 00 01
    // give "AAAB".
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Digits[(group >> shift) & 0x3F];
  }
  const size_t left = bytes.size() - at;
  if (left == 0) return;
  // One leftover byte gives two digits and "==", two give three digits and "=": a lone 0xFF gives
  // group 0xFF0000, digits 63 and 48, so "/w==".
  uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
  if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  out += kBase64Digits[(group >> 18) & 0x3F];
  out += kBase64Digits[(group >> 12) & 0x3F];
  out += left == 2 ? kBase64Digits[(group >> 6) & 0x3F] : '=';
  out += '=';
}

void AppendJsonBytes(std::string& out, std::string_view bytes) {
  if (!IsUtf8(bytes)) {
    out += "{\"bytes\":\"";
    AppendBase64(out, bytes);
    out += "\"}";
    return;
  }
  out += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// The caller must append exactly one value before the next key or End, or the object is malformed.
std::string& JsonObject::Raw(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '"';
  out_ += key;
  out_ += "\":";
  return out_;
}

JsonObject& JsonObject::Bytes(std::string_view key, std::string_view bytes) {
  AppendJsonBytes(Raw(key), bytes);
  return *this;
}

JsonObject& JsonObject::Number(std::string_view key, int64_t value) {
  Raw(key) += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Raw(key) += value ? "true" : "false";
  return *this;
}

}  // namespace strings
