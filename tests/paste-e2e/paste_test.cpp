// The pasteboard hand-off and key chords against real applications: a GTK field, a Qt field and
// zsh in xterm, sakura and qterminal, on the session's X server. This process owns the clipboard
// through its own connection; the Qt field's process owns and reads it on the other side.

#include "AppProcess.h"
#include "FakePlatform.h"
#include "Paste.h"
#include "Shortcuts.h"
#include "Terminals.h"
#include "Platform/Linux/LinuxKeyGrabber.h"
#include "Platform/Linux/LinuxKeyboard.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "Platform/Linux/LinuxSelectionReader.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>

using namespace corvane;
using namespace corvane::platform;
using namespace corvane::test;

namespace {

using Types = QList<QPair<QString, QByteArray>>;

QByteArray png()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    image.setPixel(3, 2, qRgba(1, 2, 3, 4));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const Types plainText = {{"text/plain", QStringLiteral("kept Grüße\n").toUtf8()}};
const Types html = {{"text/html", QByteArrayLiteral("<p>kept <b>rich</b></p>")}, {"text/plain", QByteArrayLiteral("kept rich")}};
const Types image = {{"image/png", png()}};

// Runs a task as a job on this thread's event loop until it ends.
template <class T>
T finish(Task<T> task, int timeoutMs = 10000)
{
    std::optional<T> result;
    bool ended = false;
    auto body = [](Task<T> task, std::optional<T>* out) -> Task<void> { *out = co_await std::move(task); };
    Job::start(body(std::move(task), &result), [&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(runUntil([&] { return ended; }, timeoutMs));
    return result ? std::move(*result) : T{};
}

void finish(Task<void> task, int timeoutMs = 10000)
{
    bool ended = false;
    Job::start(std::move(task), [&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(runUntil([&] { return ended; }, timeoutMs));
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

QString shell(const QString& command, int timeoutMs = 10000)
{
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, timeoutMs);
}

// A test application in its own process, answering one line per command on stdout.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments, const QString& title) : title_(title)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                (line.startsWith("key ") ? keys : lines_).append(line);
            }
        });
        process_.start();
    }
    ~Helper()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool ready() { return next(20000) == "ready"; }
    qint64 pid() const { return process_.processId(); }

    QByteArray ask(const QByteArray& command, int timeoutMs = 10000)
    {
        lines_.clear();
        process_.write(command + '\n');
        return next(timeoutMs);
    }
    QString text()
    {
        const QByteArray line = ask("text");
        return QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
    }
    void own(const Types& types)
    {
        QByteArray command = "own";
        for (const auto& [type, bytes] : types)
            command += ' ' + type.toUtf8() + '=' + bytes.toBase64();
        ASSERT_EQ(ask(command), "ok");
    }
    // The clipboard as this process reads it from whoever owns it.
    QHash<QString, QByteArray> dump()
    {
        QHash<QString, QByteArray> out;
        const QList<QByteArray> words = ask("dump").split(' ');
        for (int i = 1; i < words.size(); ++i) {
            const int at = words[i].indexOf('=');
            out.insert(QString::fromUtf8(words[i].left(at)), QByteArray::fromBase64(words[i].mid(at + 1)));
        }
        return out;
    }
    // Gives the window the keyboard focus through the window manager.
    bool focus()
    {
        shell(QStringLiteral("xdotool search --sync --name '^%1$' windowactivate --sync").arg(title_), 15000);
        return runUntil([this] {
            auto front = Workspace::current().front();
            return front && front->pid == pid();
        }, 10000);
    }

    QList<QByteArray> keys;
    // What the program said on its own, since its last answer.
    const QList<QByteArray>& said() const { return lines_; }

private:
    QByteArray next(int timeoutMs)
    {
        // The event loop keeps running: this process may have to serve the clipboard meanwhile.
        runUntil([this] { return !lines_.isEmpty() || process_.state() == QProcess::NotRunning; }, timeoutMs);
        return lines_.isEmpty() ? QByteArray() : lines_.takeFirst();
    }

    QString title_;
    QProcess process_;
    QList<QByteArray> lines_;
};

bool sameTypes(const QHash<QString, QByteArray>& seen, const Types& owned)
{
    for (const auto& [type, bytes] : owned)
        if (!seen.contains(type) || seen.value(type) != bytes)
            return false;
    return true;
}

// Every type in `owned` comes back with the same bytes when the Qt field's process reads the
// clipboard. That process learns of a new owner from an event that may come after our question,
// so it is asked until it agrees or 5 s pass.
void expectClipboard(Helper* reader, const Types& owned)
{
    QHash<QString, QByteArray> seen;
    runUntil([&] {
        seen = reader->dump();
        return sameTypes(seen, owned);
    }, 5000);
    for (const auto& [type, bytes] : owned) {
        ASSERT_TRUE(seen.contains(type)) << type.toStdString() << " is missing; offered: "
                                         << QStringList(seen.keys()).join(' ').toStdString();
        EXPECT_EQ(seen.value(type), bytes) << type.toStdString();
    }
}

