// The root folder's icons, a magnifying glass over a folder, drawn as pictures
// one character per pixel and turned into colour-map indices when compiled.
// A character outside the legend, or a row of the wrong length, does not compile.
#include "fs/sorvex_icon.h"

// Indices into the system colour map.
#define ICON_BLACK 0x00
#define ICON_WHITE 0x3F
#define ICON_GREY 0x18
#define ICON_DARK_GREY 0x0C
#define ICON_FOLDER_YELLOW 0x7D
#define ICON_FOLDER_SHADE 0x5E
#define ICON_GLASS_BLUE 0x9A

// Each character of a picture and the colour it stands for.
struct icon_legend_entry {
	char symbol;
	uint8 index;
};

static constexpr icon_legend_entry legend[] = {
	{'.', SORVEX_ICON_TRANSPARENT}, {'k', ICON_BLACK},  // outline
	{'w', ICON_WHITE},  // highlight
	{'y', ICON_FOLDER_YELLOW},  // folder
	{'o', ICON_FOLDER_SHADE},  // folder tab and shadow
	{'g', ICON_GREY},  // lens rim
	{'c', ICON_GLASS_BLUE},  // lens glass
	{'d', ICON_DARK_GREY},  // handle
};

// The legend index of a symbol; -1 for none, which makes the lookup below fail
// to compile, as does a row of the wrong length (its NUL is no symbol).
static constexpr int legend_position(char symbol)
{
	for (int i = 0; i < (int)(sizeof(legend) / sizeof(legend[0])); i++) {
		if (legend[i].symbol == symbol)
			return i;
	}
	return -1;
}

template <int Side>
static constexpr sorvex_icon<Side> icon_of(const char (&rows)[Side][Side + 1])
{
	sorvex_icon<Side> icon{};
	for (int r = 0; r < Side; r++) {
		for (int c = 0; c < Side; c++)
			icon.pixels[r * Side + c] = legend[legend_position(rows[r][c])].index;
	}
	return icon;
}

static constexpr char picture_M[SORVEX_ICON_M_SIZE][SORVEX_ICON_M_SIZE + 1] = {
	"................",
	"................",
	".kkkkk..........",
	"kooooook........",
	"kkkkkkkkkkkkk...",
	"kwwwwwwkkkkok...",
	"kyyyyykggggkk...",
	"kyyyykgwcccgk...",
	"kyyyykgwcccgk...",
	"kyyyykgccccgk...",
	"kyyyykgccccgk...",
	"kyyyyykggggkk...",
	"kooooookkkkkkk..",
	"kkkkkkkkkkkkkdk.",
	".............kdk",
	"..............kd",
};

static constexpr char picture_L[SORVEX_ICON_L_SIZE][SORVEX_ICON_L_SIZE + 1] = {
	"................................",
	"................................",
	"................................",
	"................................",
	".kkkkkkkkkkk....................",
	".koooooooook....................",
	".koooooooook....................",
	".kkkkkkkkkkkkkkkkkkkkkkkkk......",
	".kwwwwwwwwwwwwwwwwwwwwwwok......",
	".kyyyyyyyyyyyyyyyyyyyyyyok......",
	".kyyyyyyyyyyyyyyykkkkkkyok......",
	".kyyyyyyyyyyyyykkggggggkkk......",
	".kyyyyyyyyyyyykkggggggggkk......",
	".kyyyyyyyyyyykkggccccccggkk.....",
	".kyyyyyyyyyyykggcwwcccccggk.....",
	".kyyyyyyyyyykggcwwcccccccggk....",
	".kyyyyyyyyyykggccccccccccggk....",
	".kyyyyyyyyyykggccccccccccggk....",
	".kyyyyyyyyyykggccccccccccggk....",
	".kyyyyyyyyyykggccccccccccggk....",
	".kyyyyyyyyyykggccccccccccggk....",
	".kyyyyyyyyyyykggccccccccggk.....",
	".kyyyyyyyyyyykkggccccccggkk.....",
	".kyyyyyyyyyyyykkggggggggkkkkk...",
	".koooooooooooookkggggggkkkdddk..",
	".kkkkkkkkkkkkkkkkkkkkkkkkkdddk..",
	".........................kddddk.",
	"..........................kddddk",
	"...........................kdddk",
	"...........................kdddd",
	"............................kddd",
	".............................kdd",
};

constexpr sorvex_icon<SORVEX_ICON_M_SIZE> sorvex_icon_M = icon_of(picture_M);
constexpr sorvex_icon<SORVEX_ICON_L_SIZE> sorvex_icon_L = icon_of(picture_L);
