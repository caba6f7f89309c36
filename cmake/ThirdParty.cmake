# System libraries found through pkg-config, each an imported target PkgConfig::<NAME>.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms xcb-xtest xcb-xinput xcb-xfixes xcb-xkb)
pkg_check_modules(XKB REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11)

include(cmake/Whisper.cmake)
pkg_check_modules(XCB_SHAPE REQUIRED IMPORTED_TARGET xcb-shape)
include(cmake/Llama.cmake)
