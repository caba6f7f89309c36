/*
 * Translates stored key codes and modifier bits to and from X11 keysyms, X modifier masks and Qt
 * keys, and builds display names, all by linear scans over fixed tables held here. The key table
 * pairs each stored code with its unshifted keysym and an optional shifted keysym. Lookups by code
 * take the first entry with that code, while lookups by keysym accept either column. Modifier
 * conversion is a fixed bit-for-bit mapping in each direction. Display names come first from a
 * separate name table and then from the key's own character.
 */
#include "platform/desktop/KeyCodes.h"

#include <X11/keysym.h>

#include <array>

namespace KeyCodes {
namespace {

// XF86XK_Fn (the header spells it through a macro it takes back).
constexpr std::uint32_t fnKeysym = 0x10081000 + 0x1d0;

// One physical key of a US keyboard: its stored code, its keysym and, for keys whose
// shifted symbol is another keysym, that one too (0 = none).
struct Key {
    int code;
    std::uint32_t sym;
    // Zero means none; keyCode tests for it before comparing, so a keysym of 0 never matches
    // through this column.
    std::uint32_t shifted;
};

// Scanned front to back by byCode and keyCode. Stored codes with no entry here, such as the globe
// code, have no keysym and reach the numbered fallback in displayName.
constexpr std::array keys{
    // letters: the shifted keysym is the upper-case letter
    Key{0, XK_a, XK_A},
    Key{11, XK_b, XK_B},
    Key{8, XK_c, XK_C},
    Key{2, XK_d, XK_D},
    Key{14, XK_e, XK_E},
    Key{3, XK_f, XK_F},
    Key{5, XK_g, XK_G},
    Key{4, XK_h, XK_H},
    Key{34, XK_i, XK_I},
    Key{38, XK_j, XK_J},
    Key{40, XK_k, XK_K},
    Key{37, XK_l, XK_L},
    Key{46, XK_m, XK_M},
    Key{45, XK_n, XK_N},
    Key{31, XK_o, XK_O},
    Key{35, XK_p, XK_P},
    Key{12, XK_q, XK_Q},
    Key{15, XK_r, XK_R},
    Key{1, XK_s, XK_S},
    Key{17, XK_t, XK_T},
    Key{32, XK_u, XK_U},
    Key{9, XK_v, XK_V},
    Key{13, XK_w, XK_W},
    Key{7, XK_x, XK_X},
    Key{16, XK_y, XK_Y},
    Key{6, XK_z, XK_Z},
    // digits and their shifted symbols
    Key{29, XK_0, XK_parenright},
    Key{18, XK_1, XK_exclam},
    Key{19, XK_2, XK_at},
    Key{20, XK_3, XK_numbersign},
    Key{21, XK_4, XK_dollar},
    Key{23, XK_5, XK_percent},
    Key{22, XK_6, XK_asciicircum},
    Key{26, XK_7, XK_ampersand},
    Key{28, XK_8, XK_asterisk},
    Key{25, XK_9, XK_parenleft},
    // punctuation
    Key{27, XK_minus, XK_underscore},
    Key{24, XK_equal, XK_plus},
    Key{33, XK_bracketleft, XK_braceleft},
    Key{30, XK_bracketright, XK_braceright},
    Key{42, XK_backslash, XK_bar},
    Key{41, XK_semicolon, XK_colon},
    Key{39, XK_apostrophe, XK_quotedbl},
    Key{50, XK_grave, XK_asciitilde},
    Key{43, XK_comma, XK_less},
    Key{47, XK_period, XK_greater},
    Key{44, XK_slash, XK_question},
    // editing and navigation
    Key{49, XK_space, 0},
    Key{36, XK_Return, 0},
    Key{48, XK_Tab, XK_ISO_Left_Tab},
    Key{51, XK_BackSpace, 0},
    Key{117, XK_Delete, 0},
    Key{53, XK_Escape, 0},
    Key{123, XK_Left, 0},
    Key{124, XK_Right, 0},
    Key{125, XK_Down, 0},
    Key{126, XK_Up, 0},
    Key{115, XK_Home, 0},
    Key{119, XK_End, 0},
    Key{116, XK_Prior, 0},
    Key{121, XK_Next, 0},
    Key{114, XK_Insert, 0},
    // function keys
    Key{122, XK_F1, 0},
    Key{120, XK_F2, 0},
    Key{99, XK_F3, 0},
    Key{118, XK_F4, 0},
    Key{96, XK_F5, 0},
    Key{97, XK_F6, 0},
    Key{98, XK_F7, 0},
    Key{100, XK_F8, 0},
    Key{101, XK_F9, 0},
    Key{109, XK_F10, 0},
    Key{103, XK_F11, 0},
    Key{111, XK_F12, 0},
    // keypad
    Key{82, XK_KP_0, XK_KP_Insert},
    Key{83, XK_KP_1, XK_KP_End},
    Key{84, XK_KP_2, XK_KP_Down},
    Key{85, XK_KP_3, XK_KP_Next},
    Key{86, XK_KP_4, XK_KP_Left},
    Key{87, XK_KP_5, XK_KP_Begin},
    Key{88, XK_KP_6, XK_KP_Right},
    Key{89, XK_KP_7, XK_KP_Home},
    Key{91, XK_KP_8, XK_KP_Up},
    Key{92, XK_KP_9, XK_KP_Prior},
    Key{65, XK_KP_Decimal, XK_KP_Delete},
    Key{67, XK_KP_Multiply, 0},
    Key{69, XK_KP_Add, 0},
    Key{78, XK_KP_Subtract, 0},
    Key{75, XK_KP_Divide, 0},
    Key{76, XK_KP_Enter, 0},
    Key{81, XK_KP_Equal, 0},
    // modifier keys; the right Alt key is AltGr on many layouts
    Key{56, XK_Shift_L, 0},
    Key{60, XK_Shift_R, 0},
    Key{59, XK_Control_L, 0},
    Key{62, XK_Control_R, 0},
    Key{58, XK_Alt_L, XK_Meta_L},
    Key{61, XK_Alt_R, XK_ISO_Level3_Shift},
    Key{55, XK_Super_L, 0},
    Key{54, XK_Super_R, 0},
    Key{57, XK_Caps_Lock, 0},
    // Fn exists as a keysym, but few PC keyboards let the system see that key
    Key{function, fnKeysym, 0},
};

// Entry of the name table; the text is UTF-8 and is converted with fromUtf8 in displayName, so the
// arrow symbols stay intact.
struct Name {
    int code;
    const char* text;
};

// Names of the keys whose character is not their name.
constexpr std::array names{
    Name{49, "Espaço"}, Name{36, "Return"}, Name{48, "Tab"},  Name{51, "Delete"}, Name{117, "Del"}, Name{123, "←"},
    Name{124, "→"},     Name{125, "↓"},     Name{126, "↑"},   Name{122, "F1"},    Name{120, "F2"},  Name{99, "F3"},
    Name{118, "F4"},    Name{96, "F5"},     Name{97, "F6"},   Name{98, "F7"},     Name{100, "F8"},  Name{101, "F9"},
    Name{109, "F10"},   Name{103, "F11"},   Name{111, "F12"},
};

// Linear search by stored code. Returns nullptr when the code has no key in the table, and every
// caller turns that into an absent result or the fallback name.
const Key* byCode(int code) {
    for (const Key& key : keys) {
        if (key.code == code)
            return &key;
    }
    return nullptr;
}

}  // namespace

// Gives only the unshifted column: code 2 yields XK_d, never XK_D.
std::optional<std::uint32_t> keysym(int keyCode) {
    if (const Key* key = byCode(keyCode))
        return key->sym;
    return std::nullopt;
}

// Matches either column, so XK_D and XK_d both give 2 and XK_exclam gives 18; the first matching
// entry in table order wins.
std::optional<int> keyCode(std::uint32_t sym) {
    for (const Key& key : keys) {
        if (key.sym == sym || (key.shifted != 0 && key.shifted == sym))
            return key.code;
    }
    return std::nullopt;
}

// Qt reports letter keys in upper case: Qt::Key_D is 0x44, which equals XK_D, so it finds code 2
// through the shifted column.
std::optional<int> keyCodeForQtKey(int qtKey) {
    // Printable keys carry their (upper-case) Latin-1 character, which is also its keysym.
    if (qtKey >= 0x20 && qtKey <= 0x7e)
        return keyCode(static_cast<std::uint32_t>(qtKey));
    struct QtKey {
        int qt;
        int code;
    };
    // Non-printable Qt keys go through this fixed map. Key_Backtab shares Tab's code 48, and
    // Key_Enter maps to keypad Enter 76 rather than Return 36.
    static constexpr std::array table{
        QtKey{Qt::Key_Return, 36},  QtKey{Qt::Key_Enter, 76},     QtKey{Qt::Key_Tab, 48},
        QtKey{Qt::Key_Backtab, 48}, QtKey{Qt::Key_Backspace, 51}, QtKey{Qt::Key_Delete, 117},
        QtKey{Qt::Key_Escape, 53},  QtKey{Qt::Key_Left, 123},     QtKey{Qt::Key_Right, 124},
        QtKey{Qt::Key_Down, 125},   QtKey{Qt::Key_Up, 126},       QtKey{Qt::Key_Home, 115},
        QtKey{Qt::Key_End, 119},    QtKey{Qt::Key_PageUp, 116},   QtKey{Qt::Key_PageDown, 121},
        QtKey{Qt::Key_Insert, 114}, QtKey{Qt::Key_F1, 122},       QtKey{Qt::Key_F2, 120},
        QtKey{Qt::Key_F3, 99},      QtKey{Qt::Key_F4, 118},       QtKey{Qt::Key_F5, 96},
        QtKey{Qt::Key_F6, 97},      QtKey{Qt::Key_F7, 98},        QtKey{Qt::Key_F8, 100},
        QtKey{Qt::Key_F9, 101},     QtKey{Qt::Key_F10, 109},      QtKey{Qt::Key_F11, 103},
        QtKey{Qt::Key_F12, 111},
    };
    for (const QtKey& entry : table) {
        if (entry.qt == qtKey)
            return entry.code;
    }
    // Any other Qt key, such as a modifier pressed alone, has no stored code.
    return std::nullopt;
}

// Example: shift|control = 512|4096 gives 1|4 = 5; a stored bit outside the four known ones, such
// as 1, adds nothing.
std::uint16_t xModifiers(std::uint32_t mods) {
    // X11's ShiftMask, ControlMask, Mod1Mask and Mod4Mask.
    std::uint16_t x = 0;
    if ((mods & shift) != 0)
        x |= 1U << 0;
    if ((mods & control) != 0)
        x |= 1U << 2;
    if ((mods & option) != 0)
        x |= 1U << 3;
    if ((mods & command) != 0)
        x |= 1U << 6;
    return x;
}

// The inverse of xModifiers over the same four bits. State 0x13 (Shift, Lock, Mod2) gives shift =
// 512 alone, so lock keys never change which shortcut a state matches.
std::uint32_t modifiersOfX(std::uint16_t xState) {
    std::uint32_t mods = 0;
    if ((xState & (1U << 0)) != 0)
        mods |= shift;
    if ((xState & (1U << 2)) != 0)
        mods |= control;
    if ((xState & (1U << 3)) != 0)
        mods |= option;
    if ((xState & (1U << 6)) != 0)
        mods |= command;
    return mods;
}

// Alt maps to option and Meta to command, the same pairing that xModifiers uses for Mod1 and Mod4.
std::uint32_t modifiersOfQt(Qt::KeyboardModifiers qt) {
    std::uint32_t mods = 0;
    if (qt.testFlag(Qt::ShiftModifier))
        mods |= shift;
    if (qt.testFlag(Qt::ControlModifier))
        mods |= control;
    if (qt.testFlag(Qt::AltModifier))
        mods |= option;
    if (qt.testFlag(Qt::MetaModifier))
        mods |= command;
    return mods;
}

// Tries the name table, then the character, then the numbered fallback. Code 49 hits the name
// table. Code 2 gives XK_d, upper-cased to D. Code 63 has a keysym outside the printable range, so
// it ends in the fallback with 63.
QString displayName(int code) {
    for (const Name& name : names) {
        if (name.code == code)
            return QString::fromUtf8(name.text);
    }
    // Printable keysyms of the table are their Latin-1 character.
    if (const Key* key = byCode(code); key != nullptr && key->sym > 0x20 && key->sym <= 0x7e)
        return QString(QChar(static_cast<char16_t>(key->sym))).toUpper();
    return QStringLiteral("Tecla ") + QString::number(code);
}

}  // namespace KeyCodes
