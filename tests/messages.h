// Every line the program prints, written out as the user sees it.
#pragma once

#include <cstdint>
#include <string>

namespace text_of {

// Both macros must be string literals, since the compiler joins them with the text around them.
inline const std::string usage =
    "Strip garbage in recovered CR2 files - cr2trim " CR2TRIM_VERSION "\n"
    "THIS PROGRAM TRIES TO REPAIR DATA BUT IT MAY FAIL. USE AT "
    "YOUR OWN RISK\n"
    "\n"
    "Usage: " CR2TRIM_PROGRAM " input.cr2 output.cr2\n";
// The newline belongs to each message: tests compare whole outputs, and kept() in
// lifecycle_test.cpp cuts exactly that last character to append its own ending.
inline const std::string f1 = "FAILURE: Reading source failed, check path or permissions\n";
inline const std::string f2 = "FAILURE: Open source failed, check path or permissions\n";
inline const std::string f3 = "FAILURE: Open target failed, check path or permissions\n";
inline const std::string f4 = "FAILURE: Source is too small\n";
inline const std::string same_file = "FAILURE: Source and target are the same file\n";
inline const std::string read_failed = "FAILURE: Reading source data failed, check the disk\n";
inline const std::string write_failed =
    "FAILURE: Writing target failed, check free space or the disk\n";
inline const std::string r1 = "No leading garbage found - copying directly\n";
inline const std::string a1 =
    "Data changed - now try with dcraw or run the program again on the data\n"
    "to strip even more garbage.\n";

// Printed before a1 or write_failed when bytes are dropped: with the marker at 1, r2(1) ends in
// "Offset 1" and the target starts at the source's second byte.
inline std::string r2(std::int64_t offset)
{
	return "Leading garbage found - Offset " + std::to_string(offset) + "\n";
}

} // namespace text_of
