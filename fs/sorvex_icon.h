// The root folder's icons: colour-mapped bitmaps, one byte per pixel, row by
// row from the top; index 255 is transparent.
#pragma once

#include "host/types.h"

#define SORVEX_ICON_M_SIZE 16
#define SORVEX_ICON_L_SIZE 32
#define SORVEX_ICON_TRANSPARENT 0xFF

template <int Side>
struct sorvex_icon {
	uint8 pixels[Side * Side];
};

extern const sorvex_icon<SORVEX_ICON_M_SIZE> sorvex_icon_M;
extern const sorvex_icon<SORVEX_ICON_L_SIZE> sorvex_icon_L;
