#include "LinuxPasteboard.h"

#include "LinuxSelectionReader.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QSet>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace corvane::platform {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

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

// Qt's writer format for an image type; empty when Qt writes none.
QByteArray writerFormat(const QString& type)
{
    // Names that Qt's writers do not list, as GTK and others offer them.
    static const QHash<QString, QByteArray> aliases = {{"image/x-bmp", "bmp"}, {"image/x-MS-bmp", "bmp"},
        {"image/x-icon", "ico"}, {"image/x-ico", "ico"}, {"image/ico", "ico"}, {"image/icon", "ico"},
        {"application/ico", "ico"}, {"text/ico", "ico"}, {"image/x-win-bitmap", "cur"}, {"image/jpg", "jpeg"},
        {"image/pjpeg", "jpeg"}};
    QByteArray format = aliases.value(type);
    if (format.isEmpty()) {
        const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(type.toLatin1());
        if (!formats.isEmpty())
            format = formats.first();
    }
    return QImageWriter::supportedImageFormats().contains(format) ? format : QByteArray();
}

// Contents with a picture in one type: the other types that its owner offered are made from it
// when someone asks for them, once each.
class PictureData final : public QMimeData {
public:
    PictureData(QString picture, QStringList made) : picture_(std::move(picture)), made_(std::move(made)) {}

    QStringList formats() const override { return QMimeData::formats() + made_; }

protected:
    QVariant retrieveData(const QString& type, QMetaType meta) const override
    {
        if (!made_.contains(type))
            return QMimeData::retrieveData(type, meta);
        const QByteArray format = writerFormat(type);
        auto it = madeBytes_.constFind(format);
        if (it == madeBytes_.constEnd()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, format);
            if (!writer.write(QImage::fromData(QMimeData::data(picture_))))
                bytes.clear();
            it = madeBytes_.insert(format, bytes);
        }
        return *it;
    }

private:
    QString picture_;
    QStringList made_;
    mutable QHash<QByteArray, QByteArray> madeBytes_;
};

// The first picture among the pairs.
const Pasteboard::Pair* pictureOf(const Pasteboard::Item& item)
{
    for (const Pasteboard::Pair& pair : item)
        if (pair.first.startsWith(QLatin1String("image/")))
            return &pair;
    return nullptr;
}

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

QClipboard::Mode modeOf(bool selection)
{
    return selection ? QClipboard::Selection : QClipboard::Clipboard;
}

} // namespace

LinuxPasteboard::LinuxPasteboard()
    : reader_(std::make_unique<LinuxSelectionReader>())
{
    // Qt tells every editable text item of a new owner, and each then asks that owner on the main
    // thread whether it can paste, waiting seconds on one that never answers. Nothing here needs
    // those signals: changes are counted from the server's own events below.
    clipboard()->blockSignals(true);
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    connection_ = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    idBase_ = setup->resource_id_base;
    idMask_ = setup->resource_id_mask;
    // Qt asked for the extension when it started: the answer is kept, no round trip.
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (!fixes || !fixes->present)
        return;
    changeEvent_ = uint8_t(fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

LinuxPasteboard::~LinuxPasteboard()
{
    if (changeEvent_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    if (helper_)
        xcb_destroy_window(connection_, helper_);
}

uint32_t LinuxPasteboard::atomOf(bool selection)
{
    if (selection)
        return XCB_ATOM_PRIMARY;
    if (!clipboardAtom_) {
        Reply<xcb_intern_atom_reply_t> reply{
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 9, "CLIPBOARD"), nullptr), &std::free};
        clipboardAtom_ = reply ? reply->atom : 0;
    }
    return clipboardAtom_;
}

bool LinuxPasteboard::ours(uint32_t window) const
{
    // Every window made on Qt's connection carries its resource base.
    return window != XCB_NONE && (window & ~idMask_) == idBase_;
}

uint32_t LinuxPasteboard::owner(bool selection)
{
    if (!connection_)
        return XCB_NONE;
    Reply<xcb_get_selection_owner_reply_t> reply{
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atomOf(selection)), nullptr),
        &std::free};
    return reply ? reply->owner : XCB_NONE;
}

bool LinuxPasteboard::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_SELECTION_CLEAR) {
        // A loss that our own later taking has already undone: Qt, seeing it late, would drop the
        // contents it now offers for us.
        const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        const bool selection = clear->selection == XCB_ATOM_PRIMARY;
        return (selection || clear->selection == atomOf(false)) && ours(owner(selection));
    }
    if ((event->response_type & 0x7f) != changeEvent_)
        return false;
    const auto* change = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    const bool selection = change->selection == XCB_ATOM_PRIMARY;
    if (!selection && change->selection != atomOf(false))
        return false;
    // Our writes are counted when they are made.
    if (ours(change->owner) || (selection && change->owner == XCB_NONE && std::exchange(clearedSelection_, false)))
        return false;
    ++(selection ? selectionCount_ : count_);
    return false;
}

std::optional<QList<Pasteboard::Item>> LinuxPasteboard::own(bool selection)
{
    if (!ours(owner(selection)))
        return std::nullopt;
    if (written_[selection])
        return writtenItems_[selection];
    // Copied from one of our own text fields: Qt answers without a round trip. Never Qt's reader
    // of another owner, which waits on the main thread.
    const QMimeData* data = clipboard()->mimeData(modeOf(selection));
    if (!data || data->inherits("QInternalMimeData"))
        return QList<Item>{};
    Item item;
    QSet<QString> seen;
    for (const QString& format : data->formats()) {
        if (seen.contains(format) || isNotContents(format))
            continue;
        seen.insert(format);
        item.append({format, data->data(format)});
    }
    if (item.isEmpty())
        return QList<Item>{};
    return QList<Item>{item};
}

