// The raw formats that are not built on TIFF or on boxes: Fujifilm's RAF, Canon's CRW,
// Minolta's MRW, Sigma's X3F. Each check walks the file's own directory.
#pragma once

#include <cstddef>

#include "check.h"
#include "source.h"

structure check_raf(byte_window &w);
structure check_crw(byte_window &w);
structure check_mrw(byte_window &w);
structure check_x3f(byte_window &w);
