#pragma once

#include "Platform/Accessibility.h"

#include <functional>

namespace corvane::platform {

// Accessibility over AT-SPI. libatspi is not thread-safe, so every call runs on one worker thread
// with its own GLib main context; the caller waits for each answer with a bound. An application
// that stopped answering costs one time-out per request: after it, every further read of that
// application until the next `begin()` is absent at once.
//
// AT-SPI has no system-wide focus query: a tracker on the worker follows focus events while
// accessibility is enabled on the bus, and an application's focused element is otherwise looked
// up in its active window.
class LinuxAccessibility final : public Accessibility {
public:
    LinuxAccessibility();
    ~LinuxAccessibility() override;

    ElementRef systemWide() override;
    ElementRef application(qint64 pid) override;
    void setTimeout(const ElementRef& element, double seconds) override;
    std::optional<Read> read(const ElementRef& element, Attribute attribute) override;
    std::optional<qint64> pid(const ElementRef& element) override;
    std::optional<bool> settable(const ElementRef& element, Attribute attribute) override;
    void select(const ElementRef& element, TextRange range) override;
    bool same(const ElementRef& a, const ElementRef& b) override;
    void begin() override;

    // Whether the focus tracker listens (accessibility is enabled on the bus); for tests that
    // must wait until it does.
    bool tracking();
    // Runs `job` on the accessibility thread (where libatspi may be called) and waits for it;
    // for measuring the bare library against this layer.
    static void onWorker(std::function<void()> job);
};

} // namespace corvane::platform