QList<Pasteboard::Item> LinuxPasteboard::read(bool selection)
{
    partial_ = false;
    if (auto items = own(selection))
        return *items;
    // Another client's contents, on our own connection with bounded waits.
    const LinuxSelectionReader::Result result = reader_->read(selection ? "PRIMARY" : "CLIPBOARD", SelectionBounds{});
    partial_ = result.partial;
    if (result.pairs.isEmpty())
        return {};
    Item item(result.pairs.cbegin(), result.pairs.cend());
    if (const Pair* picture = pictureOf(item); picture && !result.pictureTypes.isEmpty()) {
        // Kept aside rather than in the item: its pairs are the bytes the owner gave, and what
        // writes them back learns here what else to offer.
        pictures_.removeIf([&](const Picture& p) { return p.size == picture->second.size() && p.hash == qHash(picture->second); });
        pictures_.prepend({picture->first, picture->second.size(), qHash(picture->second), result.pictureTypes});
        while (pictures_.size() > 8)
            pictures_.removeLast();
    }
    return {item};
}

QStringList LinuxPasteboard::pictureTypes(const Item& item) const
{
    const Pair* picture = pictureOf(item);
    if (!picture)
        return {};
    const size_t hash = qHash(picture->second);
    for (const Picture& known : pictures_) {
        if (known.type != picture->first || known.size != picture->second.size() || known.hash != hash)
            continue;
        QStringList made;
        for (const QString& type : known.others)
            if (!writerFormat(type).isEmpty() && std::none_of(item.cbegin(), item.cend(), [&](const Pair& pair) { return pair.first == type; }))
                made << type;
        return made;
    }
    return {};
}

QList<Pasteboard::Item> LinuxPasteboard::items()
{
    return read(false);
}

QList<Pasteboard::Item> LinuxPasteboard::selectionItems()
{
    return read(true);
}

void LinuxPasteboard::claim(bool selection, bool clear)
{
    if (!connection_)
        return;
    const uint32_t now = owner(selection);
    if (clear ? now == XCB_NONE || !ours(now) : ours(now))
        return;
    // Qt stamps its taking with the latest server time it has seen, which lags behind another
    // client's taking that it has not processed yet; the server then ignores ours. Taken again
    // at the server's own time: Qt answers requests from the contents it was given, whichever of
    // our windows owns the selection.
    if (!clear && !helper_) {
        helper_ = xcb_generate_id(connection_);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, helper_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    xcb_set_selection_owner(connection_, clear ? XCB_NONE : helper_, atomOf(selection), XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

void LinuxPasteboard::put(const QList<Item>& items, bool selection)
{
    // X11 holds one item: several are merged, the first item's pair winning for a type.
    Item offered;
    QSet<QString> seen;
    for (const Item& item : items) {
        for (const Pair& pair : item) {
            if (!seen.contains(pair.first)) {
                seen.insert(pair.first);
                offered.append(pair);
            }
        }
    }
    if (seen.contains(QLatin1String(transientType)) && !seen.contains(QLatin1String(passwordHint)))
        offered.append({QLatin1String(passwordHint), QByteArrayLiteral("secret")});
    if (selection && items.isEmpty()) {
        // Nobody owned the primary selection before: leave it so again.
        clearedSelection_ = ours(owner(true));
        clipboard()->clear(QClipboard::Selection);
        claim(true, true);
        written_[selection] = nullptr;
        writtenItems_[selection].clear();
    } else {
        // An empty clipboard write keeps it ours with nothing offered, so that the count stays exact.
        const Pair* picture = pictureOf(offered);
        const QStringList made = pictureTypes(offered);
        auto* data = made.isEmpty() ? new QMimeData : new PictureData(picture->first, made);
        for (const Pair& pair : std::as_const(offered))
            data->setData(pair.first, pair.second);
        clipboard()->setMimeData(data, modeOf(selection));
        claim(selection, false);
        written_[selection] = data;
        writtenItems_[selection] = offered.isEmpty() ? QList<Item>{} : QList<Item>{offered};
    }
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
    if (const auto items = own(false)) {
        for (const Item& item : *items)
            for (const Pair& pair : item)
                if (pair.first == plainTextType())
                    return QString::fromUtf8(pair.second);
        return std::nullopt;
    }
    const auto bytes = reader_->text("CLIPBOARD", SelectionBounds{});
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void LinuxPasteboard::stringLater(QObject* context, std::function<void(std::optional<QString>)> done)
{
    if (own(false)) {
        done(string());
        return;
    }
    // Another client's text, read on a thread and a connection of its own: one that never answers
    // holds up nothing here, not even for the read's bounds.
    QPointer<QObject> guard(context);
    QThread* thread = QThread::create([guard, done = std::move(done)] {
        const auto bytes = LinuxSelectionReader().text("CLIPBOARD", SelectionBounds{});
        const std::optional<QString> text = bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, done, text] {
            if (guard)
                done(text);
        }, Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QString LinuxPasteboard::plainTextType() const
{
    return QStringLiteral("text/plain");
}

} // namespace corvane::platform
