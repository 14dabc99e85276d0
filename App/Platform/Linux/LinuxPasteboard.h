#pragma once

#include "Platform/Pasteboard.h"

#include <memory>

namespace corvane::platform {

class LinuxSelectionReader;

// The X11 CLIPBOARD selection: one item whose pairs are the offered MIME types. Another owner's
// contents are read on a connection of our own with bounded waits; our own writes go through
// QClipboard. The change count grows at each of our writes and at each change we did not make.
class LinuxPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    LinuxPasteboard();
    ~LinuxPasteboard() override;

    QList<Item> items() override;
    void write(const QList<Item>& items) override;
    qint64 changeCount() override { return count_; }
    std::optional<QString> string() override;
    QString plainTextType() const override;
    bool partial() const override { return partial_; }

    QList<Item> selectionItems() override;
    void writeSelection(const QList<Item>& items) override;
    qint64 selectionChangeCount() override { return selectionCount_; }

private:
    QList<Item> read(bool selection);
    void put(const QList<Item>& items, bool selection);

    std::unique_ptr<LinuxSelectionReader> reader_;
    qint64 count_ = 0;
    qint64 selectionCount_ = 0;
    bool writing_ = false;
    bool partial_ = false;
};

} // namespace corvane::platform
