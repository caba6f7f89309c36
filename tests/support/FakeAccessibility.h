#pragma once

#include "platform/desktop/Accessibility.h"

class FakeAccessibility final : public Accessibility {
public:
    explicit FakeAccessibility(bool isTrusted = true) : trusted(isTrusted) {}
    bool isTrusted() const override {
        ++checks;
        return trusted;
    }
    void prompt() override { ++prompts; }

    bool trusted;
    mutable int checks = 0;
    int prompts = 0;
};
