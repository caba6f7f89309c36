#pragma once

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

// The key vocabulary of the stored shortcuts. Settings keep the codes of the program's
// original platform: virtual key codes of a US keyboard (2 = D, 49 = Space, 53 = Esc,
// 61 = right Option ...) and the hot-key modifier bits below. These functions translate
// them to and from X11 keysyms (US layout), X modifier masks and Qt's key events.
namespace KeyCodes {

// Stored modifier bits of a shortcut.
inline constexpr std::uint32_t command = 256;   // Super (Mod4)
inline constexpr std::uint32_t shift = 512;     // Shift
inline constexpr std::uint32_t option = 2048;   // Alt (Mod1)
inline constexpr std::uint32_t control = 4096;  // Ctrl

// A few key codes the program names directly.
inline constexpr int keyC = 8;
inline constexpr int keyV = 9;
inline constexpr int escape = 53;
inline constexpr int rightOption = 61;
inline constexpr int rightControl = 62;
inline constexpr int function = 63;
inline constexpr int globe = 179;

// X keysym of a stored key code; absent for codes without a key on a US PC keyboard.
std::optional<std::uint32_t> keysym(int keyCode);
// Stored key code of an X keysym. Shifted forms count as their key ('D' and 'd' give 2,
// '!' gives 18, the key of 1). Absent for keysyms without a stored code.
std::optional<int> keyCode(std::uint32_t keysym);
// Stored key code of a Qt key (QKeyEvent::key()); absent when there is none.
std::optional<int> keyCodeForQtKey(int qtKey);

// X modifier mask (ShiftMask, ControlMask, Mod1, Mod4) for stored modifier bits; other
// bits are ignored.
std::uint16_t xModifiers(std::uint32_t modifiers);
// Stored modifier bits of an X modifier state; lock and other modifiers are ignored.
std::uint32_t modifiersOfX(std::uint16_t xState);
// Stored modifier bits of Qt's modifiers (Meta is the Super key on X11).
std::uint32_t modifiersOfQt(Qt::KeyboardModifiers qtModifiers);

// What the user sees for a key: the names of the special keys ("Espaço", "Return", "←",
// "F5" ...), else the key's character on a US keyboard in upper case ("D", "1", ";"),
// else "Tecla " and the code.
QString displayName(int keyCode);

}  // namespace KeyCodes
