#include "LinuxPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace corvane::platform {

namespace {

constexpr auto transientType = "org.nspasteboard.TransientType";
// Klipper and other Linux clipboard histories skip contents that carry this hint.
constexpr auto passwordHint = "x-kde-passwordManagerHint";

// Formats Qt lists that the owner does not offer as contents: the selection protocol's own targets,
// and Qt's name for "an image in any format" (written back, it would offer conversions the owner
// never offered).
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

} // namespace

LinuxPasteboard::LinuxPasteboard()
{
    connect(clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || writing_)
            return;
        // Our own write is counted at the write; anything else that moves the clipboard is foreign.
        if (!clipboard()->ownsClipboard())
            ++count_;
    });
}

QList<Pasteboard::Item> LinuxPasteboard::items()
{
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty())
        return {};
    Item item;
    QSet<QString> seen;
    for (const QString& format : formats) {
        if (seen.contains(format) || isNotContents(format))
            continue;
        seen.insert(format);
        // A type that gives no data is left out; an empty answer is still data (the marker).
        const QByteArray bytes = data->data(format);
        if (bytes.isNull() && !data->hasFormat(format))
            continue;
        item.append({format, bytes});
    }
    return {item};
}

void LinuxPasteboard::write(const QList<Item>& items)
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
    // An empty write keeps the selection ours with nothing offered, so that the count stays exact.
    writing_ = true;
    clipboard()->setMimeData(data, QClipboard::Clipboard);
    writing_ = false;
    ++count_;
}

std::optional<QString> LinuxPasteboard::string()
{
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

QString LinuxPasteboard::plainTextType() const
{
    return QStringLiteral("text/plain");
}

} // namespace corvane::platform
