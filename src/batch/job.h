// What one file's work (job.cpp) and the putting in place of its targets (commit.cpp)
// share: how a file's result fails, and what tells two targets apart.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "batch.h"

// r failed, for why; disk_full where the failure was on the target side and stops the
// batch. Its verdict is no longer set.
file_result failed(file_result r, const std::string &why, bool disk_full = false);

// What errno err says, in words.
std::string error_text(int err);

// r failed as its target could not be written, for err.
file_result write_failed(file_result r, int err);

// A file's identity, as state.written keys it.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> identity(const file_status &st);

// Why a file's target is another's, other's, in this run: their names differ only in
// case or in the form of an accented letter (folded), or the drive takes them for one.
std::string collision(const fs::path &other, bool folded);