// What another application finds on the clipboard, asked raw: every offered type that gives data
// with its bytes, and the offered types that give none.
struct Offer {
    QMap<QString, QByteArray> types;
    QStringList refused;
    QStringList unread; // offered, not asked for
    QStringList offered() const { return QStringList(types.keys()) + refused + unread; }
};

// Asks for every type, or for those in `only`.
Offer offered(const QStringList& only = {})
{
    QTemporaryDir dir;
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(OWNER), QStringList{QStringLiteral("dump"), dir.path()} + only);
    // This process may own the clipboard: it answers while the reader asks.
    EXPECT_TRUE(runUntil([&] { return reader.state() == QProcess::NotRunning; }, 60000)) << "the clipboard reader hung";
    Offer offer;
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "refused") {
            offer.refused << QString::fromUtf8(words[1]);
        } else if (words.size() == 2 && words[0] == "offered") {
            offer.unread << QString::fromUtf8(words[1]);
        } else if (words.size() == 3) {
            QFile file(dir.filePath(QString::fromUtf8(words[2])));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            offer.types.insert(QString::fromUtf8(words[0]), file.readAll());
        }
    }
    return offer;
}

// The clipboard offers again everything `before` offered: each type with the same bytes, except
// pictures in another format than the one kept, which are made again from it on request and show
// the same picture.
void expectRestored(const Offer& before)
{
    Offer after;
    runUntil([&] {
        after = offered();
        return after.types == before.types;
    }, 3000);
    for (auto it = before.types.cbegin(); it != before.types.cend(); ++it) {
        const QString& type = it.key();
        ASSERT_TRUE(after.types.contains(type))
            << type.toStdString() << " is missing; offered: " << after.offered().join(' ').toStdString();
        if (after.types.value(type) == it.value())
            continue;
        const QImage was = QImage::fromData(it.value()), now = QImage::fromData(after.types.value(type));
        EXPECT_TRUE(type.startsWith(QLatin1String("image/")) && !was.isNull() && now.size() == was.size())
            << type.toStdString() << " came back with other bytes: " << after.types.value(type).left(80).toStdString();
    }
}

class PasteDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run inside scripts/desktop-session";
        shell(QStringLiteral("setxkbmap us"));
        workspace = new LinuxWorkspace;
        pasteboard = new LinuxPasteboard;
        keyboard = new LinuxKeyboard;
        Workspace::install(workspace);
        Pasteboard::install(pasteboard);
        Keyboard::install(keyboard);
        qt = new Helper(QStringLiteral(QT_FIELD), {}, QStringLiteral("corvane-qt-field"));
        gtk = new Helper(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_FIELD)},
            QStringLiteral("corvane-gtk-field"));
        ASSERT_TRUE(qt->ready());
        ASSERT_TRUE(gtk->ready());
    }
    static void TearDownTestSuite()
    {
        delete gtk;
        delete qt;
        shell(QStringLiteral("setxkbmap us"));
        Keyboard::install(nullptr);
        Pasteboard::install(nullptr);
        Workspace::install(nullptr);
        delete keyboard;
        delete pasteboard;
        delete workspace;
    }
    void TearDown() override
    {
        shell(QStringLiteral("xdotool keyup shift ctrl"));
        shell(QStringLiteral("setxkbmap us"));
    }

    // The owner takes the clipboard, and this process has seen it change.
    static void ownElsewhere(const Types& types)
    {
        const qint64 before = pasteboard->changeCount();
        qt->own(types);
        ASSERT_TRUE(runUntil([&] { return pasteboard->changeCount() > before; }, 5000));
        ASSERT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    }

    static inline LinuxWorkspace* workspace = nullptr;
    static inline LinuxPasteboard* pasteboard = nullptr;
    static inline LinuxKeyboard* keyboard = nullptr;
    static inline Helper* qt = nullptr;
    static inline Helper* gtk = nullptr;
};

} // namespace

TEST_F(PasteDesktop, SnapshotHoldsEveryOfferedTypeWithItsBytes)
{
    ownElsewhere(html + image);
    const Paste::Snapshot held = Paste::held();
    ASSERT_EQ(held.size(), 1);
    QHash<QString, QByteArray> seen;
    for (const auto& [type, bytes] : held[0])
        seen.insert(type, bytes);
    EXPECT_TRUE(sameTypes(seen, html + image)) << QStringList(seen.keys()).join(' ').toStdString();
    // Only contents: neither the selection protocol's targets nor Qt's own image name.
    for (const char* type : {"TARGETS", "TIMESTAMP", "MULTIPLE", "application/x-qt-image"})
        EXPECT_FALSE(seen.contains(QString::fromLatin1(type))) << type;
}

