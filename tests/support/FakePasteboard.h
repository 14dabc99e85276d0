#pragma once

// An in-memory pasteboard with an exact change count; a test plays another application with
// `foreignWrite`, and `onChord` lets a fake front application answer a keystroke.

#include "Platform/Pasteboard.h"

namespace corvane::test {

class FakePasteboard final : public platform::Pasteboard {
    Q_OBJECT
public:
    QList<Item> contents;
    qint64 count = 0;
    int writes = 0; // by this application

    QList<Item> items() override { return contents; }
    void write(const QList<Item>& items) override
    {
        contents = items;
        ++count;
        ++writes;
    }
    qint64 changeCount() override { return count; }
    std::optional<QString> string() override
    {
        for (const Item& item : contents)
            for (const Pair& pair : item)
                if (pair.first == plainTextType())
                    return QString::fromUtf8(pair.second);
        return std::nullopt;
    }
    QString plainTextType() const override { return QStringLiteral("text/plain"); }
    // Reads come back cut short, as from an owner that stopped answering part-way.
    bool cutShort = false;
    bool partial() const override { return cutShort; }

    // The primary selection.
    QList<Item> selection;
    qint64 selectionCount = 0;
    QList<Item> selectionItems() override { return selection; }
    void writeSelection(const QList<Item>& items) override
    {
        selection = items;
        ++selectionCount;
    }
    qint64 selectionChangeCount() override { return selectionCount; }

    // Another application writes.
    void foreignWrite(const QList<Item>& items)
    {
        contents = items;
        ++count;
    }
};

} // namespace corvane::test
