#include "LinuxPasteboard.h"

#include "LinuxSelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace corvane::platform {

namespace {

constexpr auto transientType = "org.nspasteboard.TransientType";
// Klipper and other Linux clipboard histories skip contents that carry this hint.
constexpr auto passwordHint = "x-kde-passwordManagerHint";

// Formats Qt lists of our own contents that are no contents: Qt's name for "an image in any
// format" (written back, it would offer conversions that were never offered).
bool isNotContents(const QString& format)
{
    static const QSet<QString> targets = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
        "INSERT_SELECTION", "INSERT_PROPERTY", "application/x-qt-image"};
    return targets.contains(format);
}

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

QClipboard::Mode modeOf(bool selection)
{
    return selection ? QClipboard::Selection : QClipboard::Clipboard;
}

bool owns(bool selection)
{
    return selection ? clipboard()->ownsSelection() : clipboard()->ownsClipboard();
}

} // namespace

LinuxPasteboard::LinuxPasteboard()
    : reader_(std::make_unique<LinuxSelectionReader>())
{
    connect(clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (writing_ || (mode != QClipboard::Clipboard && mode != QClipboard::Selection))
            return;
        // Our own write is counted at the write; anything else that moves the selection is foreign.
        if (!owns(mode == QClipboard::Selection))
            ++(mode == QClipboard::Selection ? selectionCount_ : count_);
    });
}

LinuxPasteboard::~LinuxPasteboard() = default;

QList<Pasteboard::Item> LinuxPasteboard::read(bool selection)
{
    partial_ = false;
    if (!owns(selection)) {
        // Another client's contents: Qt's own reads would wait 5 s per type on the main thread.
        const LinuxSelectionReader::Result result = reader_->read(selection ? "PRIMARY" : "CLIPBOARD", SelectionBounds{});
        partial_ = result.partial;
        if (result.pairs.isEmpty())
            return {};
        return {Item(result.pairs.cbegin(), result.pairs.cend())};
    }
    // Our own contents, answered by Qt without a round trip.
    const QMimeData* data = clipboard()->mimeData(modeOf(selection));
    if (!data)
        return {};
    Item item;
    QSet<QString> seen;
    for (const QString& format : data->formats()) {
        if (seen.contains(format) || isNotContents(format))
            continue;
        seen.insert(format);
        item.append({format, data->data(format)});
    }
    if (item.isEmpty())
        return {};
    return {item};
}

QList<Pasteboard::Item> LinuxPasteboard::items()
{
    return read(false);
}

QList<Pasteboard::Item> LinuxPasteboard::selectionItems()
{
    return read(true);
}

void LinuxPasteboard::put(const QList<Item>& items, bool selection)
{
    // X11 holds one item: several are merged, the first item's pair winning for a type.
    auto* data = new QMimeData;
    QSet<QString> seen;
    bool transient = false;
    for (const Item& item : items) {
        for (const Pair& pair : item) {
            if (seen.contains(pair.first))
                continue;
            seen.insert(pair.first);
            data->setData(pair.first, pair.second);
            transient = transient || pair.first == QLatin1String(transientType);
        }
    }
    if (transient && !seen.contains(QLatin1String(passwordHint)))
        data->setData(QLatin1String(passwordHint), QByteArrayLiteral("secret"));
    writing_ = true;
    if (selection && items.isEmpty()) {
        // Nobody owned the primary selection before: leave it so again.
        delete data;
        clipboard()->clear(QClipboard::Selection);
    } else {
        // An empty clipboard write keeps it ours with nothing offered, so that the count stays exact.
        clipboard()->setMimeData(data, modeOf(selection));
    }
    writing_ = false;
    ++(selection ? selectionCount_ : count_);
}

void LinuxPasteboard::write(const QList<Item>& items)
{
    put(items, false);
}

void LinuxPasteboard::writeSelection(const QList<Item>& items)
{
    put(items, true);
}

std::optional<QString> LinuxPasteboard::string()
{
    if (owns(false)) {
        const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text();
    }
    const auto bytes = reader_->text("CLIPBOARD", SelectionBounds{});
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QString LinuxPasteboard::plainTextType() const
{
    return QStringLiteral("text/plain");
}

} // namespace corvane::platform