// One step for each foreign change and for each of our writes, never a second one later.
TEST_F(PasteDesktop, ChangeCountCountsEachChangeOnce)
{
    ownElsewhere(plainText);
    settle(300);
    qint64 count = pasteboard->changeCount();
    qt->own(html);
    settle(500);
    EXPECT_EQ(pasteboard->changeCount(), count + 1);
    count = pasteboard->changeCount();
    Paste::putBack({html});
    EXPECT_EQ(pasteboard->changeCount(), count + 1);
    settle(500);
    EXPECT_EQ(pasteboard->changeCount(), count + 1);
    Paste::putBack({});
    EXPECT_EQ(pasteboard->changeCount(), count + 2);
    // The other side sees nothing on offer.
    QHash<QString, QByteArray> seen;
    EXPECT_TRUE(runUntil([&] {
        seen = qt->dump();
        return !seen.contains("text/plain") && !seen.contains("text/html");
    }, 5000)) << QStringList(seen.keys()).join(' ').toStdString();
    settle(300);
    EXPECT_EQ(pasteboard->changeCount(), count + 2);
    EXPECT_TRUE(Paste::held().isEmpty());
}

TEST_F(PasteDesktop, PutThenPressPastesAndRestoresTheClipboardByteForByte)
{
    const QList<QPair<const char*, Types>> kept = {{"text", plainText}, {"html", html}, {"image", image}};
    for (Helper* field : {gtk, qt}) {
        for (const auto& [name, types] : kept) {
            SCOPED_TRACE(std::string(field == gtk ? "gtk " : "qt ") + name);
            ownElsewhere(types);
            const Offer before = offered();
            ASSERT_TRUE(field->focus());
            ASSERT_EQ(field->ask("clear"), "ok");
            const QString answer = QStringLiteral("Antwort → %1").arg(QString::fromLatin1(name));
            Paste::Kept put = Paste::put(answer);
            // What the field pastes: exactly our text, marked transient.
            expectClipboard(qt, {{"text/plain", answer.toUtf8()}, {QString::fromLatin1(Paste::transientType), {}},
                {"x-kde-passwordManagerHint", "secret"}});

            finish(Paste::press(std::move(put), true));
            EXPECT_TRUE(runUntil([&] { return field->text() == answer; }, 5000)) << field->text().toStdString();
            expectRestored(before);
        }
    }
}

TEST_F(PasteDesktop, ACopyDuringTheWaitWins)
{
    ownElsewhere(html);
    ASSERT_TRUE(gtk->focus());
    ASSERT_EQ(gtk->ask("clear"), "ok");
    bool ended = false;
    Job::start(Paste::press(Paste::put(QStringLiteral("pasted")), false), [&](std::exception_ptr) { ended = true; });
    settle(150);
    const Types copied = {{"text/plain", QByteArrayLiteral("copied meanwhile")}};
    qt->own(copied);
    const Offer meanwhile = offered();
    ASSERT_TRUE(runUntil([&] { return ended; }, 5000));
    settle(200);
    EXPECT_EQ(gtk->text(), QStringLiteral("pasted"));
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    expectRestored(meanwhile);
}

TEST_F(PasteDesktop, CopiedFetchesTheSelectionAndPutsTheClipboardBack)
{
    for (Helper* field : {gtk, qt}) {
        SCOPED_TRACE(field == gtk ? "gtk" : "qt");
        ownElsewhere(html + image);
        const Offer before = offered();
        ASSERT_TRUE(field->focus());
        ASSERT_EQ(field->ask("clear"), "ok");
        shell(QStringLiteral("xdotool type --delay 20 'selected words'"));
        ASSERT_TRUE(runUntil([&] { return field->text() == QStringLiteral("selected words"); }, 5000));
        ASSERT_EQ(field->ask("select"), "ok");
        const std::optional<QString> result = finish(Paste::copied());
        EXPECT_EQ(result.value_or(QStringLiteral("<none>")), QStringLiteral("selected words"));
        expectRestored(before);
    }
}

TEST_F(PasteDesktop, CopiedWithNothingSelectedGivesNoneAndLeavesTheClipboardAlone)
{
    for (Helper* field : {gtk, qt}) {
        SCOPED_TRACE(field == gtk ? "gtk" : "qt");
        ownElsewhere(html);
        const Offer before = offered();
        ASSERT_TRUE(field->focus());
        ASSERT_EQ(field->ask("clear"), "ok");
        const qint64 count = pasteboard->changeCount();
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> result = finish(Paste::copied());
        EXPECT_FALSE(result.has_value());
        EXPECT_GE(clock.elapsed(), 390);
        EXPECT_EQ(pasteboard->changeCount(), count);
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
        expectRestored(before);
    }
}

