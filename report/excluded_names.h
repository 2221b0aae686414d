// The names that stand for a model's own parts and are never reported.
#ifndef STRINGS_REPORT_EXCLUDED_NAMES_H_
#define STRINGS_REPORT_EXCLUDED_NAMES_H_

#include <array>
#include <string_view>

namespace strings {

// A name whose first byte is this is never reported.
inline constexpr char kExcludedLeadByte = '\x7F';

// Names that are never reported, compared byte for byte, in test order.
inline constexpr std::array<std::string_view, 31> ExcludedNames = {
    "mirror",     "pvoltage", "shadow",     "cockpit", "car",        "lrhubframe", "lrwheel",
    "rrhubframe", "rrwheel",  "steer",      "elbowr",  "elbowl",     "armr",       "arml",
    "shifter",    "head",     "lfhubframe", "lfwheel", "rfhubframe", "rfwheel",    "poilp",
    "poilt",      "pwater",   "ptell",      "ptach",   "pfuel",      "headSRB0",   "headSRB1",
    "headSRB2",   "headSRB3", "collision"};

// Whether name is one of ExcludedNames, empty, or starts with kExcludedLeadByte.
bool IsExcludedName(std::string_view name);

}  // namespace strings

#endif  // STRINGS_REPORT_EXCLUDED_NAMES_H_
