// The root folder's icons: colour-mapped bitmaps, one byte per pixel, row by
// row from the top; index 255 is transparent.
#pragma once

#include "host/types.h"

#define SORVEX_ICON_M_SIZE 16
#define SORVEX_ICON_L_SIZE 32

extern const uint8 sorvex_icon_M[SORVEX_ICON_M_SIZE * SORVEX_ICON_M_SIZE];
extern const uint8 sorvex_icon_L[SORVEX_ICON_L_SIZE * SORVEX_ICON_L_SIZE];