// Owners that answer slowly, late, never, refuse a type, or send it in pieces. Reads take all that
// an owner still sends, never wait long for one that has stopped, never take one type's answer for
// another's, and leave out what gives no data.
class OwnerDesktop : public PasteDesktop {
protected:
    // Starts an owner and waits until this process has seen it take the clipboard.
    std::unique_ptr<Helper> owner(const QStringList& arguments, const QString& program = QStringLiteral(OWNER))
    {
        const qint64 before = pasteboard->changeCount();
        auto helper = std::make_unique<Helper>(program, arguments, QString());
        EXPECT_TRUE(helper->ready());
        EXPECT_TRUE(runUntil([&] { return pasteboard->changeCount() > before; }, 5000));
        return helper;
    }
    static QHash<QString, QByteArray> asHash(const Paste::Snapshot& snapshot)
    {
        QHash<QString, QByteArray> out;
        for (const Paste::Item& item : snapshot)
            for (const auto& [type, bytes] : item)
                out.insert(type, bytes);
        return out;
    }
};

// The compose box's hand-off with an owner that never answers: the paste still goes through, and
// with nothing read to put back the answer stays on the clipboard rather than nothing at all.
TEST_F(OwnerDesktop, AnOwnerThatNeverAnswersDoesNotHoldUpThePaste)
{
    auto silent = owner({QStringLiteral("silent")});
    ASSERT_TRUE(gtk->focus());
    ASSERT_EQ(gtk->ask("clear"), "ok");
    QElapsedTimer clock;
    clock.start();
    Paste::Kept kept = Paste::put(QStringLiteral("answer past a hung owner"));
    const qint64 blocked = clock.elapsed();
    std::printf("put() with a hung owner returned after %lld ms\n", static_cast<long long>(blocked));
    EXPECT_TRUE(kept.partial);
    EXPECT_TRUE(kept.items.isEmpty());
    finish(Paste::press(std::move(kept), false));
    EXPECT_TRUE(runUntil([&] { return gtk->text() == QStringLiteral("answer past a hung owner"); }, 5000))
        << gtk->text().toStdString();
    const Offer left = offered();
    EXPECT_EQ(left.types.value(QStringLiteral("UTF8_STRING")), "answer past a hung owner") << left.offered().join(' ').toStdString();
    // One request for its list of types, from the bounded read: nothing else waited on it, Qt's
    // own reader with its 5 s per request least of all.
    runUntil([&] { return !silent->said().isEmpty(); }, 5000);
    EXPECT_EQ(silent->said(), QList<QByteArray>{"asked TARGETS"});
}

// An owner that answers every type 450 ms after it is asked: it is read to the end, the paste goes
// in, and every type it offered comes back byte for byte.
TEST_F(OwnerDesktop, ASlowOwnerIsReadToTheEndAndComesBackWhole)
{
    auto slow = owner({QStringLiteral("slow"), QStringLiteral("450")});
    const Offer before = offered();
    ASSERT_GE(before.types.size(), 3) << before.offered().join(' ').toStdString();
    ASSERT_TRUE(gtk->focus());
    ASSERT_EQ(gtk->ask("clear"), "ok");
    Paste::Kept kept = Paste::put(QStringLiteral("answer past a slow owner"));
    EXPECT_FALSE(kept.partial);
    finish(Paste::press(std::move(kept), false));
    EXPECT_TRUE(runUntil([&] { return gtk->text() == QStringLiteral("answer past a slow owner"); }, 5000))
        << gtk->text().toStdString();
    expectRestored(before);
}

// An owner that falls silent is cut off and the read says it is partial; its late answer to that
// read never reaches a later one, which takes each type under its own name.
TEST_F(OwnerDesktop, ALateAnswerIsNeverTakenForALaterRead)
{
    {
        auto slow = owner({QStringLiteral("slow"), QStringLiteral("6000")});
        QElapsedTimer clock;
        clock.start();
        const Paste::Snapshot held = Paste::held();
        std::printf("read of an owner that fell silent ended after %lld ms\n", static_cast<long long>(clock.elapsed()));
        EXPECT_TRUE(pasteboard->partial());
        for (const auto& [type, bytes] : asHash(held).asKeyValueRange())
            ADD_FAILURE() << type.toStdString() << " kept as " << bytes.toStdString();
    }
    // The first read gives text/html up while the owner still works on it; the owner answers it
    // into that read's property during the second read.
    auto late = owner({QStringLiteral("late"), QStringLiteral("1000")});
    LinuxSelectionReader reader;
    using std::chrono::milliseconds;
    const auto first = reader.read("CLIPBOARD", SelectionBounds{milliseconds(750), milliseconds(300), milliseconds(4000)});
    EXPECT_TRUE(first.partial);
    const auto second = reader.read("CLIPBOARD", SelectionBounds{});
    QHash<QString, QByteArray> seen;
    for (const auto& [type, bytes] : second.pairs)
        seen.insert(type, bytes);
    EXPECT_FALSE(second.partial);
    EXPECT_EQ(seen.value(QStringLiteral("text/html")), QByteArray("<b>html late</b>"));
    EXPECT_EQ(seen.value(QStringLiteral("text/rtf")), QByteArray("{\\rtf1 rtf late}"));
    EXPECT_EQ(seen.value(QStringLiteral("text/plain")), QByteArray("plain late"));
}

