#pragma once

#include <QString>

#include <memory>

// Whether the program may type into other programs (synthetic keys for paste and copy).
class Accessibility {
public:
    Accessibility() = default;
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;
    virtual ~Accessibility() = default;

    // Cheap; main thread. False when synthetic keys would not reach other programs.
    virtual bool isTrusted() const = 0;
    // Tells the user, without blocking, whether the program pastes by itself here and, when
    // it cannot, what is missing.
    virtual void prompt() = 0;
};

// X11: trusted on an X11 display whose server has the XTEST extension. Under Wayland (or
// without a display) keys typed by the program reach no other program: never trusted.
class X11Accessibility final : public Accessibility {
public:
    X11Accessibility();
    ~X11Accessibility() override;

    bool isTrusted() const override;
    void prompt() override;

    // The sentence the prompt shows; empty when trusted.
    QString missing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
