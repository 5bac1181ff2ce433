#pragma once
// libjpeg's header, which needs size_t and FILE declared before it.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