// Another client takes the clipboard and we write before our side has heard of it: the write still
// takes the clipboard, and its contents are served, also when we owned it before.
TEST_F(OwnerDesktop, AWriteRightAfterAnUnseenTakingStillTakesTheClipboard)
{
    for (const bool ownedBefore : {false, true}) {
        SCOPED_TRACE(ownedBefore ? "owned before" : "owned by another");
        if (ownedBefore)
            Paste::putBack({html});
        else
            ownElsewhere(html);
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QStringLiteral(OWNER), {QStringLiteral("slow"), QStringLiteral("0")});
        // Blocking: no event of this process is handled before the write.
        ASSERT_TRUE(other.waitForReadyRead(10000));
        Paste::putBack({plainText});
        const Offer now = offered();
        EXPECT_EQ(now.types.value(QStringLiteral("text/plain")), plainText[0].second) << now.offered().join(' ').toStdString();
        EXPECT_TRUE(runUntil([&] { return other.state() == QProcess::NotRunning; }, 5000))
            << "the other owner never lost the clipboard";
    }
}

// A type whose conversion the owner refuses gives no data and is left out; zero bytes are data.
TEST_F(OwnerDesktop, ATypeThatGivesNoDataIsLeftOut)
{
    auto refusing = owner({QStringLiteral("refuse")});
    const QHash<QString, QByteArray> seen = asHash(Paste::held());
    EXPECT_FALSE(pasteboard->partial());
    EXPECT_FALSE(seen.contains(QStringLiteral("application/x-refused")));
    EXPECT_TRUE(seen.contains(QStringLiteral("application/x-zero")));
    EXPECT_EQ(seen.value(QStringLiteral("text/html")), QByteArray("<b>html refuse</b>"));
    EXPECT_EQ(seen.value(QStringLiteral("text/plain")), QByteArray("plain refuse"));
}

// A long text comes in pieces and back whole.
TEST_F(OwnerDesktop, ALongTransferComesInPieces)
{
    auto pieces = owner({QStringLiteral("incr"), QStringLiteral("3000000")});
    const QHash<QString, QByteArray> seen = asHash(Paste::held());
    EXPECT_FALSE(pasteboard->partial());
    const QByteArray html = seen.value(QStringLiteral("text/html"));
    EXPECT_EQ(html.size(), 3000000);
    EXPECT_TRUE(html.startsWith("<p>"));
    EXPECT_EQ(html.at(2999999), char('a' + 2999999 % 26));
}

// A GTK picture of a phone photo's size, on offer in every image type GTK converts to: read once,
// as PNG, in full; once written back every image type is offered again, the PNG byte for byte and
// the others made from it on request.
TEST_F(OwnerDesktop, ALargePictureIsReadOnceAndOfferedAgainInEveryType)
{
    auto image = owner({QStringLiteral(GTK_IMAGE), QStringLiteral("6000"), QStringLiteral("4000")}, QStringLiteral("/usr/bin/python3"));
    const QString png = QStringLiteral("image/png");
    const Offer before = offered({png});
    QStringList pictureTypes;
    for (const QString& type : before.offered())
        if (type.startsWith(QLatin1String("image/")) || type.endsWith(QLatin1String("/ico")))
            pictureTypes << type;
    ASSERT_GE(pictureTypes.size(), 5) << before.offered().join(' ').toStdString();

    QElapsedTimer clock;
    clock.start();
    const Paste::Snapshot held = Paste::held();
    std::printf("%lldx%lld GTK picture read in %lld ms\n", 6000LL, 4000LL, static_cast<long long>(clock.elapsed()));
    EXPECT_FALSE(pasteboard->partial());
    ASSERT_EQ(held.size(), 1);
    QStringList read;
    for (const auto& [type, bytes] : held[0])
        if (pictureTypes.contains(type))
            read << type;
    EXPECT_EQ(read, QStringList{png});
    EXPECT_EQ(asHash(held).value(png), before.types.value(png));

    Paste::putBack(held);
    // Two made on request (one through a name Qt's writers do not know): a large type such as
    // BMP would only take longer to move.
    const QString jpeg = QStringLiteral("image/jpeg"), icon = QStringLiteral("image/x-icon");
    const Offer after = offered({png, jpeg, icon});
    for (const QString& type : std::as_const(pictureTypes))
        EXPECT_TRUE(after.offered().contains(type)) << type.toStdString() << " is no longer offered";
    EXPECT_EQ(after.types.value(png), before.types.value(png));
    EXPECT_EQ(QImage::fromData(after.types.value(jpeg), "JPEG").size(), QSize(6000, 4000)) << after.types.value(jpeg).size();
    EXPECT_FALSE(QImage::fromData(after.types.value(icon), "ICO").isNull()) << after.types.value(icon).size();
}

