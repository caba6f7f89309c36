#pragma once

#include "platform/desktop/Workspace.h"

class FakeWorkspace final : public Workspace {
public:
    std::optional<QString> frontmostApplicationName() override { return name; }
    std::optional<QString> name;
};
