#include "platform/desktop/KeyCodes.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
    int code;
    std::uint32_t keysym;
    const char* name;
};

const KeyCase keyCases[] = {
    {2, 0x64, "D"},            // d
    {0, 0x61, "A"},            // a
    {49, 0x20, "Espaço"},      // space
    {18, 0x31, "1"},           // 1
    {29, 0x30, "0"},           // 0
    {41, 0x3b, ";"},           // semicolon
    {50, 0x60, "`"},           // grave
    {36, 0xff0d, "Return"},    // Return
    {48, 0xff09, "Tab"},       // Tab
    {51, 0xff08, "Delete"},    // BackSpace
    {117, 0xffff, "Del"},      // Delete
    {123, 0xff51, "←"},        // Left
    {126, 0xff52, "↑"},        // Up
    {122, 0xffbe, "F1"},       // F1
    {96, 0xffc2, "F5"},        // F5
    {111, 0xffc9, "F12"},      // F12
    {53, 0xff1b, "Tecla 53"},  // Escape has no name of its own
    {61, 0xffea, "Tecla 61"},  // Alt_R
};

TEST(KeyCodes, KeysOfAUsKeyboardMapBothWaysWithTheirNames) {
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(KeyCodes::keysym(c.code), c.keysym);
        EXPECT_EQ(KeyCodes::keyCode(c.keysym), c.code);
        EXPECT_EQ(KeyCodes::displayName(c.code), QString::fromUtf8(c.name));
    }
}

TEST(KeyCodes, EveryMappedCodeComesBackFromItsKeysym) {
    // Two table rows for one keysym would send a grabbed key to the wrong code.
    int mapped = 0;
    for (int code = 0; code < 256; ++code) {
        const auto sym = KeyCodes::keysym(code);
        if (!sym)
            continue;
        ++mapped;
        EXPECT_EQ(KeyCodes::keyCode(*sym), code) << "code " << code;
    }
    EXPECT_GT(mapped, 90);
}

TEST(KeyCodes, ShiftedSymbolsCountAsTheirKey) {
    const std::pair<std::uint32_t, int> cases[] = {
        {0x44, 2},     // D
        {0x21, 18},    // exclam -> 1
        {0x3a, 41},    // colon -> semicolon
        {0x7c, 42},    // bar -> backslash
        {0xfe20, 48},  // ISO_Left_Tab -> Tab
        {0xfe03, 61},  // ISO_Level3_Shift (AltGr) -> right Option
    };
    for (const auto& [sym, code] : cases)
        EXPECT_EQ(KeyCodes::keyCode(sym), code) << std::hex << sym;
}

TEST(KeyCodes, KeysWithoutACounterpartGiveNothing) {
    EXPECT_FALSE(KeyCodes::keysym(10));  // the ISO key left of 1
    EXPECT_FALSE(KeyCodes::keysym(-1));
    EXPECT_FALSE(KeyCodes::keyCode(0x20ac));  // EuroSign
    EXPECT_FALSE(KeyCodes::keyCode(0));
    EXPECT_EQ(KeyCodes::displayName(10), QStringLiteral("Tecla 10"));
    EXPECT_EQ(KeyCodes::displayName(300), QStringLiteral("Tecla 300"));
}

TEST(KeyCodes, QtKeysMapToStoredCodes) {
    const std::pair<int, std::optional<int>> cases[] = {
        {Qt::Key_D, 2},        {Qt::Key_Space, 49},
        {Qt::Key_F5, 96},      {Qt::Key_Escape, 53},
        {Qt::Key_Return, 36},  {Qt::Key_Exclam, 18},
        {Qt::Key_Left, 123},   {Qt::Key_Backspace, 51},
        {Qt::Key_Delete, 117}, {Qt::Key_VolumeUp, std::nullopt},
    };
    for (const auto& [qt, code] : cases)
        EXPECT_EQ(KeyCodes::keyCodeForQtKey(qt), code) << std::hex << qt;
}

TEST(KeyCodes, ModifiersTranslateToXAndBack) {
    EXPECT_EQ(KeyCodes::xModifiers(2048), 0x08);         // Option -> Mod1
    EXPECT_EQ(KeyCodes::xModifiers(2560), 0x09);         // Option + Shift
    EXPECT_EQ(KeyCodes::xModifiers(4096), 0x04);         // Control
    EXPECT_EQ(KeyCodes::xModifiers(256), 0x40);          // Command -> Mod4
    EXPECT_EQ(KeyCodes::xModifiers(6912), 0x4d);         // all four: 4096 + 2048 + 512 + 256
    EXPECT_EQ(KeyCodes::xModifiers(1024 | 2048), 0x08);  // unknown bits are dropped
    EXPECT_EQ(KeyCodes::modifiersOfX(std::uint16_t{0x4d}), 6912U);
    // Lock (0x02) and NumLock (Mod2, 0x10) are no part of a shortcut.
    EXPECT_EQ(KeyCodes::modifiersOfX(std::uint16_t{0x08 | 0x02 | 0x10}), 2048U);
    EXPECT_EQ(KeyCodes::modifiersOfQt(Qt::AltModifier | Qt::ShiftModifier), 2560U);
    EXPECT_EQ(KeyCodes::modifiersOfQt(Qt::MetaModifier), 256U);
    EXPECT_EQ(KeyCodes::modifiersOfQt(Qt::ControlModifier | Qt::KeypadModifier), 4096U);
}

}  // namespace
