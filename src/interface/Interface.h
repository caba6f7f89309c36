#pragma once

// Placeholder so the interface library has a translation unit until its views exist.
namespace Interface {
const char* name();
}
