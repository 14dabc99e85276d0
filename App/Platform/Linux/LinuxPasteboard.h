#pragma once

#include "Platform/Pasteboard.h"

#include <QAbstractNativeEventFilter>
#include <QMimeData>
#include <QPointer>

#include <memory>

struct xcb_connection_t;

namespace corvane::platform {

class LinuxSelectionReader;

// The X11 CLIPBOARD selection: one item whose pairs are the offered MIME types. Another owner's
// contents are read on a connection of our own with bounded waits; our own writes go through
// QClipboard. The change count grows at each of our writes and at each change we did not make,
// as the server reports them.
class LinuxPasteboard final : public Pasteboard, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    LinuxPasteboard();
    ~LinuxPasteboard() override;

    QList<Item> items() override;
    void write(const QList<Item>& items) override;
    qint64 changeCount() override { return count_; }
    std::optional<QString> string() override;
    void stringLater(QObject* context, std::function<void(std::optional<QString>)> done) override;
    QString plainTextType() const override;
    bool partial() const override { return partial_; }

    QList<Item> selectionItems() override;
    void writeSelection(const QList<Item>& items) override;
    qint64 selectionChangeCount() override { return selectionCount_; }

private:
    // Our own contents, as the clipboard now holds them; none when another client's are there.
    std::optional<QList<Item>> own(bool selection);
    QList<Item> read(bool selection);
    void put(const QList<Item>& items, bool selection);
    // Makes sure one of our windows owns the selection after a write (none after a clear).
    void claim(bool selection, bool clear);
    uint32_t atomOf(bool selection);
    uint32_t owner(bool selection);
    bool ours(uint32_t window) const;
    // The image types to make from the item's picture: those its owner offered beside it.
    QStringList pictureTypes(const Item& item) const;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    std::unique_ptr<LinuxSelectionReader> reader_;
    qint64 count_ = 0;
    qint64 selectionCount_ = 0;
    bool partial_ = false;
    // What we last gave Qt to offer, per selection, and the items it was made from.
    QPointer<QMimeData> written_[2];
    QList<Item> writtenItems_[2];
    // Qt's connection, its selection-change events, and what tells our windows apart.
    xcb_connection_t* connection_ = nullptr;
    uint8_t changeEvent_ = 0;
    uint32_t clipboardAtom_ = 0;
    uint32_t idBase_ = 0;
    uint32_t idMask_ = 0;
    bool clearedSelection_ = false;
    // Takes the selection when Qt's own taking came too late.
    uint32_t helper_ = 0;
    // The latest pictures read, each with the other image types its owner offered.
    struct Picture {
        QString type;
        qsizetype size = 0;
        size_t hash = 0;
        QStringList others;
    };
    QList<Picture> pictures_;
};

} // namespace corvane::platform