// Each layout puts the letters elsewhere, or has no Latin letters at all.
TEST_F(PasteDesktop, ChordsTypeTheLetterOfTheCurrentLayout)
{
    const QString letters = QStringLiteral("acequvwxyz");
    for (const char* layout : {"us", "de", "fr", "ru"}) {
        SCOPED_TRACE(layout);
        shell(QStringLiteral("setxkbmap %1").arg(QString::fromLatin1(layout)));
        ASSERT_TRUE(qt->focus());
        qt->keys.clear();
        for (QChar letter : letters) {
            Paste::chord(letter, Qt::ControlModifier);
            settle(30);
        }
        ASSERT_TRUE(runUntil([&] { return qt->keys.size() >= letters.size(); }, 5000)) << qt->keys.size();
        for (int i = 0; i < letters.size(); ++i) {
            // The keysym the field saw, and only Ctrl with it.
            const QList<QByteArray> words = qt->keys.value(i).split(' ');
            EXPECT_EQ(words.value(1).toUInt(nullptr, 16), letters[i].unicode()) << qt->keys.value(i).constData();
            EXPECT_EQ(words.value(2).toUInt(nullptr, 16), uint(Qt::ControlModifier)) << qt->keys.value(i).constData();
        }
        // And the paste chord pastes in both toolkits.
        for (Helper* field : {gtk, qt}) {
            ownElsewhere(plainText);
            ASSERT_TRUE(field->focus());
            ASSERT_EQ(field->ask("clear"), "ok");
            finish(Paste::press(Paste::put(QStringLiteral("in %1").arg(QString::fromLatin1(layout))), false));
            EXPECT_TRUE(runUntil([&] { return field->text() == QStringLiteral("in %1").arg(QString::fromLatin1(layout)); }, 5000))
                << (field == gtk ? "gtk: " : "qt: ") << field->text().toStdString();
        }
    }
}

// Makes the second layout the active one, as a group switch key would (xdotool puts the group back).
const QString lockSecondGroup = QStringLiteral(
    "/usr/bin/python3 -c 'import ctypes; x = ctypes.CDLL(\"libX11.so.6\"); x.XOpenDisplay.restype = ctypes.c_void_p; "
    "d = ctypes.c_void_p(x.XOpenDisplay(None)); x.XkbLockGroup(d, 0x100, 1); x.XCloseDisplay(d)'");

// The active layout has no Latin letters, another one has: the chord takes the other layout's key,
// which the toolkits read as the Latin letter's shortcut.
TEST_F(PasteDesktop, PasteWorksWhenTheLetterIsOnlyInAnotherLayout)
{
    // Russian first; then US first with the group switched to Russian.
    const QStringList setups = {QStringLiteral("setxkbmap -layout ru,us"),
        QStringLiteral("setxkbmap -layout us,ru && ") + lockSecondGroup};
    for (const QString& setup : setups) {
        SCOPED_TRACE(setup.toStdString());
        shell(setup);
        const auto v = Paste::key(QLatin1Char('v'));
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, 55) << "the V key of the US layout";
        // The field sees the Russian letter on that key: the Russian group is the active one.
        ASSERT_TRUE(qt->focus());
        qt->keys.clear();
        Paste::chord(QLatin1Char('v'), Qt::MetaModifier);
        ASSERT_TRUE(runUntil([&] { return !qt->keys.isEmpty(); }, 5000));
        EXPECT_EQ(qt->keys.first().split(' ').value(1), "6cd") << qt->keys.first().constData();
        for (Helper* field : {gtk, qt}) {
            SCOPED_TRACE(field == gtk ? "gtk" : "qt");
            ownElsewhere(plainText);
            const Offer before = offered();
            ASSERT_TRUE(field->focus());
            ASSERT_EQ(field->ask("clear"), "ok");
            finish(Paste::press(Paste::put(QStringLiteral("two layouts")), false));
            EXPECT_TRUE(runUntil([&] { return field->text() == QStringLiteral("two layouts"); }, 5000))
                << field->text().toStdString();
            expectRestored(before);
        }
    }
}

