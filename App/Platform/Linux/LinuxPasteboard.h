#pragma once

#include "Platform/Pasteboard.h"

namespace corvane::platform {

// The X11 CLIPBOARD selection through QClipboard: one item whose pairs are the offered MIME types.
// The change count grows at each of our writes and at each change we did not make.
class LinuxPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    LinuxPasteboard();

    QList<Item> items() override;
    void write(const QList<Item>& items) override;
    qint64 changeCount() override { return count_; }
    std::optional<QString> string() override;
    QString plainTextType() const override;

private:
    qint64 count_ = 0;
    bool writing_ = false;
};

} // namespace corvane::platform
