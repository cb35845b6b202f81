// JPEGs for the tests, made with libjpeg-turbo.
#pragma once

#include "support.h"

// A baseline (or progressive) JPEG of w x h: a gradient, so that its entropy-coded data
// is not trivial. Empty where it cannot be made.
bytes make_jpeg(int w, int h, bool progressive = false);