TEST_F(PasteDesktop, LetGoWaitsForAHeldShiftAndTheChordLeavesItOut)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(finish(Paste::letGo()));
    EXPECT_LT(clock.elapsed(), 200);

    shell(QStringLiteral("xdotool keydown shift"));
    ASSERT_TRUE(keyboard->held() & Qt::ShiftModifier);
    clock.restart();
    EXPECT_FALSE(finish(Paste::letGo()));
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 3000);

    // Still held at the chord: the chord goes out with Ctrl alone, and Shift stays released.
    ASSERT_TRUE(qt->focus());
    qt->keys.clear();
    Paste::chord(QLatin1Char('a'), Qt::ControlModifier);
    ASSERT_TRUE(runUntil([&] { return !qt->keys.isEmpty(); }, 5000));
    EXPECT_EQ(qt->keys.first().split(' ').value(2).toUInt(nullptr, 16), uint(Qt::ControlModifier)) << qt->keys.first().constData();
    EXPECT_FALSE(keyboard->held() & Qt::ShiftModifier);
}

// The hot key's passive grab sends every key to its owner until the grabbed key comes up: a chord
// typed while Space is still down never reaches the focused field.
TEST_F(PasteDesktop, AChordAfterAHotKeyWaitsForItsKeyToComeUp)
{
    FakeDefaults defaults;
    Defaults::install(&defaults);
    LinuxKeyGrabber grabber;
    KeyGrabber::install(&grabber);
    Shortcuts::resetShared();
    Shortcuts::shared().set(HotKey::openBox, HotKey::firstCandidate());
    int presses = 0;
    QObject::connect(&Shortcuts::shared(), &Shortcuts::pressed, [&](const QString&) { ++presses; });

    ASSERT_TRUE(qt->focus());
    qt->keys.clear();
    shell(QStringLiteral("xdotool keydown ctrl+alt+space"));
    ASSERT_TRUE(runUntil([&] { return presses == 1; }, 5000));
    shell(QStringLiteral("xdotool keyup ctrl alt"));
    // Space is still down: as after a user's quick release of the modifiers.
    settle(100);
    qt->keys.clear();
    bool typed = false;
    auto request = [](bool* typed) -> Task<void> {
        co_await Paste::letGo();
        Paste::chord(QLatin1Char('a'), Qt::ControlModifier);
        *typed = true;
    };
    Job::start(request(&typed));
    settle(300);
    EXPECT_FALSE(typed) << "typed while the hot key's key was down";
    shell(QStringLiteral("xdotool keyup space"));
    ASSERT_TRUE(runUntil([&] { return typed; }, 5000));
    auto reached = [&] {
        for (const QByteArray& key : std::as_const(qt->keys))
            if (key.split(' ').value(1).toUInt(nullptr, 16) == uint('a'))
                return true;
        return false;
    };
    EXPECT_TRUE(runUntil(reached, 5000)) << "the chord went to the grab";

    Shortcuts::resetShared();
    HotKey::setLastPressed(std::nullopt);
    KeyGrabber::install(nullptr);
    Defaults::install(nullptr);
}

TEST_F(PasteDesktop, KeyStateSeesReturnEnterAndEitherCommandKey)
{
    ASSERT_TRUE(qt->focus());
    const QList<QPair<const char*, int>> keys = {{"Return", Qt::Key_Return}, {"KP_Enter", Qt::Key_Enter},
        {"Control_L", Qt::Key_Control}, {"Control_R", Qt::Key_Control}};
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(keyboard->isDown(key));
        shell(QStringLiteral("xdotool keydown %1").arg(QString::fromLatin1(name)));
        EXPECT_TRUE(keyboard->isDown(key));
        EXPECT_EQ(keyboard->held(), key == Qt::Key_Control ? Qt::ControlModifier : Qt::NoModifier);
        shell(QStringLiteral("xdotool keyup %1").arg(QString::fromLatin1(name)));
        EXPECT_FALSE(keyboard->isDown(key));
    }
}

// zsh in the terminals users run, each with its own default paste key: a default xterm and uxterm
// (no resources, so nothing binds a key to the clipboard), sakura (VTE) and qterminal (Qt).
struct TerminalCase {
    const char* name;
    QStringList command;
    terminals::PasteKey paste;
};

std::ostream& operator<<(std::ostream& out, const TerminalCase& terminal)
{
    return out << terminal.name;
}

