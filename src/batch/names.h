// Names as a file system that ignores case, and the form of accented letters, compares
// them (exFAT, FAT, NTFS, APFS and HFS+): two sources whose names fold to one have one
// target there.
#pragma once

#include <cstdint>
#include <string>

// name (UTF-8, as the report shows it) folded: ASCII letters and those of Latin, Greek
// and Cyrillic in lower case, each precomposed letter decomposed (NFD: "é" is "e" and
// U+0301, as a name written in either form becomes). Bytes that are not UTF-8 are kept.
// Two names that fold to one are one name on such a drive.
std::string folded_name(const std::string &name);

// A hash of the folded name, for telling many names apart.
std::uint64_t folded_hash(const std::string &name);
