#pragma once

#include "Platform.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace corvane::platform {

// The general pasteboard (the clipboard), seen as an ordered list of items, each an ordered list
// of (type, bytes) pairs.
class Pasteboard : public QObject, public Installed<Pasteboard> {
    Q_OBJECT
public:
    using Pair = QPair<QString, QByteArray>;
    using Item = QList<Pair>;

    virtual ~Pasteboard() = default;

    // The items with every type they offer that gives data, in the order they list them.
    virtual QList<Item> items() = 0;
    // Clears the pasteboard and writes `items` in one write; no items leaves it empty.
    virtual void write(const QList<Item>& items) = 0;
    // Grows by one for each write, ours or another application's.
    virtual qint64 changeCount() = 0;
    // The plain text on the pasteboard, when it offers some.
    virtual std::optional<QString> string() = 0;
    // The same, handed to `done` on this thread once it is read, without waiting here for the
    // application that offers it; never once `context` is gone.
    virtual void stringLater(QObject* context, std::function<void(std::optional<QString>)> done)
    {
        Q_UNUSED(context);
        done(string());
    }
    // The type under which `string()` is read and plain text is written.
    virtual QString plainTextType() const = 0;
    // Whether the latest read of the items was cut short: an owner that did not answer in time
    // for some types, which the items then leave out.
    virtual bool partial() const { return false; }

    // The primary selection, which terminals of the xterm family paste with Shift+Insert: the same
    // operations. A platform without one has it always empty.
    virtual QList<Item> selectionItems() { return {}; }
    virtual void writeSelection(const QList<Item>&) {}
    virtual qint64 selectionChangeCount() { return 0; }
};

} // namespace corvane::platform