class TerminalDesktop : public PasteDesktop, public ::testing::WithParamInterface<TerminalCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QFile rc(dir_.filePath(QStringLiteral(".zshrc")));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        rc.write("bindkey -e\nPS1='> '\n");
        rc.close();
        out_ = dir_.filePath(QStringLiteral("out"));
        terminal_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZDOTDIR"), dir_.path());
        environment.insert(QStringLiteral("OUT"), out_);
        environment.remove(QStringLiteral("VISUAL"));
        environment.remove(QStringLiteral("EDITOR"));
        terminal_->setProcessEnvironment(environment);
        terminal_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList command = GetParam().command;
        terminal_->start(command.first(), command.mid(1));
        ASSERT_TRUE(terminal_->waitForStarted(5000));
        const QString window = shell(
            QStringLiteral("xdotool search --sync --onlyvisible --pid %1 | head -n 1").arg(terminal_->processId()), 20000)
                                   .trimmed();
        ASSERT_FALSE(window.isEmpty()) << "no window of " << GetParam().name;
        shell(QStringLiteral("xdotool windowactivate --sync %1").arg(window), 15000);
        ASSERT_TRUE(runUntil([] {
            auto front = Workspace::current().front();
            return front && terminals::isTerminal(front->identifier);
        }, 10000)) << "the terminal table does not know " << GetParam().name;
        // The table's key is the one this terminal pastes with out of the box.
        ASSERT_EQ(Paste::frontPasteKey(), GetParam().paste);
        // Let zsh draw its prompt before typing.
        ASSERT_TRUE(typeAndRun(QStringLiteral("echo ready > $OUT")));
        ASSERT_TRUE(runUntil([&] { return output() == QStringLiteral("ready\n"); }, 15000)) << output().toStdString();
    }
    void TearDown() override
    {
        terminal_->terminate();
        if (!terminal_->waitForFinished(3000)) {
            terminal_->kill();
            terminal_->waitForFinished(3000);
        }
        PasteDesktop::TearDown();
    }
    bool typeAndRun(const QString& line)
    {
        shell(QStringLiteral("xdotool type --delay 20 '%1'").arg(line));
        shell(QStringLiteral("xdotool key Return"));
        return true;
    }
    QString output()
    {
        QFile file(out_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir_;
    QString out_;
    std::unique_ptr<QProcess> terminal_;
};

TEST_P(TerminalDesktop, EmptyRowsEmptiesTheCommandLine)
{
    shell(QStringLiteral("xdotool type --delay 20 'echo left behind >> $OUT'"));
    settle(300);
    finish(Paste::emptyRows(2));
    ASSERT_TRUE(typeAndRun(QStringLiteral("echo clean > $OUT")));
    EXPECT_TRUE(runUntil([&] { return output() == QStringLiteral("clean\n"); }, 10000)) << output().toStdString();
}

// Ctrl+V reaches zsh as ^V ("insert the next key literally"), and so does Ctrl+Shift+V in xterm:
// the answer would be lost and the next Return typed as a literal ^M.
TEST_P(TerminalDesktop, PasteLandsOnTheCommandLineAndTheNextCommandRuns)
{
    ownElsewhere(html);
    const Offer before = offered();
    finish(Paste::press(Paste::put(QStringLiteral("echo pasted > $OUT")), false));
    shell(QStringLiteral("xdotool key Return"));
    EXPECT_TRUE(runUntil([&] { return output() == QStringLiteral("pasted\n"); }, 10000)) << output().toStdString();
    ASSERT_TRUE(typeAndRun(QStringLiteral("echo next >> $OUT")));
    EXPECT_TRUE(runUntil([&] { return output() == QStringLiteral("pasted\nnext\n"); }, 10000)) << output().toStdString();
    expectRestored(before);
}

INSTANTIATE_TEST_SUITE_P(Zsh, TerminalDesktop,
    ::testing::Values(
        TerminalCase{"xterm", {"xterm", "-title", "corvane-xterm", "-e", "zsh"}, terminals::PasteKey::shiftInsert},
        TerminalCase{"uxterm", {"uxterm", "-title", "corvane-uxterm", "-e", "zsh"}, terminals::PasteKey::shiftInsert},
        TerminalCase{"sakura", {"sakura", "-e", "zsh"}, terminals::PasteKey::ctrlShiftV},
        TerminalCase{"qterminal", {"qterminal", "-e", "zsh"}, terminals::PasteKey::ctrlShiftV}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// Another application copying right after our write, again and again: each time we count the
// change and stop claiming the clipboard. A taking stamped with the very time of ours is accepted
// by the server but ignored by our side, so this holds only while every taking is stamped later.
TEST_F(PasteDesktop, CopyElsewhereRightAfterOurWriteIsSeenEveryTime)
{
    for (int i = 0; i < 20 && !HasFatalFailure(); ++i) {
        SCOPED_TRACE(i);
        Paste::putBack({html});
        ownElsewhere(plainText);
    }
}
