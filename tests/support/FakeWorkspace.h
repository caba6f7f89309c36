/*
 * Reports the front application name and active top-level window the test sets; each stays absent
 * until set.
 */
#pragma once

#include "platform/desktop/Workspace.h"

class FakeWorkspace final : public Workspace {
public:
    std::optional<QString> frontmostApplicationName() override { return name; }
    std::optional<std::uint32_t> activeTopLevel() override { return topLevel; }
    std::optional<QString> name;
    std::optional<std::uint32_t> topLevel;
};
