// The table of cut cases in cases/cuts.tsv: files built from the real samples (garbage
// in front, another file's head, cut short, another file appended), each with where it
// must be cut and its verdict. The page's module reads the same table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

struct cut_case {
	std::string name;
	std::string ext; // without the dot
	std::int64_t cut;
	std::string verdict; // as the report writes it
	std::string recipe;
};

// The cases of the table at path; a malformed line fails the calling test.
std::vector<cut_case> read_cut_cases(const std::filesystem::path &path);

// The bytes a recipe makes from the samples in samples; false where a piece is unknown
// or a sample is missing.
bool build_recipe(const std::string &recipe, const std::filesystem::path &samples, bytes *out);
